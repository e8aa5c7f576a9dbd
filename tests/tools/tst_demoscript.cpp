// scripts/demo from outside: its usage, and --stop ending what a demo run
// started (client, virtual screen, server) and nothing else.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/VirtualScreen.h"

namespace {
const QString kDemo = QStringLiteral(OSVIKA_SOURCE_DIR "/scripts/demo");
const QString kDbServer = QStringLiteral(OSVIKA_SOURCE_DIR "/scripts/dbserver");

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run demo(const QString& buildDir, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OSVIKA_BUILD_DIR", buildDir);
    p.setProcessEnvironment(env);
    p.start("bash", QStringList{kDemo} + args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A copy of `sleep` under a program's name, as a stand-in for it.
void standIn(const QString& path) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(QFile::copy("/bin/sleep", path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}
}  // namespace

class TestDemoScript : public QObject {
    Q_OBJECT

private slots:
    // Usage is printed before anything is installed or built.
    void usage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("--help") << QStringList{"--help"} << 0;
        QTest::newRow("-h") << QStringList{"-h"} << 0;
        QTest::newRow("--help after another option") << QStringList{"--no-run", "--help"} << 0;
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2;
    }
    void usage() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QTemporaryDir build;
        const Run r = demo(build.path(), args);
        QCOMPARE(r.code, code);
        const QString text = code == 0 ? r.out : r.err;
        QVERIFY2(text.contains("usage: scripts/demo"), qPrintable(text));
        for (const char* word :
             {"--rebuild", "--stop", "--no-run", "OSVIKA_BUILD_DIR", "OSVIKA_DEMO_RECORDS"})
            QVERIFY2(text.contains(QLatin1String(word)), word);
        QVERIFY(QDir(build.path()).isEmpty());  // nothing configured, built or started
    }

    void stopEndsWhatTheDemoStarted() {
        QTemporaryDir build;
        const QString bin = build.path() + "/bin";
        const QString dbdir = build.path() + "/demodb";
        QCOMPARE(QProcess::execute(kDbServer, {"start", dbdir}), 0);
        const QString mysqldPid = QString::fromLatin1([&] {
            QFile f(dbdir + "/mysqld.pid");
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        }());
        QVERIFY(QFileInfo::exists("/proc/" + mysqldPid));

        // The client the demo started, one an upgrade restarted (not recorded),
        // and a program of the same name elsewhere that is none of the demo's.
        standIn(bin + "/mervane");
        standIn(build.path() + "/elsewhere/mervane");
        QProcess client, restarted, other;
        osvika::test::VirtualScreen screen;
        client.start(bin + "/mervane", {"120"});
        restarted.start(bin + "/mervane", {"121"});
        other.start(build.path() + "/elsewhere/mervane", {"122"});
        for (QProcess* p : {&client, &restarted, &other}) QVERIFY(p->waitForStarted());
        writeFile(dbdir + "/client.pid", QByteArray::number(client.processId()) + "\n");
        // The virtual screen the demo started, on a display no one uses.
        QVERIFY(screen.start({640, 480}));
        writeFile(dbdir + "/xvfb.pid", QByteArray::number(screen.processId()) + "\n");

        const Run r = demo(build.path(), {"--stop"});
        QCOMPARE(r.code, 0);
        QVERIFY(client.waitForFinished(60000));
        QVERIFY(restarted.waitForFinished(60000));
        QVERIFY(screen.waitForEnd(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists("/proc/" + mysqldPid), 60000);
        QCOMPARE(other.state(), QProcess::Running);
        QVERIFY(!QFile::exists(dbdir + "/client.pid"));
        QVERIFY(!QFile::exists(dbdir + "/xvfb.pid"));
        other.kill();
        other.waitForFinished();

        // Stopping again, with nothing running, is no error; a pid written
        // down long ago that now belongs to another program is left alone.
        QProcess stranger;
        stranger.start(build.path() + "/elsewhere/mervane", {"123"});
        QVERIFY(stranger.waitForStarted());
        writeFile(dbdir + "/client.pid", QByteArray::number(stranger.processId()) + "\n");
        writeFile(dbdir + "/xvfb.pid", QByteArray::number(stranger.processId()) + "\n");
        QCOMPARE(demo(build.path(), {"--stop"}).code, 0);
        QCOMPARE(stranger.state(), QProcess::Running);
        stranger.kill();
        stranger.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestDemoScript)
#include "tst_demoscript.moc"
