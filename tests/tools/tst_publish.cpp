// osvika-publish: the Linux installer it builds, run as update runs it, and
// what it stores in sj.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "db/Connection.h"
#include "db/Statement.h"
#include "support/TestServer.h"
#include "tools/publish/Publish.h"
#include "update/ProgramFile.h"

using namespace osvika;
using test::TestServer;

namespace {
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Closes the file before it is made executable and started, since Linux refuses to run a file that
// is still open for writing. A failed QVERIFY only leaves this helper, and the caller goes on.
void writeProgram(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
}
// Gives 0 when stat fails. The test that uses it compares contents before it compares inodes, so a
// missing program has already failed by then.
ino_t inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}
// A program of a release: a script that names itself and its release, with
// binary bytes after its end as a real program would have.
QByteArray program(const QString& name, const char* release) {
    QByteArray bytes = "#!/bin/sh\necho " + name.toUtf8() + " " + release + "\nexit 0\n";
    // The bytes step by 7 modulo 256 (0, 7, 14, and 3 at i = 37); as 7 is odd, every value turns
    // up, zero and newline included, so a copy that treats programs as text would be caught. The
    // exit line above keeps the shell from reading on into them.
    for (int i = 0; i < 70000; ++i) bytes += char(i * 7 % 256);
    return bytes;
}
}  // namespace

class TestPublish : public QObject {
    Q_OBJECT

private slots:
    // The installer, started as up.exe in the program folder, puts the new
    // programs in place and leaves everything else as it was.
    void installerReplacesThePrograms() {
        QTemporaryDir release;
        QTemporaryDir installed;
        const QString dir = installed.path();
        for (const QString& p : tools::installedPrograms()) {
            writeProgram(release.path() + "/" + p, program(p, "new"));
            writeProgram(dir + "/" + p, program(p, "old"));
        }
        const QByteArray settings = "[servers]\r\nip=10.0.0.1\r\nport=3306\r\n";
        QFile ini(dir + "/use.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
        ini.close();
        writeProgram(dir + "/up.exe", tools::buildLinuxInstaller(release.path(), 1601));
        // A running program keeps reading its own file while it is replaced.
        QFile running(dir + "/mervane");
        // Must be opened before the installer runs: the handle stays on the old inode, and while
        // it is open that inode number cannot be given to the new file, which the comparison below
        // relies on.
        QVERIFY(running.open(QIODevice::ReadOnly));
        const ino_t before = inode(dir + "/mervane");

        QProcess up;
        // Neither an argument nor a working directory names the folder, so the installer has to
        // find it from the path it was started by.
        up.start(dir + "/up.exe", {});
        QVERIFY(up.waitForFinished(30000));
        QCOMPARE(up.exitStatus(), QProcess::NormalExit);
        QCOMPARE(up.exitCode(), 0);
        QCOMPARE(up.readAllStandardError(), QByteArray());

        for (const QString& p : tools::installedPrograms()) {
            QVERIFY2(readAll(dir + "/" + p) == program(p, "new"), qPrintable(p));
            QVERIFY(QFileInfo(dir + "/" + p).isExecutable());
            QProcess run;
            run.start(dir + "/" + p, {});
            QVERIFY(run.waitForFinished(5000));
            QCOMPARE(run.readAllStandardOutput(), p.toUtf8() + " new\n");
        }
        // A new inode together with the old bytes behind the open handle shows that the file was
        // replaced by another one; writing into it in place would keep the inode and change what
        // the handle reads.
        QVERIFY(inode(dir + "/mervane") != before);
        QVERIFY(running.readAll() == program("mervane", "old"));
        QCOMPARE(readAll(dir + "/use.ini"), settings);
        // Hidden entries are listed too, so a temporary file the installer left behind would show.
        // up.exe itself stays.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"mervane", "osvika-render", "setup", "up.exe", "update", "use.ini"}));
    }

    // A folder that lacks one of the programs makes no installer, and an
    // installer whose archive is damaged replaces nothing.
    void incompleteOrDamaged() {
        QTemporaryDir release;
        for (const QString& p : tools::installedPrograms()) {
            if (p != "setup") writeProgram(release.path() + "/" + p, program(p, "new"));
        }
        // setup is the one program missing, and that alone must raise the error: the same folder
        // builds once it is added below.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 tools::buildLinuxInstaller(release.path(), 1601));

        writeProgram(release.path() + "/setup", program("setup", "new"));
        QByteArray installer = tools::buildLinuxInstaller(release.path(), 1601);
        // Cuts a quarter off the end, so 400000 bytes would keep 300000. The script at the front
        // still starts, and the damage lies in what follows it.
        installer.chop(installer.size() / 4);
        QTemporaryDir installed;
        const QString dir = installed.path();
        for (const QString& p : tools::installedPrograms())
            writeProgram(dir + "/" + p, program(p, "old"));
        writeProgram(dir + "/up.exe", installer);
        QProcess up;
        up.start(dir + "/up.exe", {});
        QVERIFY(up.waitForFinished(30000));
        QVERIFY(up.exitCode() != 0);
        for (const QString& p : tools::installedPrograms())
            QVERIFY2(readAll(dir + "/" + p) == program(p, "old"), qPrintable(p));
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"mervane", "osvika-render", "setup", "up.exe", "update"}));
    }

    // The tool signs the installer as the version it announces, in the one row of sj.
    void publishSignsTheVersion() {
        test::TestDatabases dbs(QStringLiteral("pub"));
        QVERIFY(dbs.ok());
        QTemporaryDir keys;
        QCOMPARE(QProcess::execute(OSVIKA_PUBLISH, {"keygen", keys.path()}), 0);
        QTemporaryDir release;
        for (const QString& p : tools::installedPrograms())
            writeProgram(release.path() + "/" + p, program(p, "new"));
        // Lacks --version and the release folder, which the calls append; the file goes to the sj
        // of one database and the version number to the sj of another.
        const QStringList common{"publish",
                                 "--key",
                                 keys.path() + "/update.key",
                                 "--option-file",
                                 TestServer::optionFile(),
                                 "--port",
                                 QString::number(TestServer::port()),
                                 "--database",
                                 dbs.updateDatabase(),
                                 "--version-database",
                                 dbs.names().kvom};
        // Without a version there is nothing to sign it as.
        QVERIFY(QProcess::execute(OSVIKA_PUBLISH, common + QStringList{release.path()}) != 0);
        // The second run must overwrite the row of the first: one row with 1602 is expected below,
        // not two rows.
        for (const char* version : {"1601", "1602"}) {
            QCOMPARE(QProcess::execute(OSVIKA_PUBLISH,
                                       common + QStringList{"--version", version, release.path()}),
                     0);
        }

        db::Connection c(TestServer::settings(dbs.updateDatabase()));
        c.open();
        QCOMPARE(c.scalar({"select count(*) from sj", {}}).toInt(), 1);
        QCOMPARE(c.scalar({"select bb_kvom from `" + dbs.names().kvom + "`.sj", {}}).toInt(), 1602);
        db::Statement st(c, "select wj_kvom, wj_kvom_sig from sj");
        st.execute({});
        QVERIFY(st.fetch());
        const QByteArray file = st.bytes(0).toByteArray();
        const QByteArray sig = st.bytes(1).toByteArray();
        QVERIFY(!st.fetch());
        QVERIFY(file.startsWith("#!/bin/sh\n# Osvika 1602:"));
        const auto key = update::publicKeyFromHex(readAll(keys.path() + "/update.pub"));
        QVERIFY(key.has_value());
        // The signature yields the version only for the exact file it was made for; one more byte
        // gives no version at all.
        QCOMPARE(update::verifiedVersion(file, sig, *key), std::optional<quint32>(1602));
        QCOMPARE(update::verifiedVersion(file + "x", sig, *key), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
