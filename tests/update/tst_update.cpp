/*
 * Drives TForm1, which fetches a program file from table sj, checks its signature and version,
 * writes it as up.exe and runs it, against a real database server. fill() leaves at most one
 * prepared row in sj, FormCreate() connects, and showing the form starts the download, whose end
 * finished() reports. The databases and the key pair are made once and shared, while init() gives
 * each test a fresh program folder. recordOpens() replaces the starting of programs by entries in
 * a list; realInstaller() does without it and runs real scripts.
 */
#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include "common/IniFile.h"
#include "common/Platform.h"
#include "db/Connection.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "tools/publish/Publish.h"
#include "update/ProgramFile.h"
#include "update/updatea.h"

using namespace osvika;
using test::RecordingPresenter;
using test::TestServer;
using update::TForm1;

namespace {
// Serves both a failed connection and a refused download. Only the title tells them apart: kSevere
// when connecting failed, kDownloadFailed when the download did. The tests therefore compare text
// and title.
const QString kConnectFailed = QStringLiteral("连接服务器失败！\n\n请重新设置后运行！！");
const QString kParamError = QStringLiteral("运行参数错误，升级失败！\n\n请重新设置后运行！！");
const QString kSevere = QStringLiteral("严重错误");
const QString kDownloadFailed = QStringLiteral("升级严重错误");
const QString kInstallFailed = QStringLiteral("安装新版本失败！\n\n请重新设置后运行！！");

// What sj holds for a case.
enum class Content {
    Signed,  // signed as the next version
    // The signature column is NULL.
    Unsigned,
    OtherKey,
    // The last byte is cut off after signing, so the signature belongs to a longer file.
    Truncated,
    NullFile,
    // Correctly signed as the next version, so only its emptiness can be the reason to refuse it.
    EmptyFile,
    NoRow,
    Older,           // a file of an earlier release, put back with its signature
    SameVersion,     // signed as the version of these programs
    VersionChanged,  // the version in the signature raised after signing
    FileOnly,        // an Ed25519 signature of the file alone, no version
};

// The smallest version that counts as an upgrade. If 1600 is installed this is 1601; Older is then
// signed as 1599, SameVersion as 1600, and VersionChanged claims 1602.
quint32 nextVersion() {
    return quint32(update::TForm1::installedVersion() + 1);
}
}  // namespace
// Lets QTest carry a Content in a data column and fetch it again. The macro has to stand at global
// scope, outside the namespace.
Q_DECLARE_METATYPE(Content)

class TestUpdate : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Replaced by init() before each test and each data row; the assignment deletes the previous
    // folder with all its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Stays the same for the whole run: fill() signs with the secret half, and init() puts the
    // public half into the program folder.
    tools::KeyPair m_keys;
    // 23 bytes of script and 3145745 times x, 3145768 bytes together. That is no multiple of 1024,
    // so reading it in blocks of that size ends with a short one.
    const QByteArray m_program =
        QByteArray("#!/bin/sh\n# new client\n") + QByteArray(3 * 1024 * 1024 + 17, 'x');

    QString dir() const { return m_dir->path(); }
    // The old file goes first, so that a port written earlier cannot survive when the new one is
    // to be left out. A null port writes no key at all, which is not the same as an empty value.
    void writeUseIni(const QString& port) {
        QFile::remove(dir() + "/use.ini");
        common::IniFile ini(dir() + "/use.ini");
        ini.writeString("servers", "ip", "127.0.0.1");
        if (!port.isNull()) ini.writeString("servers", "port", port);
    }
    // Empties sj before anything else, because the databases outlive the single test and a row of
    // the previous case would otherwise remain.
    void fill(const QString& database, Content content) {
        db::Connection c(TestServer::settings(database));
        c.open();
        db::Statement(c, "delete from sj").execute({});
        if (content == Content::NoRow) return;
        // File and signature start out as a valid pair for the next version. Each case below
        // spoils one thing about it, so a refusal can be traced to that one thing.
        QByteArray file = m_program;
        QByteArray sig = update::signProgramFile(m_program, nextVersion(), m_keys.secretKey);
        switch (content) {
            case Content::Unsigned:
                sig.clear();
                break;
            case Content::OtherKey:
                sig = update::signProgramFile(m_program, nextVersion(),
                                              tools::generateKeyPair().secretKey);
                break;
            case Content::Truncated:
                file.chop(1);
                break;
            case Content::NullFile:
                // A null array, stored as SQL NULL; the signature of the whole program stays
                // beside it. EmptyFile uses an array that is empty but not null, which is stored
                // as a value of length 0.
                file = QByteArray();
                break;
            case Content::EmptyFile:
                file = QByteArray("");
                sig = update::signProgramFile(file, nextVersion(), m_keys.secretKey);
                break;
            case Content::Older:
                sig = update::signProgramFile(m_program, nextVersion() - 2, m_keys.secretKey);
                break;
            case Content::SameVersion:
                sig = update::signProgramFile(m_program, nextVersion() - 1, m_keys.secretKey);
                break;
            case Content::VersionChanged:
                // The signature data holds the version as four big-endian bytes from offset 4 on.
                // Only these are overwritten, so the rest still belongs to the version that was
                // signed.
                qToBigEndian(nextVersion() + 1, sig.data() + 4);
                break;
            case Content::FileOnly:
                sig = signFileAlone(m_program);
                break;
            // Signed keeps the valid pair. NoRow has already returned above.
            default:
                break;
        }
        db::Statement ins(c, "insert into sj (wj_kvom, wj_kvom_sig) values (:f, :s)");
        ins.execute({{"f", file.isNull() ? QVariant() : QVariant(file)},
                     {"s", sig.isEmpty() ? QVariant() : QVariant(sig)}});
    }

    // The signature files had before versions were signed with them.
    QByteArray signFileAlone(const QByteArray& file) const {
        // A detached Ed25519 signature has a fixed length, crypto_sign_BYTES, so the buffer can be
        // sized beforehand and no length is asked for.
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(file.constData()),
                             static_cast<unsigned long long>(file.size()),
                             reinterpret_cast<const unsigned char*>(m_keys.secretKey.constData()));
        return sig;
    }

    // Running up.exe and opening the client only record the path; the
    // installer reports `installs`.
    static void recordOpens(TForm1& form, QStringList& opened, bool installs = true) {
        // The list is captured by reference and closing the form may still add to it, so callers
        // declare it before the form, to be destroyed after it.
        form.setOpener([&opened](const QString& p) {
            opened << p;
            return true;
        });
        form.setInstaller(
            [&opened, installs](const QString& p, const std::function<void(bool)>& done) {
                opened << p;
                // Reports the end before the installer call has even returned, so no time passes
                // in which the form waits for an installer. realInstaller() covers that waiting.
                done(installs);
            });
    }
    // Shows the window and waits until its download step has ended.
    static bool runDownload(TForm1& form) {
        // The spy is connected before the window shows. wait() counts only signals that arrive
        // while it runs, so the download has to end from the event loop and not inside show();
        // after ten seconds without a signal it returns false.
        QSignalSpy finished(&form, &TForm1::finished);
        form.show();
        return finished.wait(10000);
    }

private slots:
    void initTestCase() {
        // The names up_mervane and up_dolq, written out in run_data() and run(), depend on this
        // prefix.
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("up"));
        QVERIFY(m_dbs->ok());
        // Argument 3 left out means database dolq itself.
        QVERIFY(TestServer::runSql(
            "create database if not exists dolq; "
            "create table if not exists dolq.sj (wj_kvom LONGBLOB, wj_kvom_sig BLOB);"));
        m_keys = tools::generateKeyPair();
    }
    // Only the table is dropped. Database dolq stays, as it may have existed before the test.
    void cleanupTestCase() { TestServer::runSql("drop table if exists dolq.sj;"); }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // Has to come before the key check below. The new folder holds no update.pub yet, so a key
        // found at that point can only be the built-in one.
        common::setProgramDirForTesting(dir());
        // A build with a key of its own trusts nothing this test can sign.
        if (TForm1::trustedPublicKey() && QTest::currentTestFunction() != QByteArray("trustedKey"))
            QSKIP("update carries a public key of its own (OSVIKA_UPDATE_PUBLIC_KEY)");
        QVERIFY(QFile::copy(TestServer::optionFile(), dir() + "/osvika.cnf"));
        QString error;
        // Writes both halves, update.key and update.pub. The secret one is removed again right
        // after.
        QVERIFY2(tools::writeKeyPair(m_keys, dir(), &error), qPrintable(error));
        QFile::remove(dir() + "/update.key");  // only the public half lives beside the programs
        writeUseIni(QString::number(TestServer::port()));
    }

    void run_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Content>("content");
        // What FormCreate() returns. It is true even for wrong arguments, since those are reported
        // only once the window is shown.
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("message");  // empty: none
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("downloads");
        const QString db = QStringLiteral("up_mervane");
        const QStringList ok{"wj_kvom", "mervane", db};
        QTest::newRow("signed file") << ok << Content::Signed << true << ""
                                     << "" << true;
        QTest::newRow("only two arguments: dolq")
            << QStringList{"wj_kvom", "mervane"} << Content::Signed << true << ""
            << "" << true;
        // With fewer than three arguments run() fills dolq, so a valid file is on offer here as
        // well and only the arguments can be at fault.
        QTest::newRow("no arguments")
            << QStringList{} << Content::Signed << true << kParamError << kSevere << false;
        QTest::newRow("program not in the folder")
            << QStringList{"wj_kvom", "../mervane", db} << Content::Signed << true << kParamError
            << kSevere << false;
        QTest::newRow("no such column") << QStringList{"wj_nope", "mervane", db} << Content::Signed
                                        << true << kConnectFailed << kDownloadFailed << false;
        // The backtick would end a quoted column name and let the rest run as SQL. The expected
        // outcome is that of a column that does not exist.
        QTest::newRow("injection in argument 1")
            << QStringList{"wj_kvom` from sj; drop table sj; -- ", "mervane", db} << Content::Signed
            << true << kConnectFailed << kDownloadFailed << false;
        // Fails while connecting, because no database has this name; hence connects is false and
        // the title is kSevere, unlike the row above.
        QTest::newRow("injection in argument 3")
            << QStringList{"wj_kvom", "mervane", db + "`; drop database up_dolq; --"}
            << Content::Signed << false << kConnectFailed << kSevere << false;
        QTest::newRow("unsigned") << ok << Content::Unsigned << true << kConnectFailed
                                  << kDownloadFailed << false;
        QTest::newRow("signed with another key")
            << ok << Content::OtherKey << true << kConnectFailed << kDownloadFailed << false;
        QTest::newRow("truncated")
            << ok << Content::Truncated << true << kConnectFailed << kDownloadFailed << false;
        QTest::newRow("NULL file")
            << ok << Content::NullFile << true << kConnectFailed << kDownloadFailed << false;
        QTest::newRow("empty file")
            << ok << Content::EmptyFile << true << kConnectFailed << kDownloadFailed << false;
        QTest::newRow("no row") << ok << Content::NoRow << true << kConnectFailed << kDownloadFailed
                                << false;
        // Any file once signed stays signed: only the version tells an old one.
        QTest::newRow("older file put back")
            << ok << Content::Older << true << kConnectFailed << kDownloadFailed << false;
        QTest::newRow("signed as the running version")
            << ok << Content::SameVersion << true << kConnectFailed << kDownloadFailed << false;
        QTest::newRow("version raised after signing")
            << ok << Content::VersionChanged << true << kConnectFailed << kDownloadFailed << false;
        QTest::newRow("signature of the file without a version")
            << ok << Content::FileOnly << true << kConnectFailed << kDownloadFailed << false;
    }
    void run() {
        QFETCH(QStringList, args);
        QFETCH(Content, content);
        QFETCH(bool, connects);
        QFETCH(QString, message);
        QFETCH(QString, title);
        QFETCH(bool, downloads);
        // The table filled has to be the one the form will read: the third argument names the
        // update database, and without it the form goes to dolq.
        fill(args.size() > 2 ? m_dbs->updateDatabase() : QStringLiteral("dolq"), content);
        // An earlier up.exe is never left to be started by mistake.
        QFile old(dir() + "/up.exe");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        // Not handed to the form, but it has to exist before FormCreate(), which may already
        // report an error.
        RecordingPresenter rec;
        QStringList opened;
        TForm1 form(args);
        recordOpens(form, opened);
        QCOMPARE(form.FormCreate(), connects);
        if (connects) {
            QVERIFY(runDownload(form));
        }
        // A failure is reported once, never by a chain of messages; a success shows none.
        QCOMPARE(rec.shown().size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty()) {
            QCOMPARE(rec.shown()[0].text, message);
            QCOMPARE(rec.shown()[0].title, title);
            QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Error);
        }
        QCOMPARE(form.downloaded(), downloads);
        if (!downloads) {
            QVERIFY(!form.isVisible());
            QVERIFY(opened.isEmpty());
            // Once a download was tried and refused, even the old up.exe has to be gone. For wrong
            // arguments or a failed connection nothing is asserted about it.
            if (connects && message == kConnectFailed) QVERIFY(!QFile::exists(dir() + "/up.exe"));
            // The injection attempts changed nothing.
            QVERIFY(TestServer::runSql(
                "select count(*) from up_mervane.sj; select count(*) from up_dolq.yhm;"));
            return;
        }
        QFile up(dir() + "/up.exe");
        QVERIFY(up.open(QIODevice::ReadOnly));
        QVERIFY(up.readAll() == m_program);
        QVERIFY(up.permissions() & QFile::ExeOwner);
        // So far only the installer was started. The list keeps growing, so after close() it also
        // shows that the client came second.
        QCOMPARE(opened, QStringList{dir() + "/up.exe"});
        QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QStringLiteral("升级完成！"));
        form.close();
        QCOMPARE(opened, (QStringList{dir() + "/up.exe", dir() + "/mervane"}));
    }

    void settings_data() {
        QTest::addColumn<QString>("port");  // null: no port key
        QTest::addColumn<bool>("writeKey");
        QTest::addColumn<QString>("title");
        QTest::newRow("port missing: 3306, nothing listens there") << QString() << true << kSevere;
        // The third character is the letter o, so the text does not convert to a number.
        QTest::newRow("port not a number") << "33o6" << true << kSevere;
        // The port is right, so the connection succeeds and the missing key shows only in the
        // download, under the other title.
        QTest::newRow("no trusted key")
            << QString::number(TestServer::port()) << false << kDownloadFailed;
    }
    void settings() {
        QFETCH(QString, port);
        QFETCH(bool, writeKey);
        QFETCH(QString, title);
        writeUseIni(port);
        if (!writeKey) QFile::remove(dir() + "/update.pub");
        // The file on offer is valid, so a failure can come only from the settings.
        fill(m_dbs->updateDatabase(), Content::Signed);
        RecordingPresenter rec;
        QStringList opened;
        TForm1 form({"wj_kvom", "mervane", m_dbs->updateDatabase()});
        recordOpens(form, opened);
        // A false result means the error was already reported and there is no download to wait
        // for. Both ways have to end in exactly one message.
        if (form.FormCreate()) {
            QVERIFY(runDownload(form));
        }
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, kConnectFailed);
        QCOMPARE(rec.shown()[0].title, title);
        QVERIFY(opened.isEmpty());
        QVERIFY(!QFile::exists(dir() + "/up.exe"));
    }

    void upExeCannotBeReplaced() {
        fill(m_dbs->updateDatabase(), Content::Signed);
        // Makes up.exe a folder with something in it, which can be neither deleted like a file nor
        // replaced by renaming a file over it.
        QVERIFY(QDir(dir()).mkpath("up.exe/busy"));
        RecordingPresenter rec;
        QStringList opened;
        TForm1 form({"wj_kvom", "mervane", m_dbs->updateDatabase()});
        recordOpens(form, opened);
        QVERIFY(form.FormCreate());
        QVERIFY(runDownload(form));
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].title, kDownloadFailed);
        QVERIFY(opened.isEmpty());
    }

    // The real thing: up.exe is a script run as the installer, and the
    // program of argument 2 another one. The user closes the window while the
    // installer still runs; the client starts only once the installer ended,
    // and never after a failed one.
    void realInstaller_data() {
        QTest::addColumn<QByteArray>("installerEnd");
        QTest::addColumn<bool>("installs");
        QTest::newRow("succeeds") << QByteArray("exit 0") << true;
        QTest::newRow("fails") << QByteArray("exit 3") << false;
        // The shell kills itself, so it ends by a signal and not with an exit code. This has to
        // count as a failure too.
        QTest::newRow("killed") << QByteArray("kill -KILL $$") << false;
    }
    void realInstaller() {
        QFETCH(QByteArray, installerEnd);
        QFETCH(bool, installs);
        const QString marker = dir() + "/up.ran";
        const QString restarted = dir() + "/client.ran";
        // The sleep keeps the installer running long enough for the test to close the window
        // meanwhile. The marker is written before the ending under test, so it exists in all three
        // cases and proves that the script ran.
        const QByteArray script =
            "#!/bin/sh\nsleep 1\necho up > '" + marker.toUtf8() + "'\n" + installerEnd + "\n";
        {
            db::Connection c(TestServer::settings(m_dbs->updateDatabase()));
            c.open();
            db::Statement(c, "delete from sj").execute({});
            // Stores the script by the publishing code itself, not by fill(), so signing and
            // checking are tested against each other.
            tools::publishProgram(c, m_dbs->updateDatabase(), "wj_kvom", script, int(nextVersion()),
                                  m_keys.secretKey);
        }
        QFile client(dir() + "/client.sh");
        QVERIFY(client.open(QIODevice::WriteOnly));
        // Records whether the installer had run when the client started.
        client.write("#!/bin/sh\nif [ -f '" + marker.toUtf8() + "' ]; then echo after; else echo " +
                     "before; fi >> '" + restarted.toUtf8() + "'\n");
        client.close();
        client.setPermissions(client.permissions() | QFile::ExeOwner);

        RecordingPresenter rec;
        // Neither opener nor installer is replaced here, so the form starts real processes.
        TForm1 form({"wj_kvom", "client.sh", m_dbs->updateDatabase()});
        QSignalSpy finished(&form, &TForm1::finished);
        QVERIFY(form.FormCreate());
        form.show();
        // Waits for the installer to be under way; closing any earlier would abandon the download,
        // as closeDuringTheWait() shows.
        QTRY_VERIFY_WITH_TIMEOUT(form.installing(), 5000);
        form.close();
        QVERIFY(form.isVisible());  // waits for the installer
        QVERIFY(finished.wait(10000));
        QVERIFY(QFile::exists(marker));
        // The close asked for earlier takes effect by itself once the installer has ended; nobody
        // closes the window a second time.
        QVERIFY(!form.isVisible());
        if (!installs) {
            QCOMPARE(rec.shown().size(), 1);
            QCOMPARE(rec.shown()[0].text, kInstallFailed);
            QCOMPARE(rec.shown()[0].title, kDownloadFailed);
            // Gives a client started by mistake time to leave its file; without the wait the next
            // check could pass too early.
            QTest::qWait(300);
            QVERIFY(!QFile::exists(restarted));
            return;
        }
        QVERIFY(rec.shown().isEmpty());
        QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QStringLiteral("升级完成！"));
        // The client runs as a process of its own, and its file may appear only after finished()
        // was emitted.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(restarted), 5000);
        QFile r(restarted);
        QVERIFY(r.open(QIODevice::ReadOnly));
        QCOMPARE(r.readAll(), QByteArray("after\n"));
    }

    // The key built into the program wins over update.pub beside it, which
    // anyone who may write the folder could replace.
    void trustedKey_data() {
        QTest::addColumn<QByteArray>("builtIn");
        QTest::addColumn<QByteArray>("file");      // null: no update.pub
        QTest::addColumn<QByteArray>("expected");  // null: no key
        // A public key of 32 bytes gives 64 hex digits. The row that keeps 62 of them is one byte
        // short, 31, and must yield no key.
        const QByteArray a = tools::generateKeyPair().publicKey.toHex();
        const QByteArray b = tools::generateKeyPair().publicKey.toHex();
        QTest::newRow("built in only") << a << QByteArray() << a;
        // The line end after the digits must not spoil the key.
        QTest::newRow("update.pub only") << QByteArray() << b + "\n" << b;
        QTest::newRow("both: the built-in one") << a << b + "\n" << a;
        QTest::newRow("both, update.pub broken: the built-in one") << a << QByteArray("zz") << a;
        QTest::newRow("neither") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("update.pub not a key") << QByteArray() << a.left(62) << QByteArray();
        // toHex() writes lower case, so the key read from upper-case digits has to match b itself.
        QTest::newRow("upper-case hex") << QByteArray() << b.toUpper() << b;
    }
    void trustedKey() {
        QFETCH(QByteArray, builtIn);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        // init() has put a valid update.pub here, which would otherwise supply a key in the rows
        // that expect none.
        QFile::remove(dir() + "/update.pub");
        if (!file.isNull()) {
            // The file object ends with this block, which flushes and closes the file before the
            // key is read from it.
            QFile f(dir() + "/update.pub");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
        }
        // The built-in key is passed in, so this test also runs in a build that carries one and in
        // which init() skips the others.
        const std::optional<QByteArray> key = TForm1::trustedPublicKey(builtIn, dir());
        QCOMPARE(key.has_value(), !expected.isNull());
        if (key) QCOMPARE(key->toHex(), expected);
    }

    // Closing during the wait abandons the download; the old client is started again.
    void closeDuringTheWait() {
        fill(m_dbs->updateDatabase(), Content::Signed);
        RecordingPresenter rec;
        QStringList opened;
        TForm1 form({"wj_kvom", "mervane", m_dbs->updateDatabase()});
        recordOpens(form, opened);
        QVERIFY(form.FormCreate());
        // The click lands while the download waits (the wait handles events).
        QTimer::singleShot(200, &form, [&] { form.Button1Click(); });
        // finished() is emitted for an abandoned download as well, so this wait does not run into
        // its timeout.
        QVERIFY(runDownload(form));
        QCOMPARE(opened, QStringList{dir() + "/mervane"});
        QVERIFY(!QFile::exists(dir() + "/up.exe"));
        QVERIFY(!form.downloaded());
        // Closing is the user's own choice and no failure, so no message appears.
        QVERIFY(rec.shown().isEmpty());
    }
};

// TForm1 is a widget and needs a QApplication, which this macro creates.
QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
