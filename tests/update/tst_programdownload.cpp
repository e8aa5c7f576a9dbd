/*
 * Takes an installer from a database row to an executable file on disk and checks at which step
 * each bad input is stopped. In steps(), fill() writes the row, fetch() reads it, write() judges
 * the signature and creates the file, and the InstallerFile it returns removes that file's folder
 * when destroyed. Further tests cover how a connection is made from the program folder's settings
 * and which public key is used. The databases, connection and key pair are made once and shared by
 * the tests, while init() gives each data row an empty folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "common/Error.h"
#include "common/IniFile.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "support/TestServer.h"
#include "tools/publish/Publish.h"
#include "update/InstallerFile.h"
#include "update/ProgramDownload.h"
#include "update/ProgramFile.h"

using namespace osvika;
using test::TestServer;
using update::InstallerFile;
using update::ProgramDownload;

namespace {
// The version the programs in place are taken to be.
constexpr int kInstalled = 40;

// What sj holds for a case.
enum class Content {
    Signed,  // signed as kInstalled + 1
    Unsigned,
    OtherKey,
    Truncated,
    NullFile,
    EmptyFile,
    NoRow,
    Older,           // a file of an earlier release, put back with its signature
    SameVersion,     // signed as the installed version
    VersionChanged,  // the version in the signature raised after signing
};

// Where a case stops.
enum class Outcome { Written, FetchRefused, WriteRefused };
// What connecting ends in.
enum class Connected { Yes, SettingsRefused, NotAName, ServerRefused };
}  // namespace
// The macro specialises a Qt template and so has to stand outside the unnamed namespace; addColumn
// and QFETCH need these types registered to carry them in test data.
Q_DECLARE_METATYPE(Content)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Connected)

// The upgrade's steps without a window, against the test server and real
// files: only a file signed with the trusted key as a newer version ends as
// an up.exe, in a folder of its own; everything else throws and leaves no
// up.exe anywhere.
class TestProgramDownload : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Declared after m_dbs, so it is destroyed first and the connection is gone before the
    // databases are dropped.
    std::unique_ptr<db::Connection> m_conn;
    std::unique_ptr<QTemporaryDir> m_dir;
    tools::KeyPair m_keys;
    // 2097167 bytes with the script line, 15 more than 2 MiB, so copying in blocks of a power of
    // two ends with a partial block.
    const QByteArray m_program = QByteArray("#!/bin/sh\n") + QByteArray(2 * 1024 * 1024 + 5, 'y');

    QString dir() const { return m_dir->path(); }
    QString database() const { return m_dbs->updateDatabase(); }
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    // Leaves sj with the content of one case. Apart from NoRow, each variant starts from the right
    // program with a valid signature for version 41 and spoils one thing, so a refusal can be put
    // down to that thing.
    void fill(Content content) {
        db::Statement(*m_conn, "delete from sj").execute({});
        if (content == Content::NoRow) return;
        QByteArray file = m_program;
        QByteArray sig = update::signProgramFile(m_program, kInstalled + 1, m_keys.secretKey);
        switch (content) {
            case Content::Unsigned:
                sig.clear();
                break;
            case Content::OtherKey:
                // The pair is made for this call only and its public key is discarded, so the
                // signature is well formed but cannot match m_keys.
                sig = update::signProgramFile(m_program, kInstalled + 1,
                                              tools::generateKeyPair().secretKey);
                break;
            case Content::Truncated:
                file.chop(1);
                break;
            case Content::NullFile:
                file = QByteArray();
                break;
            case Content::EmptyFile:
                file = QByteArray("");
                // Signed again for the replaced file, so the signature does match and the refusal
                // has to come from the file itself.
                sig = update::signProgramFile(file, kInstalled + 1, m_keys.secretKey);
                break;
            case Content::Older:
                sig = update::signProgramFile(m_program, kInstalled - 1, m_keys.secretKey);
                break;
            case Content::SameVersion:
                sig = update::signProgramFile(m_program, kInstalled, m_keys.secretKey);
                break;
            case Content::VersionChanged:
                // The version is stored big-endian in bytes 4 to 7 of the signature. This turns 41
                // into 42 (00 00 00 2a) and leaves the other bytes as signed, which must not pass
                // as version 42.
                qToBigEndian(quint32(kInstalled + 2), sig.data() + 4);
                break;
            default:
                break;
        }
        db::Statement ins(*m_conn, "insert into sj (wj_kvom, wj_kvom_sig) values (:f, :s)");
        // A null file array is bound as NULL, while an empty one that is not null stays a value of
        // length zero; this is what separates NullFile from EmptyFile. The signature has no such
        // distinction: empty means NULL.
        ins.execute({{"f", file.isNull() ? QVariant() : QVariant(file)},
                     {"s", sig.isEmpty() ? QVariant() : QVariant(sig)}});
    }
    // The private folders up.exe is written into.
    QStringList privateFolders() const {
        // The name starts with a dot, so without QDir::Hidden the list would be empty and the
        // checks for leftovers would pass whatever was there.
        return QDir(dir()).entryList({".osvika-up.*"}, QDir::Dirs | QDir::Hidden);
    }

private slots:
    // Runs once. The databases must exist before the connection opens one of them, and a failure
    // here makes Qt Test skip the test functions.
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("pdl"));
        QVERIFY(m_dbs->ok());
        m_conn = std::make_unique<db::Connection>(TestServer::settings(database()));
        m_conn->open();
        m_keys = tools::generateKeyPair();
    }
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // FetchRefused stands for a column or row that cannot be read; key, signature, version and
    // content are judged only by write(), so those rows pass fetch() first. Even a NULL file gets
    // that far.
    void steps_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<Content>("content");
        QTest::addColumn<bool>("trusted");  // the key is known
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("signed file") << "wj_kvom" << Content::Signed << true << Outcome::Written;
        QTest::newRow("no trusted key")
            << "wj_kvom" << Content::Signed << false << Outcome::WriteRefused;
        QTest::newRow("no such column")
            << "wj_nope" << Content::Signed << true << Outcome::FetchRefused;
        QTest::newRow("injection in the column")
            << "wj_kvom` from sj; drop table sj; -- " << Content::Signed << true
            << Outcome::FetchRefused;
        QTest::newRow("no row") << "wj_kvom" << Content::NoRow << true << Outcome::FetchRefused;
        QTest::newRow("unsigned") << "wj_kvom" << Content::Unsigned << true
                                  << Outcome::WriteRefused;
        QTest::newRow("signed with another key")
            << "wj_kvom" << Content::OtherKey << true << Outcome::WriteRefused;
        QTest::newRow("truncated")
            << "wj_kvom" << Content::Truncated << true << Outcome::WriteRefused;
        QTest::newRow("NULL file")
            << "wj_kvom" << Content::NullFile << true << Outcome::WriteRefused;
        QTest::newRow("empty file")
            << "wj_kvom" << Content::EmptyFile << true << Outcome::WriteRefused;
        QTest::newRow("older file put back")
            << "wj_kvom" << Content::Older << true << Outcome::WriteRefused;
        QTest::newRow("signed as the installed version")
            << "wj_kvom" << Content::SameVersion << true << Outcome::WriteRefused;
        QTest::newRow("version raised after signing")
            << "wj_kvom" << Content::VersionChanged << true << Outcome::WriteRefused;
    }
    void steps() {
        QFETCH(QString, column);
        QFETCH(Content, content);
        QFETCH(bool, trusted);
        QFETCH(Outcome, outcome);
        fill(content);
        // An up.exe of an earlier release beside the programs.
        writeFile(dir() + "/up.exe", "old");
        ProgramDownload download(dir(), kInstalled);
        try {
            download.fetch(*m_conn, database(), column);
            QVERIFY(outcome != Outcome::FetchRefused);
        } catch (const common::Error&) {
            QCOMPARE(outcome, Outcome::FetchRefused);
            QVERIFY(privateFolders().isEmpty());
            // Shows that the text in the column name was not run: had the table been dropped, this
            // query would fail. Only NoRow starts with an empty table.
            QCOMPARE(m_conn->scalar({"select count(*) from sj", {}}).toInt(),
                     content == Content::NoRow ? 0 : 1);
            return;
        }
        // Once read, the old up.exe is gone whatever follows.
        QVERIFY(!QFileInfo::exists(download.upPath()));
        std::unique_ptr<InstallerFile> up;
        try {
            up = download.write(trusted ? std::optional(m_keys.publicKey) : std::nullopt);
            QCOMPARE(outcome, Outcome::Written);
        } catch (const common::Error&) {
            QCOMPARE(outcome, Outcome::WriteRefused);
            QVERIFY(privateFolders().isEmpty());
            return;
        }
        QVERIFY(up);
        const QFileInfo file(up->path());
        QCOMPARE(file.fileName(), QStringLiteral("up.exe"));
        QCOMPARE(QFileInfo(file.path()).canonicalFilePath(),
                 QFileInfo(dir() + "/" + privateFolders().value(0)).canonicalFilePath());
        QVERIFY(readAll(up->path()) == m_program);
        QVERIFY(file.isExecutable());
        struct stat st {};
        // lstat does not follow links, so a link in place of the folder would show its own mode.
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so 0700 also
        // means that none of those is set.
        QCOMPARE(::lstat(QFile::encodeName(file.path()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0700);
        QVERIFY(!QFileInfo::exists(download.upPath()));
        // The InstallerFile owns the private folder: destroying it deletes the folder, so a caller
        // must keep it for as long as up.exe is needed.
        up.reset();
        QVERIFY(privateFolders().isEmpty());
    }

    // An up.exe beside the programs that cannot be removed (here a folder
    // with a file in it) stops the download before anything is written.
    void oldUpExeStays() {
        fill(Content::Signed);
        QVERIFY(QDir().mkdir(dir() + "/up.exe"));
        writeFile(dir() + "/up.exe/inside", "x");
        ProgramDownload download(dir(), kInstalled);
        // The row and column are valid, so the folder in the way is the only cause left; the error
        // has to come from fetch(), before write() is ever called.
        QVERIFY_THROWS_EXCEPTION(common::Error,
                                 download.fetch(*m_conn, database(), QStringLiteral("wj_kvom")));
        QVERIFY(privateFolders().isEmpty());
    }

    // A null value picks the working default, so each row but the first changes a single setting.
    void connect_data() {
        QTest::addColumn<QString>("port");       // in use.ini; null: the test server's
        QTest::addColumn<QString>("database");   // null: the test's own
        QTest::addColumn<QByteArray>("option");  // a line added to osvika.cnf
        QTest::addColumn<Connected>("connected");
        QTest::newRow("connects") << QString() << QString() << QByteArray() << Connected::Yes;
        QTest::newRow("port not a number")
            << "33o6" << QString() << QByteArray() << Connected::NotAName;
        QTest::newRow("injection in the database name")
            << QString() << "pdl_mervane`; drop database pdl_dolq; --" << QByteArray()
            << Connected::NotAName;
        QTest::newRow("no such database")
            << QString() << "pdl_nowhere" << QByteArray() << Connected::ServerRefused;
        QTest::newRow("option file runs SQL")
            << QString() << QString() << QByteArray("init-command=create database pdl_planted")
            << Connected::SettingsRefused;
    }
    // The server of use.ini in the program folder, the credentials of its
    // option file, and nothing it may not give.
    void connect() {
        QFETCH(QString, port);
        QFETCH(QString, database);
        QFETCH(QByteArray, option);
        QFETCH(Connected, connected);
        // A copy, since a line may be appended to it; the option file of the test server itself
        // must stay as it is for the other tests.
        QVERIFY(QFile::copy(TestServer::optionFile(), dir() + "/osvika.cnf"));
        if (!option.isEmpty()) {
            QFile cnf(dir() + "/osvika.cnf");
            QVERIFY(cnf.open(QIODevice::Append));
            cnf.write(option + "\n");
        }
        {
            common::IniFile ini(dir() + "/use.ini");
            ini.writeString("servers", "ip", "127.0.0.1");
            ini.writeString("servers", "port",
                            port.isNull() ? QString::number(TestServer::port()) : port);
        }
        const QString name = database.isNull() ? this->database() : database;
        ProgramDownload download(dir(), kInstalled);
        // The test server listens on 127.0.0.1 only: use.ini names the one to use.
        const QString fallback = QStringLiteral("::1");
        std::unique_ptr<db::Connection> conn;
        Connected got = Connected::Yes;
        try {
            // common::Error is caught last, because ahead of the others it would take any
            // exception derived from it and the outcomes could not be told apart.
            conn = download.connect(name, fallback);
        } catch (const db::DbError&) {
            got = Connected::ServerRefused;
        } catch (const common::SettingsError& e) {
            QVERIFY(e.message().contains(dir() + "/osvika.cnf"));
            got = Connected::SettingsRefused;
        } catch (const common::Error&) {
            got = Connected::NotAName;
        }
        QCOMPARE(got, connected);
        if (conn) QCOMPARE(conn->scalar({"select database()", {}}).toString(), name);
        // Asked over the shared connection, not the one under test. pdl_dolq must exist and
        // pdl_planted must not, which makes 1: a dropped database would give 0, a planted one 2.
        QCOMPARE(m_conn
                     ->scalar({"select count(*) from information_schema.schemata where "
                               "schema_name in ('pdl_planted', 'pdl_dolq')",
                               {}})
                     .toInt(),
                 1);
    }

    // The key built into the program wins over update.pub beside it, which
    // anyone who may write the folder could replace.
    void trustedKey_data() {
        QTest::addColumn<QByteArray>("builtIn");
        QTest::addColumn<QByteArray>("file");      // null: no update.pub
        QTest::addColumn<QByteArray>("expected");  // null: no key
        const QByteArray a = tools::generateKeyPair().publicKey.toHex();
        const QByteArray b = tools::generateKeyPair().publicKey.toHex();
        QTest::newRow("built in only") << a << QByteArray() << a;
        QTest::newRow("update.pub only") << QByteArray() << b + "\n" << b;
        QTest::newRow("both: the built-in one") << a << b + "\n" << a;
        QTest::newRow("both, update.pub broken: the built-in one") << a << QByteArray("zz") << a;
        QTest::newRow("neither") << QByteArray() << QByteArray() << QByteArray();
        // Cut to 62 hex digits, 31 bytes: valid digits but too short to be accepted as a key.
        QTest::newRow("update.pub not a key") << QByteArray() << a.left(62) << QByteArray();
        QTest::newRow("upper-case hex") << QByteArray() << b.toUpper() << b;
    }
    void trustedKey() {
        QFETCH(QByteArray, builtIn);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        QFile::remove(dir() + "/update.pub");
        if (!file.isNull()) writeFile(dir() + "/update.pub", file);
        const std::optional<QByteArray> key = ProgramDownload::trustedPublicKey(builtIn, dir());
        QCOMPARE(key.has_value(), !expected.isNull());
        if (key) QCOMPARE(key->toHex(), expected);
    }
};

QTEST_GUILESS_MAIN(TestProgramDownload)
#include "tst_programdownload.moc"
