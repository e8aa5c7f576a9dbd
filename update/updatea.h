#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace osvika::db {
class Connection;
}

namespace osvika::update {

class InstallerFile;

// The upgrade program's window: has ProgramDownload fetch the program file
// from a column of table sj, check that it is signed as a newer version than
// these programs and write it as up.exe into a private folder beside this
// program, runs it there (the installer, which replaces the programs in this
// folder) and, once it has ended and the window closes, starts the program
// named by argument 2. It shows what is going on and tells the user.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    using Opener = std::function<bool(const QString& path)>;
    // Runs the installer and calls done(true) when it ended successfully.
    using Installer =
        std::function<void(const QString& path, const std::function<void(bool ok)>& done)>;

    // args: the positional arguments (column, program file, database).
    explicit TForm1(QStringList args, QWidget* parent = nullptr);
    ~TForm1() override;

    // Reads the settings and connects; false (after the message) when there
    // is no connection. The caller ends the program then.
    bool FormCreate();
    void Button1Click();  // 关闭: closes the window

    // How the program of argument 2 is opened, and how up.exe is run.
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    void setInstaller(Installer installer) { m_installer = std::move(installer); }
    bool downloaded() const { return m_downloaded; }
    bool failed() const { return m_failed; }
    bool installing() const { return m_installing; }

    // The version of the programs this one was built with; only a file
    // signed as a higher version is installed.
    static int installedVersion();

    static QString folder();
    static QString upPath();  // an up.exe beside the programs: removed, never run
    // The Ed25519 public key that program files must be signed with: the
    // key built in when there is one, else update.pub beside the program.
    static std::optional<QByteArray> trustedPublicKey();

    // Waits msecs milliseconds while the window keeps handling its events.
    static void Delay(int msecs);

signals:
    void finished();  // the download step has ended, successfully or not

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void FormShow();   // after the first paint: download, check, write up.exe and run it
    void FormClose();  // starts the program of argument 2 again
    void download();
    void installed(bool ok);
    // Argument 3, or dolq when it is missing.
    QString database() const;
    void fail(const QString& text, const QString& title);

    QStringList m_args;
    std::unique_ptr<db::Connection> m_conn;
    std::unique_ptr<InstallerFile> m_installerFile;  // up.exe, checked, until the installer ended
    Opener m_opener;
    Installer m_installer;
    bool m_shownOnce = false;
    bool m_downloaded = false;
    bool m_failed = false;
    bool m_closed = false;
    bool m_installing = false;
    bool m_closeAsked = false;     // closing waits for the installer to end
    QLabel* m_label1;              // what the program is doing, 升级完成！ at the end
    QProgressBar* m_progressBar1;  // full from the start; it does not follow the download
    QPushButton* m_button1;        // 关闭
};

}  // namespace osvika::update
