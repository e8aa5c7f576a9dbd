#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace osvika::db {
class MainData;
}

namespace osvika::client {

// The login dialog. Works on the main window's user data set `cyhm`, which
// the caller has set to the active staff.
class TdlForm : public QDialog {
    Q_OBJECT
public:
    explicit TdlForm(db::MainData& mainData, QWidget* parent = nullptr);

    bool result() const { return m_result; }
    int attempts() const { return m_attempts; }

    // The code whose hint was shown last; it lives for the whole run.
    static QString& lastHintedCode();
    static QString iniPath();

    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    struct Hint {
        QString code;
        QString name;
        QString dept;
    };
    void FormCreate();
    void FormShow();
    void Edit2KeyUp();
    void Edit1KeyPress(int key);
    void hintSearch(const QString& code);
    void failedAttempt(bool departmentEmpty);
    void clearPassword();

    db::MainData& m_data;
    std::vector<Hint> m_hints;
    int m_attempts = 1;
    bool m_result = false;
    QLabel* m_xml;
    QLabel* m_label1;
    QLineEdit* m_edit2;
    QLabel* m_label2;
    QLineEdit* m_edit1;
    QPushButton* m_button1;
    QPushButton* m_button2;
};

// Creates the login dialog, shows it modally and returns true only when a
// user logged in; AppState then holds the user and department.
bool ShowLoginDialog(db::MainData& data, QWidget* parent = nullptr);

}  // namespace osvika::client
