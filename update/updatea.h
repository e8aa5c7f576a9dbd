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

// The upgrade program's window: downloads the program file from a column of
// table sj, checks its signature, writes it as up.exe beside this program
// and starts it; on close starts the program named by argument 2.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    using Opener = std::function<bool(const QString& path)>;

    // args: the positional arguments (column, program file, database).
    explicit TForm1(QStringList args, QWidget* parent = nullptr);
    ~TForm1() override;

    // Reads the settings and connects; false (after the message) when there
    // is no connection. The caller ends the program then.
    bool FormCreate();
    void Button1Click();

    // How up.exe and the program of argument 2 are opened.
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    bool downloaded() const { return m_downloaded; }
    bool failed() const { return m_failed; }

    static QString folder();
    static QString upPath();
    // The Ed25519 public key that program files must be signed with:
    // update.pub beside the program (64 hex digits), else the key built in.
    static std::optional<QByteArray> trustedPublicKey();
    static bool isPlainName(const QString& name);

    // Waits msecs milliseconds while the window keeps handling its events.
    static void Delay(int msecs);

signals:
    void finished();  // the download step has ended, successfully or not

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void FormShow();
    void FormClose();
    void download();
    // Argument 3, or dolq when it is missing.
    QString database() const;
    void fail(const QString& text, const QString& title);

    QStringList m_args;
    std::unique_ptr<db::Connection> m_conn;
    Opener m_opener;
    bool m_shownOnce = false;
    bool m_downloaded = false;
    bool m_failed = false;
    bool m_closed = false;
    QLabel* m_label1;
    QProgressBar* m_progressBar1;
    QPushButton* m_button1;
};

}  // namespace osvika::update
