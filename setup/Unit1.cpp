#include "setup/Unit1.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "common/Messages.h"
#include "common/Platform.h"
#include "common/ProgramFolder.h"
#include "common/UseIni.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

namespace osvika::setup {

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("客户端设置"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    // Qt's tab order follows the order of creation, so it runs from the address to the port and
    // then over save, close and default.
    m_label1 = new QLabel(this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_aa = new QLabel(QStringLiteral("服务器IP地址："), this);
    m_aa->setObjectName(QStringLiteral("aa"));
    m_edit1 = new QLineEdit(this);
    m_edit1->setObjectName(QStringLiteral("Edit1"));
    m_aa->setBuddy(m_edit1);
    m_label3 = new QLabel(QStringLiteral("服务器端口："), this);
    m_label3->setObjectName(QStringLiteral("Label3"));
    m_edit2 = new QLineEdit(this);
    m_edit2->setObjectName(QStringLiteral("Edit2"));
    m_label3->setBuddy(m_edit2);
    m_button5 = new QPushButton(QStringLiteral("保  存"), this);
    m_button5->setObjectName(QStringLiteral("Button5"));
    m_button1 = new QPushButton(QStringLiteral("关  闭"), this);
    m_button1->setObjectName(QStringLiteral("Button1"));
    m_button2 = new QPushButton(QStringLiteral("默  认"), this);
    m_button2->setObjectName(QStringLiteral("Button2"));
    for (QPushButton* b : {m_button5, m_button1, m_button2}) b->setAutoDefault(false);
    for (QLineEdit* e : {m_edit1, m_edit2}) {
        e->installEventFilter(this);
        // Input methods would bring characters the key filter never sees.
        e->setAttribute(Qt::WA_InputMethodEnabled, false);
        e->setMinimumWidth(200);
    }

    // The inner layouts are made without a parent; addLayout below hands them to the outer one,
    // which belongs to the window.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(12);
    grid->addWidget(m_aa, 0, 0, Qt::AlignRight);
    grid->addWidget(m_edit1, 0, 1);
    grid->addWidget(m_label3, 1, 0, Qt::AlignRight);
    grid->addWidget(m_edit2, 1, 1);
    auto* strip = new QHBoxLayout;
    strip->setSpacing(12);
    for (QPushButton* b : {m_button5, m_button1, m_button2}) strip->addWidget(b, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(m_label1);
    layout->addLayout(grid);
    layout->addSpacing(4);
    layout->addLayout(strip);
    // The window keeps to the size its contents ask for, and grows by itself when FormShow fills
    // the empty first label.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    widgets::connectGuarded(m_button5, &QPushButton::clicked, this,
                            [this](bool) { Button5Click(); });
    widgets::connectGuarded(m_button1, &QPushButton::clicked, this,
                            [this](bool) { Button1Click(); });
    widgets::connectGuarded(m_button2, &QPushButton::clicked, this,
                            [this](bool) { Button2Click(); });
    // Found once and kept, so the label, the first filling of the address field and the default
    // button all use the same address.
    m_address = machineAddress();
}

QString TForm1::iniPath() {
    return common::UseIni::defaultPath();
}

// Takes the first IPv4 address that is not a loopback one, in the order Qt lists them. A loopback
// address is only remembered in case nothing better follows, and the fixed text serves a machine
// without any IPv4 address.
QString TForm1::machineAddress() {
    QString loopback;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
        if (!a.isLoopback()) return a.toString();
        if (loopback.isEmpty()) loopback = a.toString();
    }
    return loopback.isEmpty() ? QStringLiteral("127.0.0.1") : loopback;
}

bool TForm1::isAllowedKey(QChar c) {
    const char16_t u = c.unicode();
    // Every printable ASCII character reaches the field, so that a host name
    // or an IPv6 address can be typed, and a mistyped character stays to be
    // seen and refused by the check on saving instead of vanishing (30x50
    // would otherwise be saved as 3050). Ctrl+A (1) selects the field, so
    // that what is typed next replaces it.
    return (u >= 0x20 && u <= 0x7e) || u == 1 || u == 3 || u == 8 || u == 13 || u == 22 || u == 24;
}

bool TForm1::isServerAddress(const QString& address) {
    static const QRegularExpression ipv4(
        QStringLiteral("^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
                       "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$"));
    if (ipv4.match(address).hasMatch()) return true;
    if (address.contains(u':')) {
        QHostAddress a;
        return a.setAddress(address) && a.protocol() == QAbstractSocket::IPv6Protocol;
    }
    // A host name: labels of letters, digits and inner hyphens; the last
    // label is not all digits, so a mistyped IPv4 address is no host name.
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (address.isEmpty() || address.size() > 253) return false;
    const QStringList labels = address.split(u'.');
    for (const QString& l : labels)
        if (!label.match(l).hasMatch()) return false;
    return !digits.match(labels.back()).hasMatch();
}

bool TForm1::isServerPort(const QString& port) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(port).hasMatch()) return false;
    const int n = port.toInt();
    return n >= 1 && n <= 65535;
}

// A window restored from the task bar is shown again: what the user typed
// stays, and so does where the user moved the window.
void TForm1::showEvent(QShowEvent* e) {
    if (m_shownOnce) {
        QWidget::showEvent(e);
        return;
    }
    // Set before the fields are filled, so the filling is tried once only and a later show cannot
    // overwrite typed text.
    m_shownOnce = true;
    widgets::centreOnScreen(this);
    QWidget::showEvent(e);
    widgets::guarded([this] { FormShow(); });
}

void TForm1::FormShow() {
    // use.ini in a folder others may change is not ours to fill in.
    if (!common::settingsFoldersAreSafe()) {
        // Closed once the show has ended; a close within it would be undone.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    // For a package install the site default shows where the user has no copy.
    const common::UseIni ini;
    m_edit1->setText(ini.serverAddress(m_address));
    m_edit2->setText(ini.serverPort());
    m_label1->setText(QStringLiteral("  本机IP地址：") + m_address);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if ((watched == m_edit1 || watched == m_edit2) && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        const QString text = k->text();
        // Keys that type no character (arrows, Delete, Tab) are not filtered.
        const bool types = !text.isEmpty() && k->key() != Qt::Key_Delete &&
                           k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab &&
                           k->key() != Qt::Key_Escape;
        // Keys that type nothing get a null character, which the checks below skip.
        QChar c = types ? text.front() : QChar();
        // Ctrl with a letter types its control character (Ctrl+V is 22),
        // whether or not the platform already put that into the text.
        if (types && (k->modifiers() & Qt::ControlModifier) && c.isLetter() && c.unicode() < 128)
            c = QChar(c.toUpper().unicode() - u'@');
        // Returning true swallows the key before the field sees it. The letter a is swallowed;
        // Ctrl+V becomes 86 - 64 = 22 and passes.
        if (types && !isAllowedKey(c)) return true;
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::Button5Click() {
    if (!common::settingsFoldersAreSafe()) return;
    // Nothing is written unless both name a server.
    if (!isServerAddress(m_edit1->text())) {
        common::showMessage(
            QStringLiteral("服务器IP地址不正确：%1\r\r请输入主机名、IPv4地址或IPv6地址。")
                .arg(m_edit1->text()),
            QStringLiteral("错误"), common::MessageIcon::Error);
        m_edit1->setFocus();
        m_edit1->selectAll();
        return;
    }
    if (!isServerPort(m_edit2->text())) {
        common::showMessage(QStringLiteral("服务器端口不正确：%1\r\r端口是1到65535之间的数字。")
                                .arg(m_edit2->text()),
                            QStringLiteral("错误"), common::MessageIcon::Error);
        m_edit2->setFocus();
        m_edit2->selectAll();
        return;
    }
    common::UseIni ini;
    ini.setServerAddress(m_edit1->text());
    ini.setServerPort(m_edit2->text());
}

void TForm1::Button2Click() {
    // Only the address is replaced. The port field keeps its text, and the save that follows
    // stores both.
    m_edit1->setText(m_address);
    Button5Click();
}

void TForm1::Button1Click() {
    // Closes without writing, so changes not saved before do not reach the file.
    close();
}

}  // namespace osvika::setup
