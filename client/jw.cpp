#include "client/jw.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include "client/ClientContext.h"
#include "common/Gbk.h"
#include "common/Messages.h"
#include "widgets/ErrorDisplay.h"

namespace osvika::client {

namespace {
const QString kEmpty = QStringLiteral("输入内容不能为空\r\r请重新输入!");
const QString kNotFound = QStringLiteral("没有找到输入内容\r\r请重新输入!");
const QString kTitle = QStringLiteral("小错误");
const QString kNotGbk = QStringLiteral("输入内容中的“%1”不能用于查询\r\r请重新输入!");

// Letters typed (or pasted) into the box become capitals.
class UpperCase : public QValidator {
public:
    using QValidator::QValidator;
    // The text is changed in place and accepted whatever it holds. QLineEdit emits returnPressed
    // only for acceptable input, so Enter in an empty box still reaches searchWith() and its
    // message.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// A search box: Enter is its own. The box searches on returnPressed; left
// unaccepted, the key would go on to the dialog and press its default
// button, searching a second time.
class SearchBox : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // The base class emits returnPressed, which runs the search, and then leaves Enter
        // ignored, so accept() has to come after this call.
        QLineEdit::keyPressEvent(e);
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) e->accept();
    }
};
}  // namespace

TjwForm::TjwForm(ClientContext& context, records::ViewLease& lease, QWidget* parent)
    : FormDialog(parent), m_query(context.records(), lease) {
    setObjectName(QStringLiteral("jwForm"));
    setWindowTitle(QStringLiteral("患者查询"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const auto box = [this](const char* name) {
        auto* e = new SearchBox(this);
        e->setObjectName(QLatin1String(name));
        e->setValidator(new UpperCase(e));
        e->setMinimumWidth(180);
        return e;
    };
    const auto button = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        // Enter on a focused button presses it; Enter in a box searches.
        b->setAutoDefault(true);
        return b;
    };
    m_label2 = new QLabel(QStringLiteral("按中文姓名查询"), this);
    m_label2->setObjectName(QStringLiteral("Label2"));
    m_edit1 = box("Edit1");
    m_label2->setBuddy(m_edit1);
    m_speedButton2 = button(QStringLiteral("查询"), "SpeedButton2");
    m_label3 = new QLabel(QStringLiteral("按住院号查询"), this);
    m_label3->setObjectName(QStringLiteral("Label3"));
    m_edit3 = box("Edit3");
    m_label3->setBuddy(m_edit3);
    m_speedButton3 = button(QStringLiteral("查询"), "SpeedButton3");
    m_button4 = button(QStringLiteral("放  弃"), "Button4");
    m_button4->setMinimumWidth(100);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    grid->addWidget(m_label2, 0, 0);
    grid->addWidget(m_edit1, 0, 1);
    grid->addWidget(m_speedButton2, 0, 2);
    grid->addWidget(m_label3, 1, 0);
    grid->addWidget(m_edit3, 1, 1);
    grid->addWidget(m_speedButton3, 1, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_button4);
    bottom->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(14);
    layout->addLayout(grid);
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(m_edit1, m_speedButton2);
    setTabOrder(m_speedButton2, m_edit3);
    setTabOrder(m_edit3, m_speedButton3);
    setTabOrder(m_speedButton3, m_button4);

    widgets::connectGuarded(m_speedButton2, &QPushButton::clicked, this,
                            [this](bool) { SpeedButton2Click(); });
    widgets::connectGuarded(m_speedButton3, &QPushButton::clicked, this,
                            [this](bool) { SpeedButton3Click(); });
    widgets::connectGuarded(m_button4, &QPushButton::clicked, this,
                            [this](bool) { Button4Click(); });
    // Enter in a box searches with its button.
    widgets::connectGuarded(m_edit1, &QLineEdit::returnPressed, this,
                            [this] { SpeedButton2Click(); });
    widgets::connectGuarded(m_edit3, &QLineEdit::returnPressed, this,
                            [this] { SpeedButton3Click(); });
}

void TjwForm::FormShow() {
    m_query.begin();
}

void TjwForm::searchWith(QLineEdit* box, bool (records::PatientQuery::*search)(const QString&),
                         const QString& value) {
    if (box->text().trimmed().isEmpty()) {
        common::showMessage(kEmpty, kTitle, common::MessageIcon::Error);
        box->setFocus();
        return;
    }
    // The records hold GBK text: a character it lacks would be sent as '?',
    // and the search would list the records holding a '?' instead.
    if (const QString c = common::firstCharacterOutsideGbk(value); !c.isEmpty()) {
        common::showMessage(kNotGbk.arg(c), kTitle, common::MessageIcon::Error);
        box->setFocus();
        return;
    }
    if ((m_query.*search)(value)) {
        accept();
        return;
    }
    common::showMessage(kNotFound, kTitle, common::MessageIcon::Error);
    box->setFocus();
}

void TjwForm::SpeedButton2Click() {
    searchWith(m_edit1, &records::PatientQuery::byName, m_edit1->text().trimmed());
}

void TjwForm::SpeedButton3Click() {
    // The number as typed, blanks included: only the emptiness test trims.
    searchWith(m_edit3, &records::PatientQuery::byHospitalNumber, m_edit3->text());
}

void TjwForm::Button4Click() {
    reject();
}

// No result is passed on: the query keeps for itself whether it found something, as found() shows.
void TjwForm::FormClose() {
    m_query.end();
}

}  // namespace osvika::client
