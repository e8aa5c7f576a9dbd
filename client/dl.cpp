#include "client/dl.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/IniFile.h"
#include "common/Messages.h"
#include "common/Platform.h"
#include "common/SettingsPlace.h"
#include "db/MainData.h"
#include "records/Login.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

namespace osvika::client {

using common::MessageIcon;

namespace {
const QString kSection = QStringLiteral("当前用户");
const QString kKey = QStringLiteral("jbyhm");
const QString kMinorError = QStringLiteral("小错误");

// The password box shows "*" for every character, whatever the style's own
// mask character; everything else comes from the application's style.
class StarPasswordStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};
}  // namespace

QString& TdlForm::lastHintedCode() {
    static QString code;
    return code;
}

QString TdlForm::iniPath() {
    return common::settingsWritePath(QStringLiteral("yh.ini"));
}

TdlForm::TdlForm(db::MainData& mainData, QWidget* parent) : QDialog(parent), m_data(mainData) {
    setObjectName(QStringLiteral("dlForm"));
    setWindowTitle(QStringLiteral("Osvika用户登录1.6"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    m_xml = new QLabel(this);
    m_xml->setObjectName(QStringLiteral("xml"));
    m_xml->setAlignment(Qt::AlignCenter);
    m_xml->setMinimumHeight(28);
    QFont hintFont = m_xml->font();
    hintFont.setPointSizeF(hintFont.pointSizeF() * 1.15);
    hintFont.setBold(true);
    m_xml->setFont(hintFont);

    m_label1 = new QLabel(QStringLiteral("用户名"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_edit2 = new QLineEdit(this);
    m_edit2->setObjectName(QStringLiteral("Edit2"));
    m_label1->setBuddy(m_edit2);
    m_label2 = new QLabel(QStringLiteral("密  码"), this);
    m_label2->setObjectName(QStringLiteral("Label2"));
    m_edit1 = new QLineEdit(this);
    m_edit1->setObjectName(QStringLiteral("Edit1"));
    m_edit1->setEchoMode(QLineEdit::Password);
    // Built from the style's name, so the proxy gets a base style instance of its own; given the
    // application's style object it would take ownership of it. setStyle() leaves ownership with
    // the caller, so the box is made the parent and deletes the style with itself.
    auto* starStyle = new StarPasswordStyle(QApplication::style()->name());
    starStyle->setParent(m_edit1);
    m_edit1->setStyle(starStyle);
    m_edit1->setToolTip(QStringLiteral("用户密码"));
    m_label2->setBuddy(m_edit1);
    m_button1 = new QPushButton(QStringLiteral("确定"), this);
    m_button1->setObjectName(QStringLiteral("Button1"));
    m_button2 = new QPushButton(QStringLiteral("放弃"), this);
    m_button2->setObjectName(QStringLiteral("Button2"));
    // Enter logs in from the password box only; in the code box it moves
    // on to the password (a login from there would be refused anyway).
    m_button1->setAutoDefault(false);
    m_button2->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->addWidget(m_label1, 0, 0);
    grid->addWidget(m_edit2, 0, 1);
    grid->addWidget(m_label2, 1, 0);
    grid->addWidget(m_edit1, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_button1);
    buttons->addSpacing(16);
    buttons->addWidget(m_button2);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(m_xml);
    layout->addSpacing(6);
    layout->addLayout(grid);
    layout->addSpacing(10);
    layout->addLayout(buttons);
    m_edit2->setMinimumWidth(180);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_edit2, &QLineEdit::textEdited, this, [this](const QString& t) {
        // textEdited fires for the user's edits but not for setText(), so the handler does not
        // call itself. setText() puts the cursor at the end, hence the saved position: a "b" typed
        // between "A" and "C" gives "AbC" with the cursor at 2, and "ABC" keeps it there.
        const QString upper = t.toUpper();
        if (upper == t) return;
        const int pos = m_edit2->cursorPosition();
        m_edit2->setText(upper);
        m_edit2->setCursorPosition(pos);
    });
    widgets::connectGuarded(m_button1, &QPushButton::clicked, this,
                            [this](bool) { Button1Click(); });
    widgets::connectGuarded(m_button2, &QPushButton::clicked, this,
                            [this](bool) { Button2Click(); });
    m_edit2->installEventFilter(this);
    m_edit1->installEventFilter(this);
    FormCreate();
}

// Opens the user data set if the caller has not, and prepares the hints. The code from the ini is
// shown as stored, since setText() does not reach the capitals handler. m_attempts starts at 1,
// which is what the limit in failedAttempt() counts from.
void TdlForm::FormCreate() {
    db::DataSet& users = m_data.cyhm();
    if (!users.isActive()) users.open();
    if (!users.isEmpty()) users.first();
    m_edit2->setText(common::IniFile(iniPath()).readString(kSection, kKey, QStringLiteral("fx")));
    m_attempts = 1;
    const int code = users.fieldIndex(QStringLiteral("xmpy"));
    const int name = users.fieldIndex(QStringLiteral("xm"));
    const int dept = users.fieldIndex(QStringLiteral("ksm"));
    for (int r = 0; r < users.recordCount(); ++r) {
        // Copied by row number, in data set order, so a hint search neither moves the current row
        // nor reads the data set.
        m_hints.push_back({users.value(r, code).toString(), users.value(r, name).toString(),
                           users.value(r, dept).toString()});
    }
}

void TdlForm::showEvent(QShowEvent* e) {
    // The main window is not on the screen yet: centre on the screen itself.
    widgets::centreOnScreen(this);
    QDialog::showEvent(e);
    widgets::guarded([this] { FormShow(); });
}

// Gives the hint for the remembered code without waiting for a key; nothing is searched when that
// code was the last one hinted.
void TdlForm::FormShow() {
    const QString t = m_edit2->text().trimmed();
    if (t.isEmpty() || t == lastHintedCode()) return;
    hintSearch(t);
}

void TdlForm::Edit2KeyUp() {
    const QString t = m_edit2->text().trimmed();
    if (t.isEmpty() || m_edit2->text() == lastHintedCode()) {
        m_xml->clear();
        return;
    }
    hintSearch(t);
}

// Shows "department:name" for the first row whose code equals `code` exactly. Rows passed on the
// way clear the label, so a code without a match leaves it blank.
void TdlForm::hintSearch(const QString& code) {
    for (const Hint& h : m_hints) {
        if (h.code != code) {
            m_xml->clear();
            continue;
        }
        m_xml->setText(h.dept + u':' + h.name);
        lastHintedCode() = m_edit2->text();
        return;
    }
}

bool TdlForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_edit2 && e->type() == QEvent::KeyRelease) {
        widgets::guarded([this] { Edit2KeyUp(); });
    } else if (watched == m_edit2 && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_edit1->setFocus(Qt::TabFocusReason);
            m_edit1->selectAll();
            return true;
        }
    } else if (watched == m_edit1 && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            widgets::guarded([this, key] { Edit1KeyPress(key); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TdlForm::keyPressEvent(QKeyEvent* e) {
    // Escape does not abandon the login; only "放弃" or the frame does.
    if (e->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(e);
}

void TdlForm::Edit1KeyPress(int key) {
    if (key == Qt::Key_Escape) {
        m_edit1->clear();
        return;
    }
    Button1Click();
}

void TdlForm::Button1Click() {
    const QString code = m_edit2->text().trimmed();
    if (code.isEmpty()) {
        common::showMessage(QStringLiteral("用户名不能为空！\r\r重新录入！"),
                            QStringLiteral("错误"), MessageIcon::Error);
        m_edit2->setFocus();
        return;
    }
    switch (records::checkLogin(m_data, code, m_edit1->text())) {
        case records::LoginCheck::Accepted:
            // Remembering the code is a convenience: a folder that cannot be
            // made only loses it.
            if (common::makeSettingsWriteDir())
                common::IniFile(iniPath()).writeString(kSection, kKey, m_edit2->text());
            m_result = true;
            accept();
            return;
        case records::LoginCheck::NoDepartment:
            failedAttempt(true);
            return;
        case records::LoginCheck::Refused:
            break;
    }
    failedAttempt(false);
}

void TdlForm::failedAttempt(bool departmentEmpty) {
    // A missing department keeps the dialog open and costs no attempt, since the password was
    // right.
    if (departmentEmpty) {
        common::showMessage(QStringLiteral("科室名为空！\r\r请重新设置科室属性！"), kMinorError,
                            MessageIcon::Error);
        clearPassword();
        return;
    }
    // With m_attempts starting at 1, the first refusal makes it 2 and the second 3, both below 4,
    // so the password is asked again; the third makes it 4 and closes the dialog.
    ++m_attempts;
    if (m_attempts < 4) {
        common::showMessage(QStringLiteral("密码不对！\r\r重新录入！"), kMinorError,
                            MessageIcon::Error);
        clearPassword();
        return;
    }
    common::showMessage(QStringLiteral("三次录入错误！\r\r退出系统！"), kMinorError,
                        MessageIcon::Error);
    m_result = false;
    reject();
}

void TdlForm::clearPassword() {
    m_edit1->clear();
    m_edit1->setFocus();
}

void TdlForm::Button2Click() {
    m_result = false;
    reject();
}

bool ShowLoginDialog(db::MainData& data, QWidget* parent) {
    TdlForm form(data, parent);
    form.exec();
    // This is the form's own bool, which hides QDialog's int result. It stays false unless
    // Button1Click() succeeded, so closing by the frame also counts as no login.
    return form.result();
}

}  // namespace osvika::client
