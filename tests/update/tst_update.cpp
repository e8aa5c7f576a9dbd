/*
 * Tests the update window TForm1 against a real database server, with real files in a temporary
 * program folder. A case usually fills table sj with a program and signature, changes the folder
 * or the settings, calls FormCreate, and shows the form only if that returned true. The result is
 * judged by the messages RecordingPresenter caught, by the paths handed to the opener and the
 * installer, and by what is left on disk. The databases and the key pair are made once and shared,
 * while init() gives each case a new folder. Opener and installer must be set before FormCreate,
 * which may already start the installed client.
 */
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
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
// The cases expect this one text both for a failed connection and for a refused file. The title
// tells them apart: kSevere when FormCreate fails, kDownloadFailed when the download step does.
const QString kConnectFailed = QStringLiteral("连接服务器失败！\n\n请重新设置后运行！！");
const QString kParamError = QStringLiteral("运行参数错误，升级失败！\n\n请重新设置后运行！！");
const QString kSevere = QStringLiteral("严重错误");
const QString kDownloadFailed = QStringLiteral("升级严重错误");
const QString kInstallFailed = QStringLiteral("安装新版本失败！\n\n请重新设置后运行！！");

// What sj holds for a case.
enum class Content {
    Signed,  // signed as the next version
    Unsigned,
    OtherKey,
    Truncated,
    NullFile,
    EmptyFile,
    NoRow,
    Older,           // a file of an earlier release, put back with its signature
    SameVersion,     // signed as the version of these programs
    VersionChanged,  // the version in the signature raised after signing
    FileOnly,        // an Ed25519 signature of the file alone, no version
};

// The lowest version that counts as an upgrade. If installedVersion() is 7 this gives 8, and
// fill() derives its other versions from it: 6 for Older, 7 for SameVersion and 9 for
// VersionChanged.
quint32 nextVersion() {
    return quint32(update::TForm1::installedVersion() + 1);
}
}  // namespace
// Lets Content travel through QTest::addColumn and QFETCH. The macro specialises a Qt template, so
// it has to stand outside the namespace and after the enum.
Q_DECLARE_METATYPE(Content)

class TestUpdate : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Replaced by init() for each case; dropping the old object deletes its folder with everything
    // the previous case left there.
    std::unique_ptr<QTemporaryDir> m_dir;
    // One pair for the whole run: fill() signs with the secret half, and init() writes the public
    // half into each new folder as update.pub.
    tools::KeyPair m_keys;
    // 23 bytes of script and 3145745 bytes of filler, 3145768 in all. run() compares every byte
    // with what the installer found, so a value cut short on the way through the database shows
    // up.
    const QByteArray m_program =
        QByteArray("#!/bin/sh\n# new client\n") + QByteArray(3 * 1024 * 1024 + 17, 'x');

    QString dir() const { return m_dir->path(); }
    // Gives an empty array when the file cannot be opened, so a missing file and an empty one look
    // alike; callers compare with expected text.
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Sets mode 0755 explicitly, so the umask has no say: others may read and run the program, but
    // only its owner may write it. The group-writable row of unsafeProgramFolder depends on this
    // starting point.
    static void writeProgram(const QString& path) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write("#!/bin/sh\n");
        f.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther);
    }
    // A null port leaves the key out altogether, which differs from an empty value. The old file
    // is removed first, so that the port init() wrote cannot survive into the case that wants
    // none.
    void writeUseIni(const QString& port) {
        QFile::remove(dir() + "/use.ini");
        common::IniFile ini(dir() + "/use.ini");
        ini.writeString("servers", "ip", "127.0.0.1");
        if (!port.isNull()) ini.writeString("servers", "port", port);
    }
    // Leaves sj with one row, or none for NoRow. It starts from a valid file and signature and
    // then spoils what the case names, so a refusal can be put down to that one change.
    void fill(const QString& database, Content content) {
        db::Connection c(TestServer::settings(database));
        c.open();
        db::Statement(c, "delete from sj").execute({});
        if (content == Content::NoRow) return;
        QByteArray file = m_program;
        QByteArray sig = update::signProgramFile(m_program, nextVersion(), m_keys.secretKey);
        switch (content) {
            case Content::Unsigned:
                sig.clear();
                break;
            case Content::OtherKey:
                // The public half of this new pair is written nowhere, so the update.pub in the
                // folder cannot match the signature.
                sig = update::signProgramFile(m_program, nextVersion(),
                                              tools::generateKeyPair().secretKey);
                break;
            case Content::Truncated:
                // The signature still covers the full program; the stored file is one byte
                // shorter.
                file.chop(1);
                break;
            case Content::NullFile:
                // A default QByteArray is null, which the insert below turns into SQL NULL. The
                // signature stays in the row.
                file = QByteArray();
                break;
            case Content::EmptyFile:
                // QByteArray("") is empty but not null, so a value of length zero is stored
                // instead of NULL. It is signed correctly as well, so the refusal must come from
                // the emptiness and not from the signature.
                file = QByteArray("");
                sig = update::signProgramFile(file, nextVersion(), m_keys.secretKey);
                break;
            case Content::Older:
                // One below the installed version: 8 - 2 = 6 when 7 is installed. The arithmetic
                // is unsigned, so the installed version must be at least 1; from 0 the result
                // would wrap to 4294967295.
                sig = update::signProgramFile(m_program, nextVersion() - 2, m_keys.secretKey);
                break;
            case Content::SameVersion:
                // Exactly the installed version, the boundary case: a version has to be higher to
                // be accepted, equal is not enough.
                sig = update::signProgramFile(m_program, nextVersion() - 1, m_keys.secretKey);
                break;
            case Content::VersionChanged:
                // Overwrites four bytes from offset 4 of the signature with a higher number, most
                // significant byte first; 9 becomes 00 00 00 09. The remaining bytes still belong
                // to the version that was signed, so the two no longer agree.
                qToBigEndian(nextVersion() + 1, sig.data() + 4);
                break;
            case Content::FileOnly:
                sig = signFileAlone(m_program);
                break;
            // Signed arrives here and keeps the valid pair; NoRow has already returned.
            default:
                break;
        }
        db::Statement ins(c, "insert into sj (wj_kvom, wj_kvom_sig) values (:f, :s)");
        // The file is tested with isNull and the signature with isEmpty. An empty file therefore
        // stays a zero-length value, while a cleared signature, as in Unsigned, is stored as NULL.
        ins.execute({{"f", file.isNull() ? QVariant() : QVariant(file)},
                     {"s", sig.isEmpty() ? QVariant() : QVariant(sig)}});
    }

    // The signature files had before versions were signed with them.
    QByteArray signFileAlone(const QByteArray& file) const {
        // libsodium writes the signature into this buffer, so it must have its full size
        // beforehand. A detached signature has a fixed length, which is why no length is asked
        // for.
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(file.constData()),
                             static_cast<unsigned long long>(file.size()),
                             reinterpret_cast<const unsigned char*>(m_keys.secretKey.constData()));
        return sig;
    }

    // Running up.exe and opening the client only record the path; the
    // installer reports `installs`.
    // What the installer found when it was run.
    struct Ran {
        QByteArray bytes;
        bool executable = false;
        // The starting values -1 match no real mode or owner, so the checks in run() fail if the
        // installer was never called or lstat failed.
        int folderMode = -1;
        uid_t folderOwner = uid_t(-1);
    };
    // Must be called before FormCreate. The callbacks keep a reference to opened and the pointer
    // ran, so both have to stay alive for as long as the form may call them. Installer and client
    // go into the same list, which makes their order visible.
    static void recordOpens(TForm1& form, QStringList& opened, bool installs = true,
                            Ran* ran = nullptr) {
        form.setOpener([&opened](const QString& p) {
            opened << p;
            return true;
        });
        form.setInstaller(
            [&opened, installs, ran](const QString& p, const std::function<void(bool)>& done) {
                opened << p;
                if (ran) {
                    QFile f(p);
                    // The file has to be read during the call, because its folder is deleted once
                    // the installer has ended.
                    if (f.open(QIODevice::ReadOnly)) ran->bytes = f.readAll();
                    ran->executable = QFileInfo(p).isExecutable();
                    struct stat st {};
                    // lstat describes the path itself: were the folder a symbolic link, the link's
                    // own data would be recorded and not that of its target.
                    if (::lstat(QFile::encodeName(QFileInfo(p).path()).constData(), &st) == 0) {
                        // Drops the file type and keeps the permission, setuid, setgid and sticky
                        // bits, so a directory of mode 040700 is recorded as 0700.
                        ran->folderMode = int(st.st_mode & 07777);
                        ran->folderOwner = st.st_uid;
                    }
                }
                done(installs);
            });
    }
    // Shows the window and waits until its download step has ended.
    static bool runDownload(TForm1& form) {
        // Call it only after FormCreate returned true. wait() counts signals that arrive while it
        // runs, so finished has to come from the event loop after show() has returned. After ten
        // seconds without one the result is false.
        QSignalSpy finished(&form, &TForm1::finished);
        form.show();
        return finished.wait(10000);
    }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("up"));
        QVERIFY(m_dbs->ok());
        // Argument 3 left out means database dolq itself.
        QVERIFY(TestServer::runSql(
            "create database if not exists dolq; "
            "create table if not exists dolq.sj (wj_kvom LONGBLOB, wj_kvom_sig BLOB);"));
        m_keys = tools::generateKeyPair();
    }
    // Drops the table but not the database, which may have been there before, as initTestCase()
    // creates it only if absent.
    void cleanupTestCase() { TestServer::runSql("drop table if exists dolq.sj;"); }
    // Qt Test runs this before every test function and again before every data row, so a case may
    // damage the folder, the keys or the settings without affecting the next one.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        common::setProgramDirForTesting(dir());
        // A build with a key of its own trusts nothing this test can sign.
        if (TForm1::trustedPublicKey())
            QSKIP("update carries a public key of its own (OSVIKA_UPDATE_PUBLIC_KEY)");
        QVERIFY(QFile::copy(TestServer::optionFile(), dir() + "/osvika.cnf"));
        QString error;
        QVERIFY2(tools::writeKeyPair(m_keys, dir(), &error), qPrintable(error));
        QFile::remove(dir() + "/update.key");  // only the public half lives beside the programs
        writeUseIni(QString::number(TestServer::port()));
    }

    // connects is the expected result of FormCreate, downloads that of downloaded(). A row may
    // connect and still fail: wrong arguments are reported with title kSevere in the download
    // step, after FormCreate returned true.
    void run_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Content>("content");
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
        QTest::newRow("no arguments")
            << QStringList{} << Content::Signed << true << kParamError << kSevere << false;
        QTest::newRow("program not in the folder")
            << QStringList{"wj_kvom", "../mervane", db} << Content::Signed << true << kParamError
            << kSevere << false;
        // The connection works and the query fails, so the title is that of the download step.
        QTest::newRow("no such column") << QStringList{"wj_nope", "mervane", db} << Content::Signed
                                        << true << kConnectFailed << kDownloadFailed << false;
        // The backtick would end a quoted column name. The row expects the whole text to be
        // handled as one unknown column, with the same outcome as the row before.
        QTest::newRow("injection in argument 1")
            << QStringList{"wj_kvom` from sj; drop table sj; -- ", "mervane", db} << Content::Signed
            << true << kConnectFailed << kDownloadFailed << false;
        // Argument 3 chooses the database, so this one already fails in FormCreate: connects is
        // false and the title is kSevere.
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
        // Follows the rule for argument 3, so that the file lies in the database the form will
        // read: with two arguments or fewer that is dolq.
        fill(args.size() > 2 ? m_dbs->updateDatabase() : QStringLiteral("dolq"), content);
        // An earlier up.exe is never left to be started by mistake.
        QFile old(dir() + "/up.exe");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        RecordingPresenter rec;
        QStringList opened;
        TForm1 form(args);
        Ran ran;
        recordOpens(form, opened, true, &ran);
        // Number of messages shown when the client was opened. A value of 1 proves that the
        // message came first; -1 means that the opener was not called.
        qsizetype messagesAtOpen = -1;
        // Replaces the opener set by recordOpens and keeps its installer, since this case also
        // needs the moment of the call.
        form.setOpener([&](const QString& p) {
            opened << p;
            messagesAtOpen = rec.shown().size();
            return true;
        });
        QCOMPARE(form.FormCreate(), connects);
        if (connects) {
            QVERIFY(runDownload(form));
        }
        QCOMPARE(rec.shown().size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty()) {
            QCOMPARE(rec.shown()[0].text, message);
            QCOMPARE(rec.shown()[0].title, title);
            QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Error);
        }
        QCOMPARE(form.downloaded(), downloads);
        if (!downloads) {
            QVERIFY(!form.isVisible());
            // A refused file leaves the installed client as it was: after the
            // message the user goes on with it. Other failures start nothing.
            if (title == kDownloadFailed) {
                // The client as the only entry also shows that the installer did not run, as that
                // would have added a path before it.
                QCOMPARE(opened, QStringList{dir() + "/mervane"});
                QCOMPARE(messagesAtOpen, 1);
            } else {
                QVERIFY(opened.isEmpty());
            }
            // Limited to refused downloads. With wrong arguments or a failed connection the case
            // makes no claim about the old up.exe.
            if (connects && message == kConnectFailed) QVERIFY(!QFile::exists(dir() + "/up.exe"));
            // The injection attempts changed nothing.
            QVERIFY(TestServer::runSql(
                "select count(*) from up_mervane.sj; select count(*) from up_dolq.yhm;"));
            return;
        }
        // up.exe ran from a folder of its own that no one else may enter,
        // with the bytes that were checked; both are gone afterwards.
        QCOMPARE(opened.size(), 1);
        const QFileInfo up(opened[0]);
        QCOMPARE(up.fileName(), QStringLiteral("up.exe"));
        QVERIFY(up.path() != dir());
        QVERIFY(ran.bytes == m_program);
        QVERIFY(ran.executable);
        QCOMPARE(ran.folderMode, 0700);
        QCOMPARE(ran.folderOwner, ::getuid());
        QVERIFY(!QFileInfo::exists(up.path()));
        QVERIFY(!QFileInfo::exists(dir() + "/up.exe"));
        QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QStringLiteral("升级完成！"));
        form.close();
        // Compared with itself the first entry proves nothing. The check is that closing added
        // exactly one path, the client, after the installer.
        QCOMPARE(opened, (QStringList{opened[0], dir() + "/mervane"}));
    }

    void settings_data() {
        QTest::addColumn<QString>("port");  // null: no port key
        QTest::addColumn<bool>("writeKey");
        QTest::addColumn<QString>("title");
        QTest::newRow("port missing: 3306, nothing listens there") << QString() << true << kSevere;
        // The third character is the letter o, so the text does not convert to a number. The
        // failure is expected in FormCreate.
        QTest::newRow("port not a number") << "33o6" << true << kSevere;
        QTest::newRow("no trusted key")
            << QString::number(TestServer::port()) << false << kDownloadFailed;
    }
    // Undoes part of what init() prepared. FormCreate's result is not checked directly: the title
    // and the started client tell at which step the case failed.
    void settings() {
        QFETCH(QString, port);
        QFETCH(bool, writeKey);
        QFETCH(QString, title);
        writeUseIni(port);
        if (!writeKey) QFile::remove(dir() + "/update.pub");
        fill(m_dbs->updateDatabase(), Content::Signed);
        RecordingPresenter rec;
        QStringList opened;
        TForm1 form({"wj_kvom", "mervane", m_dbs->updateDatabase()});
        recordOpens(form, opened);
        if (form.FormCreate()) {
            QVERIFY(runDownload(form));
        }
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, kConnectFailed);
        QCOMPARE(rec.shown()[0].title, title);
        // After a failed download the installed client is started again.
        QCOMPARE(opened,
                 title == kDownloadFailed ? QStringList{dir() + "/mervane"} : QStringList{});
        QVERIFY(!QFile::exists(dir() + "/up.exe"));
    }

    // The package manager upgrades what it installed: update offers no
    // download there, says so and starts the installed client.
    void packageInstallLeavesUpgradesToThePackageManager() {
        // The file on offer is valid, so only the marker file can be the reason for not
        // downloading it.
        fill(m_dbs->updateDatabase(), Content::Signed);
        QFile marker(dir() + "/osvika-package");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        RecordingPresenter rec;
        QStringList opened;
        TForm1 form({"wj_kvom", "mervane", m_dbs->updateDatabase()});
        recordOpens(form, opened);
        // False means that no window is to be shown, yet the installed client has already been
        // started inside this call.
        QVERIFY(!form.FormCreate());
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY2(rec.shown()[0].text.contains(QStringLiteral("软件包管理器")),
                 qPrintable(rec.shown()[0].text));
        QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Information);
        QCOMPARE(opened, QStringList{dir() + "/mervane"});
        QVERIFY(!QFile::exists(dir() + "/up.exe"));
    }

    void upExeCannotBeReplaced() {
        fill(m_dbs->updateDatabase(), Content::Signed);
        // Makes up.exe a directory that is not empty, which cannot be removed as a file. The
        // update therefore fails before anything is installed, and the installed client is started
        // again.
        QVERIFY(QDir(dir()).mkpath("up.exe/busy"));
        RecordingPresenter rec;
        QStringList opened;
        TForm1 form({"wj_kvom", "mervane", m_dbs->updateDatabase()});
        recordOpens(form, opened);
        QVERIFY(form.FormCreate());
        QVERIFY(runDownload(form));
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].title, kDownloadFailed);
        QCOMPARE(opened, QStringList{dir() + "/mervane"});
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
        // The shell kills itself, so there is no normal exit code; such an end must count as a
        // failure too.
        QTest::newRow("killed") << QByteArray("kill -KILL $$") << false;
    }
    // Does not call recordOpens, so real processes are started. They leave their traces in two
    // files: the installer in marker, the client in restarted.
    void realInstaller() {
        QFETCH(QByteArray, installerEnd);
        QFETCH(bool, installs);
        const QString marker = dir() + "/up.ran";
        const QString restarted = dir() + "/client.ran";
        // The pause keeps the installer running long enough for the window to be closed meanwhile.
        // The marker is written before the chosen ending, so it exists even when the installer
        // fails.
        const QByteArray script =
            "#!/bin/sh\nsleep 1\necho up > '" + marker.toUtf8() + "'\n" + installerEnd + "\n";
        {
            db::Connection c(TestServer::settings(m_dbs->updateDatabase()));
            c.open();
            db::Statement(c, "delete from sj").execute({});
            // Stores the script through the publishing tool instead of fill(), so the case also
            // shows that update accepts what the tool writes.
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
        TForm1 form({"wj_kvom", "client.sh", m_dbs->updateDatabase()});
        // runDownload() is not used here, because the test has to act between show() and finished.
        // The spy must exist before the installer can end.
        QSignalSpy finished(&form, &TForm1::finished);
        QVERIFY(form.FormCreate());
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.installing(), 5000);
        form.close();
        QVERIFY(form.isVisible());  // waits for the installer
        QVERIFY(finished.wait(10000));
        QVERIFY(QFile::exists(marker));
        // The earlier close request was only put off: once the installer has ended the window goes
        // without another click, even after a failure.
        QVERIFY(!form.isVisible());
        if (!installs) {
            QCOMPARE(rec.shown().size(), 1);
            QCOMPARE(rec.shown()[0].text, kInstallFailed);
            QCOMPARE(rec.shown()[0].title, kDownloadFailed);
            // Gives a client started by mistake time to leave its file; checking at once could
            // miss it.
            QTest::qWait(300);
            QVERIFY(!QFile::exists(restarted));
            return;
        }
        QVERIFY(rec.shown().isEmpty());
        QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QStringLiteral("升级完成！"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(restarted), 5000);
        QFile r(restarted);
        QVERIFY(r.open(QIODevice::ReadOnly));
        // One line and no more: the client appends, so a second start before this read would add
        // another. The word after shows that the marker already existed.
        QCOMPARE(r.readAll(), QByteArray("after\n"));
    }

    // A refused file leaves the user with the installed client: after the
    // message the real program of argument 2 runs again (a script here).
    void refusedFileStartsTheInstalledClient() {
        fill(m_dbs->updateDatabase(), Content::OtherKey);
        const QString restarted = dir() + "/client.ran";
        QFile client(dir() + "/client.sh");
        QVERIFY(client.open(QIODevice::WriteOnly));
        client.write("#!/bin/sh\necho started > '" + restarted.toUtf8() + "'\n");
        client.close();
        QVERIFY(client.setPermissions(client.permissions() | QFile::ExeOwner));
        RecordingPresenter rec;
        TForm1 form({"wj_kvom", "client.sh", m_dbs->updateDatabase()});
        QVERIFY(form.FormCreate());
        QVERIFY(runDownload(form));
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, kConnectFailed);
        QCOMPARE(rec.shown()[0].title, kDownloadFailed);
        QVERIFY(!form.isVisible());
        // The shell creates the file before echo fills it, so waiting for its existence alone
        // could read it empty.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(restarted) && readAll(restarted) == "started\n",
                                 10000);
    }

    // Whoever else may change the folder or a file in it could swap the key,
    // the credentials or the programs: update refuses to connect, names the
    // file and installs nothing. Real files, real modes and owners.
    void unsafeProgramFolder_data() {
        QTest::addColumn<QString>("change");  // what is made unsafe, see unsafeProgramFolder()
        QTest::addColumn<QString>("named");   // the path the message names; empty: accepted
        QTest::newRow("group-writable folder") << "folder 0770"
                                               << ".";
        // In 0646 the group may only read while others may write, so the bits for others have to
        // be checked separately from those of the group.
        QTest::newRow("other-writable update.pub") << "update.pub 0646"
                                                   << "update.pub";
        QTest::newRow("group-writable osvika.cnf") << "osvika.cnf 0660"
                                                   << "osvika.cnf";
        QTest::newRow("other-writable use.ini") << "use.ini 0666"
                                                << "use.ini";
        QTest::newRow("group-writable program") << "mervane 0775"
                                                << "mervane";
        QTest::newRow("foreign-owned osvika.cnf") << "osvika.cnf nobody"
                                                  << "osvika.cnf";
        QTest::newRow("foreign-owned folder") << "folder nobody"
                                              << ".";
        // The path named is the folder the link leads into, not the link: whoever can write there
        // can exchange the key without touching the program folder.
        QTest::newRow("update.pub a link into an open folder") << "update.pub link"
                                                               << "open";
        QTest::newRow("folder above writable by all") << "above 0777"
                                                      << "..";
        // With the sticky bit set, a user who owns neither the folder nor an entry cannot rename
        // or delete that entry, so the program folder cannot be exchanged and the case is
        // accepted.
        QTest::newRow("folder above sticky (as /tmp)") << "above 1777"
                                                       << "";
        QTest::newRow("all private") << "nothing"
                                     << "";
    }
    void unsafeProgramFolder() {
        QFETCH(QString, change);
        QFETCH(QString, named);
        // The first word picks the target and the second says what to do: an octal mode, nobody or
        // link. A single word, as in the row "all private", changes nothing.
        const QStringList c = change.split(u' ');
        // The programs live one folder down, so that the folder above is ours to change.
        const QString programs = dir() + "/programs";
        QVERIFY(QDir().mkdir(programs));
        QVERIFY(QFile::setPermissions(programs,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // init() put these files one level higher; they move along, because the program folder is
        // changed to programs below.
        for (const QString f : {"osvika.cnf", "update.pub", "use.ini"})
            QVERIFY(QFile::rename(dir() + "/" + f, programs + "/" + f));
        writeProgram(programs + "/mervane");
        common::setProgramDirForTesting(programs);
        const QString target = c[0] == "folder"  ? programs
                               : c[0] == "above" ? dir()
                                                 : programs + "/" + c[0];
        const QByteArray t = QFile::encodeName(target);
        if (c.size() > 1 && c[1] == "nobody") {
            if (::getuid() != 0) QSKIP("making a file of another user needs root");
            QVERIFY(::chown(t.constData(), 65534, 65534) == 0);
        } else if (c.size() > 1 && c[1] == "link") {
            // The key itself is private; the folder it lies in is open to all.
            const QString open = dir() + "/open";
            QVERIFY(QDir().mkdir(open));
            QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
            // The real key moves into the open folder and a link takes its place, so the key is
            // still found under its usual name.
            QVERIFY(QFile::rename(target, open + "/update.pub"));
            QVERIFY(QFile::link(open + "/update.pub", target));
        } else if (c.size() > 1) {
            // Read in base 8, so "0770" becomes the mode rwxrwx---, and "1777" includes the sticky
            // bit.
            QVERIFY(::chmod(t.constData(), mode_t(c[1].toUInt(nullptr, 8))) == 0);
        }
        fill(m_dbs->updateDatabase(), Content::Signed);

        RecordingPresenter rec;
        QStringList opened;
        TForm1 form({"wj_kvom", "mervane", m_dbs->updateDatabase()});
        recordOpens(form, opened);
        // The result is kept and not checked at once, because a failing check returns from the
        // function and the folder's mode has to be restored first.
        const bool connects = form.FormCreate();
        ::chmod(QFile::encodeName(dir()).constData(), 0700);  // so that the folder can go
        if (named.isEmpty()) {
            QVERIFY(connects);
            QVERIFY(rec.shown().isEmpty());
            return;
        }
        QVERIFY(!connects);
        QCOMPARE(rec.shown().size(), 1);
        const QString where = named == "."      ? programs
                              : named == ".."   ? dir()
                              : named == "open" ? dir() + "/open"
                                                : programs + "/" + named;
        // The newline belongs to the check: without it the path of the folder would also match a
        // message that names a file inside it.
        QVERIFY2(rec.shown()[0].text.startsWith(where + "\n"), qPrintable(rec.shown()[0].text));
        QVERIFY(rec.shown()[0].text.contains(QStringLiteral("不安全")));
        QCOMPARE(rec.shown()[0].title, kSevere);
        QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Error);
        // Unlike after a refused file, the installed client is not started here, since it lies in
        // the folder that was just rejected.
        QVERIFY(opened.isEmpty());
    }

    // An option file may give the user and password only: an option that
    // runs SQL at each connect or loads a library refuses the connection
    // with the option named, and the SQL never runs.
    void refusedOption_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("option");
        QTest::newRow("init-command")
            << QByteArray("init-command=create database up_planted") << "init-command";
        // Two refused options in one file: the message is expected to name the first.
        QTest::newRow("plugin-dir and default-auth")
            << QByteArray("plugin-dir=/tmp\ndefault-auth=planted") << "plugin-dir";
        // Written with an underscore but named with a dash. MySQL option files accept both
        // spellings, so the check must not depend on which one is used.
        QTest::newRow("default-auth") << QByteArray("default_auth=planted") << "default-auth";
    }
    void refusedOption() {
        QFETCH(QByteArray, line);
        QFETCH(QString, option);
        // Removes what an earlier run may have left, since the count at the end must be 0.
        QVERIFY(TestServer::runSql("drop database if exists up_planted;"));
        {
            QFile cnf(dir() + "/osvika.cnf");
            QVERIFY(cnf.open(QIODevice::Append));
            cnf.write(line + "\n");
        }
        fill(m_dbs->updateDatabase(), Content::Signed);
        RecordingPresenter rec;
        QStringList opened;
        TForm1 form({"wj_kvom", "mervane", m_dbs->updateDatabase()});
        recordOpens(form, opened);
        QVERIFY(!form.FormCreate());
        QCOMPARE(rec.shown().size(), 1);
        // The spaces around the name make sure that the option stands as a word of its own, not as
        // part of a longer one.
        QVERIFY2(rec.shown()[0].text.contains(" " + option + " "), qPrintable(rec.shown()[0].text));
        QVERIFY(rec.shown()[0].text.contains(dir() + "/osvika.cnf"));
        QCOMPARE(rec.shown()[0].title, kSevere);
        QVERIFY(opened.isEmpty());
        // A separate connection without a database looks at the server itself: had init-command
        // run, the schema would be listed.
        db::Connection c(TestServer::settings(QString()));
        c.open();
        QCOMPARE(c.scalar({"select count(*) from information_schema.schemata where schema_name = "
                           "'up_planted'",
                           {}})
                     .toInt(),
                 0);
    }

    // An up.exe link planted beside the programs while update waits (after
    // it removed the old file) is not written through: the file it points
    // at keeps its bytes and its mode, and what runs is the checked file.
    void plantedUpExeLink() {
        fill(m_dbs->updateDatabase(), Content::Signed);
        const QString victim = dir() + "/victim";
        {
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("victim\n");
        }
        QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
        const QFile::Permissions victimMode = QFile::permissions(victim);
        // The old up.exe must exist before the watcher starts, because its removal is the change
        // in the folder that triggers the planting.
        QFile old(dir() + "/up.exe");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        QFileSystemWatcher watcher({dir()});
        bool planted = false;
        // Runs in the event loop of this same thread, so the link appears while the form is
        // waiting and handling events.
        connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [&] {
            // Does nothing while the old file is still there, and plants only once. exists()
            // follows links and is false for a dangling one, hence the separate isSymLink().
            if (planted || QFileInfo(dir() + "/up.exe").isSymLink() ||
                QFileInfo::exists(dir() + "/up.exe"))
                return;
            planted = QFile::link(victim, dir() + "/up.exe");
        });
        RecordingPresenter rec;
        QStringList opened;
        Ran ran;
        TForm1 form({"wj_kvom", "mervane", m_dbs->updateDatabase()});
        recordOpens(form, opened, true, &ran);
        QVERIFY(form.FormCreate());
        QVERIFY(runDownload(form));
        // Without this the case could pass although no link had ever been in the way.
        QVERIFY(planted);
        QVERIFY(rec.shown().isEmpty());
        QCOMPARE(readAll(victim), QByteArray("victim\n"));
        QCOMPARE(QFile::permissions(victim), victimMode);
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened[0] != dir() + "/up.exe");
        QVERIFY(ran.bytes == m_program);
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
        QVERIFY(runDownload(form));
        QCOMPARE(opened, QStringList{dir() + "/mervane"});
        QVERIFY(!QFile::exists(dir() + "/up.exe"));
        QVERIFY(!form.downloaded());
        // Giving up is the user's choice and not an error, so the window ends without a message
        // although nothing was downloaded.
        QVERIFY(rec.shown().isEmpty());
    }
};

// Supplies main() with an application object, which the widgets need. The generated include after
// it belongs to the Q_OBJECT class, which is defined in a source file and not in a header.
QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
