#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "common/IniFile.h"
#include "common/Platform.h"
#include "db/Connection.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "tools/publish/Publish.h"
#include "update/updatea.h"

using namespace osvika;
using test::RecordingPresenter;
using test::TestServer;
using update::TForm1;

namespace {
const QString kConnectFailed = QStringLiteral("连接服务器失败！\n\n请重新设置后运行！！");
const QString kParamError = QStringLiteral("运行参数错误，升级失败！\n\n请重新设置后运行！！");
const QString kSevere = QStringLiteral("严重错误");
const QString kDownloadFailed = QStringLiteral("升级严重错误");

// What sj holds for a case.
enum class Content { Signed, Unsigned, OtherKey, Truncated, NullFile, EmptyFile, NoRow };
}  // namespace
Q_DECLARE_METATYPE(Content)

class TestUpdate : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<QTemporaryDir> m_dir;
    tools::KeyPair m_keys;
    const QByteArray m_program =
        QByteArray("#!/bin/sh\n# new client\n") + QByteArray(3 * 1024 * 1024 + 17, 'x');

    QString dir() const { return m_dir->path(); }
    void writeUseIni(const QString& port) {
        QFile::remove(dir() + "/use.ini");
        common::IniFile ini(dir() + "/use.ini");
        ini.writeString("servers", "ip", "127.0.0.1");
        if (!port.isNull()) ini.writeString("servers", "port", port);
    }
    void fill(const QString& database, Content content) {
        db::Connection c(TestServer::settings(database));
        c.open();
        db::Statement(c, "delete from sj").execute({});
        if (content == Content::NoRow) return;
        QByteArray file = m_program;
        QByteArray sig = tools::signDetached(m_program, m_keys.secretKey);
        switch (content) {
            case Content::Unsigned:
                sig.clear();
                break;
            case Content::OtherKey:
                sig = tools::signDetached(m_program, tools::generateKeyPair().secretKey);
                break;
            case Content::Truncated:
                file.chop(1);
                break;
            case Content::NullFile:
                file = QByteArray();
                break;
            case Content::EmptyFile:
                file = QByteArray("");
                sig = tools::signDetached(file, m_keys.secretKey);
                break;
            default:
                break;
        }
        db::Statement ins(c, "insert into sj (wj_kvom, wj_kvom_sig) values (:f, :s)");
        ins.execute({{"f", file.isNull() ? QVariant() : QVariant(file)},
                     {"s", sig.isEmpty() ? QVariant() : QVariant(sig)}});
    }

    // Opening up.exe or the client only records the path.
    static void recordOpens(TForm1& form, QStringList& opened) {
        form.setOpener([&opened](const QString& p) {
            opened << p;
            return true;
        });
    }
    // Shows the window and waits until its download step has ended.
    static bool runDownload(TForm1& form) {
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
    void cleanupTestCase() { TestServer::runSql("drop table if exists dolq.sj;"); }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        common::setProgramDirForTesting(dir());
        QVERIFY(QFile::copy(TestServer::optionFile(), dir() + "/osvika.cnf"));
        QString error;
        QVERIFY2(tools::writeKeyPair(m_keys, dir(), &error), qPrintable(error));
        QFile::remove(dir() + "/update.key");  // only the public half lives beside the programs
        writeUseIni(QString::number(TestServer::port()));
    }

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
        QTest::newRow("no such column") << QStringList{"wj_nope", "mervane", db} << Content::Signed
                                        << true << kConnectFailed << kDownloadFailed << false;
        QTest::newRow("injection in argument 1")
            << QStringList{"wj_kvom` from sj; drop table sj; -- ", "mervane", db} << Content::Signed
            << true << kConnectFailed << kDownloadFailed << false;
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
    }
    void run() {
        QFETCH(QStringList, args);
        QFETCH(Content, content);
        QFETCH(bool, connects);
        QFETCH(QString, message);
        QFETCH(QString, title);
        QFETCH(bool, downloads);
        fill(args.size() > 2 ? m_dbs->updateDatabase() : QStringLiteral("dolq"), content);
        // An earlier up.exe is never left to be started by mistake.
        QFile old(dir() + "/up.exe");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        RecordingPresenter rec;
        QStringList opened;
        TForm1 form(args);
        recordOpens(form, opened);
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
            QVERIFY(opened.isEmpty());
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
        QTest::newRow("port not a number") << "33o6" << true << kSevere;
        QTest::newRow("no trusted key")
            << QString::number(TestServer::port()) << false << kDownloadFailed;
    }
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
        QVERIFY(opened.isEmpty());
        QVERIFY(!QFile::exists(dir() + "/up.exe"));
    }

    void upExeCannotBeReplaced() {
        fill(m_dbs->updateDatabase(), Content::Signed);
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

    // The real thing: up.exe is a script that leaves a marker, and the
    // program of argument 2 another one, started when the window closes.
    void endToEnd() {
        const QString marker = dir() + "/up.ran";
        const QString restarted = dir() + "/client.ran";
        const QByteArray script = "#!/bin/sh\necho up > '" + marker.toUtf8() + "'\n";
        {
            db::Connection c(TestServer::settings(m_dbs->updateDatabase()));
            c.open();
            db::Statement(c, "delete from sj").execute({});
            tools::publishProgram(c, m_dbs->updateDatabase(), "wj_kvom", script, m_keys.secretKey);
        }
        QFile client(dir() + "/client.sh");
        QVERIFY(client.open(QIODevice::WriteOnly));
        client.write("#!/bin/sh\necho client > '" + restarted.toUtf8() + "'\n");
        client.close();
        client.setPermissions(client.permissions() | QFile::ExeOwner);

        RecordingPresenter rec;
        TForm1 form({"wj_kvom", "client.sh", m_dbs->updateDatabase()});
        QVERIFY(form.FormCreate());
        QVERIFY(runDownload(form));
        QVERIFY(rec.shown().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
        QVERIFY(!QFile::exists(restarted));
        form.close();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(restarted), 5000);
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
        QVERIFY(rec.shown().isEmpty());
    }
};

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
