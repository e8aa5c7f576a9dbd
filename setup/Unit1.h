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

    void Button5Click();
    void Button2Click();
    void Button1Click();

    static QString iniPath();
    // This machine's first IPv4 address, not the loopback one when another exists.
    static QString machineAddress();
    // Whether a typed character reaches the fields.
    static bool isAllowedKey(QChar c);

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormShow();

    QString m_address;
    bool m_shownOnce = false;  // the fields are filled on the first show only
    QLabel* m_label1;
    QLabel* m_aa;
    QLineEdit* m_edit1;
    QLabel* m_label3;
    QLineEdit* m_edit2;
    QPushButton* m_button5;
    QPushButton* m_button1;
    QPushButton* m_button2;
};

}  // namespace osvika::setup
