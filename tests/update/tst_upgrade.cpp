// The upgrade as a user goes through it: this build's client finds a newer
// version announced, the user answers 是, update fetches the installer that
// osvika-publish stored and runs it, the user closes update, and the client
// that then runs is the next version's. All as processes on a virtual
// screen, against the private server under the databases' real names.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "support/TestServer.h"
#include "support/VirtualScreen.h"

using osvika::test::TestServer;

namespace {
const QString kPrograms = QStringLiteral(OSVIKA_PROGRAMS);
const QString kNextPrograms = QStringLiteral(OSVIKA_NEXT_PROGRAMS);
const QStringList kProgramNames{"mervane", "update", "setup", "osvika-render"};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Alive and not a zombie: a program started detached is reaped by whoever
// adopted it, which may be slow to do so.
bool running(qint64 pid) {
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

QString sql(const QString& statement) {
    QProcess p;
    p.start(QStringLiteral(OSVIKA_SOURCE_DIR "/scripts/dbserver"),
            {"sql", TestServer::dir(), "-N", "-e", statement});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
}  // namespace

class TestUpgrade : public QObject {
    Q_OBJECT
    osvika::test::VirtualScreen m_screen;
    QTemporaryDir m_runtime;  // the single-instance lock of these programs only
    QList<qint64> m_started;  // programs the client and update started, to end at the close

    QProcessEnvironment screenEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_screen.name());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        return env;
    }
    QString xdotool(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(screenEnvironment());
        p.start("xdotool", args);
        p.waitForFinished(120000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The visible windows whose title matches, as the window system names them.
    QStringList windows(const QString& title) const {
        const QString out = xdotool({"search", "--onlyvisible", "--name", title});
        return out.isEmpty() ? QStringList() : out.split(u'\n');
    }
    QString waitForWindow(const QString& title, int ms = 120000) const {
        for (QElapsedTimer t; !t.isValid() || t.elapsed() < ms; QTest::qWait(100)) {
            if (!t.isValid()) t.start();
            const QStringList found = windows(title);
            if (!found.isEmpty()) return found.first();
        }
        return {};
    }
    qint64 windowPid(const QString& window) {
        const qint64 pid = xdotool({"getwindowpid", window}).toLongLong();
        if (pid > 0) m_started << pid;
        return pid;
    }
    // Keys go to the window that has the input focus; with no window manager
    // the focus is given by hand.
    void key(const QString& window, const QString& keys) const {
        xdotool({"windowfocus", "--sync", window});
        xdotool({"key", "--clearmodifiers", keys});
    }

private slots:
    void initTestCase() {
        for (const char* tool : {"Xvfb", "xdotool"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
        QVERIFY(m_runtime.isValid());
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(m_screen.start({1280, 800}), "no virtual screen");

        // The programs use the databases' own names.
        QFile schema(OSVIKA_SOURCE_DIR "/db/schema.sql");
        QVERIFY(schema.open(QIODevice::ReadOnly));
        QVERIFY(
            TestServer::runSql("drop database if exists dolq; drop database if exists jb; "
                               "drop database if exists kvom; drop database if exists mervane;\n" +
                               QString::fromUtf8(schema.readAll())));
    }
    void cleanupTestCase() {
        for (qint64 pid : m_started)
            if (running(pid)) ::kill(pid_t(pid), SIGTERM);
        TestServer::runSql(
            "drop database if exists dolq; drop database if exists jb; "
            "drop database if exists kvom; drop database if exists mervane;");
        m_screen.stop();
    }

    void toTheNextVersion() {
        if (!QByteArray(OSVIKA_UPDATE_PUBLIC_KEY).isEmpty())
            QSKIP("update carries a public key of its own (OSVIKA_UPDATE_PUBLIC_KEY)");
        // The installed programs: this build, with the public key of the publisher.
        QTemporaryDir folder;
        QTemporaryDir keys;
        QTemporaryDir next;
        const QString dir = folder.path();
        // Writable by the owner only, as the programs require of their folder.
        const auto ownerWrites = [](const QString& path) {
            return QFile::setPermissions(
                path, QFile::permissions(path) & ~(QFile::WriteGroup | QFile::WriteOther));
        };
        for (const QString& p : kProgramNames) {
            QVERIFY(QFile::copy(kPrograms + "/" + p, dir + "/" + p));
            QVERIFY(ownerWrites(dir + "/" + p));
        }
        QVERIFY(QFile::copy(TestServer::optionFile(), dir + "/osvika.cnf"));
        QFile ini(dir + "/use.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[servers]\r\nip=127.0.0.1\r\nport=" + QByteArray::number(TestServer::port()) +
                  "\r\n");
        ini.close();
        QVERIFY(ownerWrites(dir + "/use.ini"));
        QCOMPARE(QProcess::execute(OSVIKA_PUBLISH, {"keygen", keys.path()}), 0);
        QVERIFY(QFile::copy(keys.path() + "/update.pub", dir + "/update.pub"));

        // The release of the next version: its client and update, the same
        // setup and renderer.
        for (const char* p : {"mervane", "update"})
            QVERIFY(QFile::copy(kNextPrograms + "/" + p, next.path() + "/" + p));
        for (const char* p : {"setup", "osvika-render"})
            QVERIFY(QFile::copy(kPrograms + "/" + p, next.path() + "/" + p));
        const QByteArray nextClient = readAll(next.path() + "/mervane");
        QVERIFY(!nextClient.isEmpty());
        QVERIFY(nextClient != readAll(dir + "/mervane"));
        QCOMPARE(
            QProcess::execute(OSVIKA_PUBLISH,
                              {"publish", "--key", keys.path() + "/update.key", "--option-file",
                               TestServer::optionFile(), "--host", "127.0.0.1", "--port",
                               QString::number(TestServer::port()), "--version",
                               QString::number(OSVIKA_NEXT_VERSION), next.path()}),
            0);
        QCOMPARE(sql("select bb_kvom from kvom.sj"), QString::number(OSVIKA_NEXT_VERSION));

        // This build's client offers the upgrade; 是 hands over to update and ends.
        QProcess client;
        client.setProcessEnvironment(screenEnvironment());
        client.start(dir + "/mervane");
        QVERIFY(client.waitForStarted());
        const QString question = waitForWindow("^请选择$");
        QVERIFY2(!question.isEmpty(), "no upgrade question");
        key(question, "y");
        QVERIFY(client.waitForFinished(120000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);

        // update installs: the programs in the folder become the next version's.
        const QString updateWindow = waitForWindow("^升级程序$");
        QVERIFY2(!updateWindow.isEmpty(), "update did not show its window");
        const qint64 updatePid = windowPid(updateWindow);
        QVERIFY(updatePid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(dir + "/mervane") == nextClient, 120000);
        QVERIFY(windows("^升级严重错误$").isEmpty());
        QVERIFY(running(updatePid));
        key(updateWindow, "space");  // 关    闭, the window's only button, has the focus
        QTRY_VERIFY_WITH_TIMEOUT(!running(updatePid), 120000);

        // The client update started is the next version: it knows the announced
        // version as its own, asks nothing and comes to the login.
        const QString login = waitForWindow("^Osvika用户登录");
        QVERIFY2(!login.isEmpty(), "the restarted client shows no login dialog");
        QVERIFY(windows("^请选择$").isEmpty());
        const qint64 clientPid = windowPid(login);
        QVERIFY(clientPid > 0);
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(clientPid)).canonicalFilePath(),
                 QFileInfo(dir + "/mervane").canonicalFilePath());
        QVERIFY(readAll(QStringLiteral("/proc/%1/exe").arg(clientPid)) == nextClient);
        QVERIFY(readAll(dir + "/update") == readAll(kNextPrograms + "/update"));
        QVERIFY(readAll(dir + "/setup") == readAll(kPrograms + "/setup"));
        QVERIFY(QFileInfo(dir + "/mervane").isExecutable());
        // The installer leaves nothing of its own behind, and up.exe ran from
        // a private folder of its own, gone with it.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"mervane", "osvika-render", "osvika.cnf", "setup", "update",
                              "update.pub", "use.ini"}));

        ::kill(pid_t(clientPid), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!running(clientPid), 120000);
    }
};

QTEST_GUILESS_MAIN(TestUpgrade)
#include "tst_upgrade.moc"
