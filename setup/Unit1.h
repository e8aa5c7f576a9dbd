#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace osvika::setup {

// The client set-up window: writes the database server's address and port
// into use.ini beside the program.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    void Button5Click();  // 保存: writes address and port into use.ini
    void Button2Click();  // 默认: this machine's address, saved
    void Button1Click();  // 关闭

    static QString iniPath();
    // This machine's first IPv4 address, not the loopback one when another exists.
    static QString machineAddress();
    // Whether a typed character reaches the fields: printable ASCII and the
    // editing control characters.
    static bool isAllowedKey(QChar c);
    // A host name, an IPv4 address (four numbers 0-255) or an IPv6 address.
    static bool isServerAddress(const QString& address);
    // A whole number 1-65535, as decimal digits.
    static bool isServerPort(const QString& port);

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormShow();  // fills the fields from use.ini, this machine's address as default

    QString m_address;         // this machine's address (machineAddress())
    bool m_shownOnce = false;  // the fields are filled on the first show only
    QLabel* m_label1;          // 本机IP地址: this machine's address
    QLabel* m_aa;              // caption of Edit1
    QLineEdit* m_edit1;        // the server's address
    QLabel* m_label3;          // caption of Edit2
    QLineEdit* m_edit2;        // the server's port
    QPushButton* m_button5;    // 保存
    QPushButton* m_button1;    // 关闭
    QPushButton* m_button2;    // 默认
};

}  // namespace osvika::setup
