/*
 * Drives the client's main window through its real start, login, use and exit against a live test
 * database, with message boxes recorded and answered by a presenter instead of a person. A test
 * writes its settings and data first, then builds the form, puts a login driver in place and calls
 * FormCreate, which blocks while the login dialog is up. The checks then compare the outcome, the
 * exact message texts and what reached the database or the settings files. The tests share one set
 * of databases and one program folder, so a test that breaks something has to mend it before it
 * returns. Settings files and the stored version are put back to a working state before each test
 * and data row.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "client/dl.h"
#include "client/tsserv.h"
#include "common/Gbk.h"
#include "common/IniFile.h"
#include "common/InstanceLock.h"
#include "common/PlacementIni.h"
#include "common/Platform.h"
#include "common/SettingsPlace.h"
#include "common/UseIni.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using client::EarlyStart;
using client::StartupOutcome;
using client::Ttsserform;
using common::MessageAnswer;
using test::RecordingPresenter;
using test::TestServer;

// QTest::addColumn and QFETCH carry this enum through the data tables, which needs it registered
// as a meta type.
Q_DECLARE_METATYPE(StartupOutcome)

namespace {

// Compared character by character, spaces and line breaks included. The startup rows hold it with
// %1 and %2 unfilled, and runStartup puts in the host and port before comparing.
const QString kConnectFailed =
    QStringLiteral("连接服务器失败！\n服务器：%1  端口：%2\n\n请重新设置后运行！！");
// The leading line break is part of the expected text.
const QString kUpgrade = QStringLiteral("\n发现新版本。\n\n是否退出本系统进行升级！");

// Answers the login dialog once it is shown: logs in with the code and
// password, or abandons it when the code is empty.
class LoginDriver : public QObject {
public:
    // Has to exist before FormCreate is called: the dialog is modal, so the caller gets no turn
    // until it is closed. The timer fires inside the dialog's own event loop and answers from
    // there.
    LoginDriver(QString code, QString password)
        : m_code(std::move(code)), m_password(std::move(password)) {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(10);
    }
    // Stays false when no dialog came up, which is how the tests show that a start stopped before
    // the login.
    bool shown() const { return m_shown; }

private:
    void poll() {
        auto* form = qobject_cast<client::TdlForm*>(QApplication::activeModalWidget());
        // The dialog is not up yet, or another modal window is; the timer keeps running and looks
        // again at the next tick.
        if (!form) return;
        // Stopped before a button is pressed, so one driver answers one dialog and cannot be
        // entered again while the click is still being handled.
        m_timer.stop();
        m_shown = true;
        if (m_code.isEmpty()) {
            form->Button2Click();
            return;
        }
        // The fields are numbered against their order of use: Edit2 takes the code and Edit1 the
        // password.
        form->findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(m_code);
        form->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(m_password);
        form->Button1Click();
    }
    QTimer m_timer;
    QString m_code;
    QString m_password;
    bool m_shown = false;
};

// Gives a port number on which a connection is refused. listen is called without a port, so the
// system picks a free one.
quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();  // nothing listens once s is gone
}

}  // namespace

// Fixture for the whole run. initTestCase fills the databases and the program folder once; init
// runs before each test function and each data row. Only private slots are run as tests, so
// helpers that take arguments sit under plain private sections in between.
class TestTsserv : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Plays the folder of the programs: the database option file, use.ini and placement.ini are
    // all looked for here.
    QTemporaryDir m_dir;
    // A member, not a local, because the environment variable set from it must name an existing
    // folder for the whole run.
    QTemporaryDir m_runtime;

    // Writes to the path the client itself reads, so the program folder must have been set first.
    // It sets only the first server's ip and port; furtherServers adds the numbered entries
    // itself.
    void writeUseIni(const QString& host, const QString& port) {
        common::IniFile ini(Ttsserform::settingsPath());
        ini.writeString(QStringLiteral("servers"), QStringLiteral("ip"), host);
        ini.writeString(QStringLiteral("servers"), QStringLiteral("port"), port);
    }
    // Leaves sj with at most one row. The text "none" stops after the delete, a null QVariant
    // inserts SQL NULL, and 1601 inserts 1601. A failing QVERIFY here returns from this helper
    // only, not from the test that called it.
    void setVersion(const QVariant& version) {
        QVERIFY(TestServer::runSql(QStringLiteral("delete from sj;"), m_dbs->names().kvom));
        if (version.toString() == QLatin1String("none")) return;
        const QString v = version.isNull() ? QStringLiteral("NULL") : version.toString();
        QVERIFY(TestServer::runSql(QStringLiteral("insert into sj (bb_kvom) values (%1);").arg(v),
                                   m_dbs->names().kvom));
    }

    // Logs in, shows the window and lets its show step run; the list then
    // holds every record.
    static bool showLoggedIn(Ttsserform& form) {
        // Created before FormCreate so it is already polling when the dialog opens. The code and
        // password match the user that initTestCase inserts.
        LoginDriver driver(QStringLiteral("WJG"), QStringLiteral("wjg"));
        // Returned as false rather than checked here, so that the calling test fails in its own
        // QVERIFY and stops there.
        if (form.FormCreate() != StartupOutcome::Ready) return false;
        form.show();
        // Runs the event loop for a moment, since the show step does its work after show() has
        // returned.
        QTest::qWait(50);
        // This is a second open of the list, after the one made by the show step.
        // longOpensShowTheBusyCursor counts both, so an open added or removed here changes its
        // numbers.
        form.data().ctsb().setSql(QStringLiteral("select * from djmnl"));
        form.data().ctsb().open();
        return true;
    }

private slots:
    void initTestCase() {
        // The lock of these tests, apart from any client running on the machine.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QApplication::setApplicationName(QStringLiteral("Osvika"));
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("ts"));
        QVERIFY(m_dbs->ok());
        // Must come before init first writes use.ini, so that the file lands in m_dir.
        common::setProgramDirForTesting(m_dir.path());
        QVERIFY(QFile::copy(TestServer::optionFile(),
                            m_dir.filePath(QLatin1String(common::kDbOptionFileName))));
        // The two databases are filled over separate connections: users and the unit in dolq,
        // further rows in kvom. The user needs gzrynb 'y', because the login list is filtered on
        // it.
        db::Connection c(TestServer::settings(m_dbs->names().dolq));
        c.open();
        db::Statement(
            c, QStringLiteral("insert into yhm (xm, xmpy, mm, gzrynb, qx, ksmpy_1, ksm_1) "
                              "values ('王建国', 'WJG', 'wjg', 'y', 'gly', '肾病内科', '肾内科')"))
            .execute({});
        // The start reads this as the unit name, and the startup tests compare it with the form's
        // state.
        db::Statement(c, QStringLiteral("insert into dw (dw_1) values ('第一人民医院')"))
            .execute({});
        db::Statement(c, QStringLiteral("insert into ksm (ksmpy) values ('肾病内科')")).execute({});
        db::Connection k(TestServer::settings(m_dbs->names().kvom));
        k.open();
        db::Statement(
            k, QStringLiteral("insert into ccnb (ksmpy, xml) values ('肾病内科', '肾脏穿刺')"))
            .execute({});
    }
    // Removes what an earlier test may have left behind: further servers in use.ini, a saved
    // window place, a remembered login code. Then it writes settings that work and version 1600,
    // which raises no upgrade question.
    void init() {
        QFile::remove(Ttsserform::settingsPath());
        QFile::remove(common::PlacementIni::defaultPath());
        QFile::remove(client::TdlForm::iniPath());
        writeUseIni(QStringLiteral("127.0.0.1"), QString::number(TestServer::port()));
        setVersion(1600);
    }

    // Each row: what is wrong (SQL that breaks the set-up, and SQL that
    // mends it again), the version in sj, the upgrade answer and the login.
    void startup_data() {
        // The SQL runs with kvom as its database. Tables of the other database are written as
        // %dolq.name, and runStartup puts the real database name in.
        QTest::addColumn<QString>("breakSql");
        QTest::addColumn<QString>("mendSql");
        QTest::addColumn<QVariant>("version");  // "none": sj has no row
        QTest::addColumn<bool>("upgradeYes");
        QTest::addColumn<QString>("login");  // empty: abandon the dialog
        QTest::addColumn<StartupOutcome>("outcome");
        // The exact list of texts in the order shown; an empty list means the start has to be
        // silent.
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("loginShown");

        QTest::newRow("ready") << ""
                               << "" << QVariant(1600) << false << "WJG" << StartupOutcome::Ready
                               << QStringList{} << true;
        QTest::newRow("login abandoned") << ""
                                         << "" << QVariant(1600) << false << ""
                                         << StartupOutcome::LoginRefused << QStringList{} << true;
        // No row and a NULL version both count as nothing newer: the start goes on to the login
        // without a question or an error.
        QTest::newRow("sj without a row") << ""
                                          << "" << QVariant("none") << false << "WJG"
                                          << StartupOutcome::Ready << QStringList{} << true;
        QTest::newRow("NULL version")
            << ""
            << "" << QVariant() << false << "WJG" << StartupOutcome::Ready << QStringList{} << true;
        // One above 1600 is enough to raise the question. Answering No is no refusal: the login
        // follows and the start ends as Ready.
        QTest::newRow("newer version, No")
            << ""
            << "" << QVariant(1601) << false << "WJG" << StartupOutcome::Ready
            << QStringList{kUpgrade} << true;
        // Yes ends the start before the login, so loginShown is false even though a login is
        // supplied.
        QTest::newRow("newer version, Yes")
            << ""
            << "" << QVariant(1601) << true << "WJG" << StartupOutcome::UpgradeStarted
            << QStringList{kUpgrade} << false;
        // The four broken rows lack a table or column in one database or the other. Each must give
        // the same single connection message and stop before the login.
        QTest::newRow("table sj missing")
            << "rename table sj to sj_away;"
            << "rename table sj_away to sj;" << QVariant(1600) << false << "WJG"
            << StartupOutcome::Failed << QStringList{kConnectFailed} << false;
        QTest::newRow("column bb_kvom missing")
            << "alter table sj rename column bb_kvom to bb_away;"
            << "alter table sj rename column bb_away to bb_kvom;" << QVariant(1600) << false
            << "WJG" << StartupOutcome::Failed << QStringList{kConnectFailed} << false;
        QTest::newRow("table yhm missing")
            << "rename table %dolq.yhm to %dolq.yhm_away;"
            << "rename table %dolq.yhm_away to %dolq.yhm;" << QVariant(1600) << false << "WJG"
            << StartupOutcome::Failed << QStringList{kConnectFailed} << false;
        QTest::newRow("table dw missing")
            << "rename table %dolq.dw to %dolq.dw_away;"
            << "rename table %dolq.dw_away to %dolq.dw;" << QVariant(1600) << false << "WJG"
            << StartupOutcome::Failed << QStringList{kConnectFailed} << false;
    }
    void startup() { runStartup(false); }
    // The same with the connections and the first statements made on a
    // thread of their own before the window, as the program starts.
    void startupMadeEarly_data() { startup_data(); }
    // Qt Test finds a table by the test's name plus _data, so the second test needs a data
    // function of its own that forwards to the first.
    void startupMadeEarly() { runStartup(true); }

private:
    // Body of both startup tests. It sets the version, breaks the set-up, builds the form in one
    // of two ways, runs FormCreate and compares the outcome, the messages, the login and any
    // program started. With early set, the form takes over an EarlyStart that already has its
    // connections under way.
    void runStartup(bool early) {
        QFETCH(QString, breakSql);
        QFETCH(QString, mendSql);
        QFETCH(QVariant, version);
        QFETCH(bool, upgradeYes);
        QFETCH(QString, login);
        QFETCH(StartupOutcome, outcome);
        QFETCH(QStringList, messages);
        QFETCH(bool, loginShown);
        // Comes before the breaking SQL, because that may rename sj or its column, and the insert
        // needs both.
        setVersion(version);
        const QString dolq = m_dbs->names().dolq;
        if (!breakSql.isEmpty())
            QVERIFY(
                TestServer::runSql(QString(breakSql).replace("%dolq", dolq), m_dbs->names().kvom));
        // A failed QCOMPARE returns from the function at once. The guard mends the tables on that
        // way out too; otherwise the renamed table would fail the rows that follow.
        auto mend = qScopeGuard([&] {
            if (!mendSql.isEmpty())
                TestServer::runSql(QString(mendSql).replace("%dolq", dolq), m_dbs->names().kvom);
        });

        RecordingPresenter rec;
        // Queued before the form runs, as the question comes up inside FormCreate. With nothing
        // queued the question does not count as Yes, which the "newer version, No" row relies on.
        if (upgradeYes) rec.answer(MessageAnswer::Yes);
        auto made = early ? std::make_unique<Ttsserform>(
                                Ttsserform::BuildAfterLogin{},
                                std::make_unique<EarlyStart>(m_dir.path(), m_dbs->names()))
                          : std::make_unique<Ttsserform>(m_dbs->names());
        Ttsserform& form = *made;
        // Made before the window: read by then.
        if (early && breakSql.isEmpty())
            QCOMPARE(form.state().unitName, QStringLiteral("第一人民医院"));
        QStringList started;
        // Replaces the launching of a program: the path and arguments are only noted, and true
        // reports a successful start, so the outcome can be UpgradeStarted without an updater
        // being run.
        form.setProgramStarter([&](const QString& path, const QString& args) {
            started << path << args;
            return true;
        });
        LoginDriver driver(login, QStringLiteral("wjg"));
        QCOMPARE(form.FormCreate(), outcome);

        QStringList texts;
        for (const auto& m : rec.shown()) texts << m.text;
        for (QString& m : messages)
            if (m == kConnectFailed)
                m = kConnectFailed.arg(QStringLiteral("127.0.0.1"),
                                       QString::number(TestServer::port()));
        QCOMPARE(texts, messages);
        QCOMPARE(driver.shown(), loginShown);
        if (outcome == StartupOutcome::UpgradeStarted) {
            // Each launch adds two entries, path then arguments, so a list of exactly two also
            // proves that the updater was started once.
            QCOMPARE(started, (QStringList{m_dir.path() + QStringLiteral("/update"),
                                           QStringLiteral("wj_kvom mervane mervane")}));
            QCOMPARE(rec.shown()[0].title, QStringLiteral("请选择"));
            QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Question);
        } else {
            // No other outcome may launch a program, not even when a newer version was found and
            // the answer was No.
            QVERIFY(started.isEmpty());
        }
        if (outcome == StartupOutcome::Failed) {
            QCOMPARE(rec.shown()[0].title, QStringLiteral("严重错误"));
            QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Error);
        }
        if (outcome == StartupOutcome::Ready) {
            QCOMPARE(form.state().userName, QStringLiteral("王建国"));
            QCOMPARE(form.state().unitName, QStringLiteral("第一人民医院"));
            // only active staff can log in
            QCOMPARE(form.data().cyhm().query().sql,
                     QStringLiteral("select * from yhm where  (gzrynb='y')"));
        }
    }

private slots:
    // A package install reads the site default and the user's folder, not
    // the folder of the programs, and leaves upgrades to the package manager.
    void packageInstall() {
        QTemporaryDir site;
        QTemporaryDir config;
        // The marker's mere presence turns the folder into a package install; it is created empty
        // just below.
        const QString marker = m_dir.filePath(QLatin1String(common::kPackageMarkerFileName));
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // A marker left in m_dir would make the tests after this one run as a package install too,
        // and a kept site folder or XDG_CONFIG_HOME would point at directories deleted when this
        // test ends.
        auto restore = qScopeGuard([&] {
            QFile::remove(marker);
            common::setSiteSettingsDirForTesting({});
            qputenv("XDG_CONFIG_HOME", oldConfig);
        });
        QFile m(marker);
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.close();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        common::setSiteSettingsDirForTesting(site.path());
        // Beside the programs: a server where nothing listens.
        common::IniFile beside(m_dir.filePath(QStringLiteral("use.ini")));
        // This is the file init wrote, now with a dead port. If the client read it the start would
        // fail, so the Ready outcome below proves that the site's settings were used.
        beside.writeString(QStringLiteral("servers"), QStringLiteral("port"),
                           QString::number(closedPort()));
        common::IniFile siteIni(site.filePath(QStringLiteral("use.ini")));
        siteIni.writeString(QStringLiteral("servers"), QStringLiteral("ip"),
                            QStringLiteral("127.0.0.1"));
        siteIni.writeString(QStringLiteral("servers"), QStringLiteral("port"),
                            QString::number(TestServer::port()));
        QVERIFY(QFile::copy(TestServer::optionFile(),
                            site.filePath(QLatin1String(common::kDbOptionFileName))));
        // The same version makes the "newer version" rows ask. Here it must pass without a
        // message.
        setVersion(1601);
        RecordingPresenter rec;
        Ttsserform form(m_dbs->names());
        LoginDriver driver(QStringLiteral("WJG"), QStringLiteral("wjg"));
        QCOMPARE(form.FormCreate(), StartupOutcome::Ready);
        QVERIFY(rec.shown().isEmpty());  // no upgrade question
        QVERIFY(driver.shown());
        // The login's code is remembered in the user's folder.
        QCOMPARE(common::IniFile(config.filePath(QStringLiteral("osvika/yh.ini")))
                     .readString(QStringLiteral("当前用户"), QStringLiteral("jbyhm")),
                 QStringLiteral("WJG"));
    }

    void badServerSettings_data() {
        QTest::addColumn<bool>("writeIni");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("port not a number") << true << "127.0.0.1"
                                           << "abc";
        QTest::newRow("port out of range") << true << "127.0.0.1"
                                           << "70000";
        // The port is chosen while the table is built, so the row holds a plain number by the time
        // the test uses it.
        QTest::newRow("nothing listens") << true << "127.0.0.1" << QString::number(closedPort());
        // The empty port is a mark, not a setting: runBadServerSettings replaces it with the real
        // port and asks for a database that does not exist.
        QTest::newRow("database missing") << true << "127.0.0.1"
                                          << "";
    }
    void badServerSettings() { runBadServerSettings(false); }
    void badServerSettingsMadeEarly_data() { badServerSettings_data(); }
    void badServerSettingsMadeEarly() { runBadServerSettings(true); }

private:
    // Body of both bad-settings tests. Each row has to end in Failed with one message that names
    // the host and port, before any login is offered.
    void runBadServerSettings(bool early) {
        QFETCH(bool, writeIni);
        QFETCH(QString, host);
        QFETCH(QString, port);
        RecordingPresenter rec;
        db::DatabaseNames names = m_dbs->names();
        // Only the jb name is spoilt, so the server itself answers and the missing database alone
        // makes the start fail. The port is replaced here as well, because the expected message is
        // built from it.
        if (port.isEmpty()) {
            names.jb = QStringLiteral("ts_no_such_db");
            port = QString::number(TestServer::port());
        }
        if (writeIni) writeUseIni(host, port);
        auto made =
            early ? std::make_unique<Ttsserform>(Ttsserform::BuildAfterLogin{},
                                                 std::make_unique<EarlyStart>(m_dir.path(), names))
                  : std::make_unique<Ttsserform>(names);
        Ttsserform& form = *made;
        LoginDriver driver(QStringLiteral("WJG"), QStringLiteral("wjg"));
        QCOMPARE(form.FormCreate(), StartupOutcome::Failed);
        // One message for the whole start, although the client has several connections that could
        // each fail.
        QCOMPARE(rec.shown().size(), 1);
        // The address and port tried are named.
        QCOMPARE(rec.shown()[0].text, kConnectFailed.arg(host, port));
        QVERIFY(!driver.shown());
    }

private slots:

    // use.ini's further servers: the first server refuses, the next one in
    // ip2/port2 takes over for all three connections; a further server whose
    // port is no number fails the start with a message naming its entry.
    void furtherServers_data() {
        QTest::addColumn<int>("bad");  // the entry whose port is "abc"; 0: none
        QTest::newRow("second takes over") << 0;
        QTest::newRow("second's port not a number") << 2;
        QTest::newRow("fifth's port not a number") << 5;
    }
    void furtherServers() {
        QFETCH(int, bad);
        RecordingPresenter rec;
        // The first server has a valid port where nothing listens, so the start has to move on to
        // the numbered entries.
        writeUseIni(QStringLiteral("127.0.0.1"), QString::number(closedPort()));
        common::IniFile ini(Ttsserform::settingsPath());
        // Entries run from 2 up to the bad one. With bad 0 the loop writes only a good port2; with
        // 2, port2 is "abc"; with 5, ports 2 to 4 are good and port5 is "abc". That last start
        // must still fail, so a working earlier server does not hide a later bad entry.
        for (int n = 2; n <= std::max(bad, 2); ++n) {
            ini.writeString(QStringLiteral("servers"), QStringLiteral("ip%1").arg(n),
                            QStringLiteral("127.0.0.1"));
            ini.writeString(QStringLiteral("servers"), QStringLiteral("port%1").arg(n),
                            n == bad ? QStringLiteral("abc") : QString::number(TestServer::port()));
        }
        Ttsserform form(m_dbs->names());
        LoginDriver driver(QStringLiteral("WJG"), QStringLiteral("wjg"));
        QCOMPARE(form.FormCreate(), bad == 0 ? StartupOutcome::Ready : StartupOutcome::Failed);
        if (bad != 0) {
            QCOMPARE(rec.shown().size(), 1);
            // The message gives the entry by its key, port5=abc for the fifth, so the user can
            // find the line in use.ini.
            QCOMPARE(
                rec.shown()[0].text,
                QStringLiteral("use.ini 中 [servers] 的 port%1=abc（服务器 127.0.0.1）不是端口号！"
                               "\n\n请重新设置后运行！！")
                    .arg(bad));
            QCOMPARE(rec.shown()[0].title, QStringLiteral("严重错误"));
            return;
        }
        // Each of the three connections must have moved to the second server; a start with one of
        // them elsewhere would not do.
        for (db::Connection* c : {&form.data().tx(), &form.data().jb(), &form.data().djml()})
            QCOMPARE(c->currentServer().port, TestServer::port());
    }

    // The client refuses to connect (so also to offer an upgrade) when others
    // could change the files beside it, and names the file.
    void unsafeProgramFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("foreign");  // owned by nobody; else writable by the group
        QTest::newRow("foreign-owned osvika.cnf") << QString(common::kDbOptionFileName) << true;
        QTest::newRow("group-writable use.ini") << "use.ini" << false;
    }
    void unsafeProgramFiles() {
        QFETCH(QString, file);
        QFETCH(bool, foreign);
        const QString path = m_dir.filePath(file);
        const QByteArray name = QFile::encodeName(path);
        // Keeps the owner and mode so that both can be put back after the start.
        struct stat before {};
        QVERIFY(::stat(name.constData(), &before) == 0);
        if (foreign) {
            // Only root may give a file to another user, so elsewhere the row is skipped rather
            // than failed.
            if (::getuid() != 0) QSKIP("making a file of another user needs root");
            QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
        } else {
            // Adds the group's write bit to the mode the file already has, so that bit is the only
            // difference from a file the client accepts.
            QVERIFY(::chmod(name.constData(), before.st_mode | S_IWGRP) == 0);
        }
        RecordingPresenter rec;
        Ttsserform form(m_dbs->names());
        LoginDriver driver(QStringLiteral("WJG"), QStringLiteral("wjg"));
        // Held in a variable instead of being compared here: a failed QCOMPARE would return before
        // the file is put back, and later tests would then be refused as well.
        const StartupOutcome outcome = form.FormCreate();
        QVERIFY(::chown(name.constData(), before.st_uid, before.st_gid) == 0);
        // st_mode also holds the file type, and the mask keeps just the permission bits: 0100644
        // becomes 0644.
        QVERIFY(::chmod(name.constData(), before.st_mode & 07777) == 0);
        QCOMPARE(outcome, StartupOutcome::Failed);
        QCOMPARE(rec.shown().size(), 1);
        // The path must be the whole first line of the message, which the line break after it
        // checks.
        QVERIFY2(rec.shown()[0].text.startsWith(path + u'\n'), qPrintable(rec.shown()[0].text));
        QCOMPARE(rec.shown()[0].title, QStringLiteral("严重错误"));
        // The refusal has to come before the connection is opened, not after.
        QVERIFY(!form.data().tx().isOpen());
    }

    // The program's own start asks for the login before it builds the
    // window's controls: none exist while the dialog is up, a refused or
    // abandoned login builds none, and a window that let the user in is
    // whole before it is shown.
    void loginComesBeforeTheWindowIsBuilt_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<StartupOutcome>("outcome");
        QTest::newRow("let in") << "WJG" << StartupOutcome::Ready;
        QTest::newRow("abandoned") << "" << StartupOutcome::LoginRefused;
    }
    void loginComesBeforeTheWindowIsBuilt() {
        QFETCH(QString, login);
        QFETCH(StartupOutcome, outcome);
        writeUseIni(QStringLiteral("127.0.0.1"), QString::number(TestServer::port()));
        RecordingPresenter rec;
        // The tag argument selects the order the program itself uses. The plain constructor used
        // by most tests here takes only the database names.
        Ttsserform form(Ttsserform::BuildAfterLogin{}, m_dbs->names());
        QVERIFY(!form.findChild<QPushButton*>());
        // Stays at -1 if the probe does not catch the dialog, and the comparison with 0 then fails
        // instead of passing by accident.
        int gridsDuringLogin = -1;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            if (!qobject_cast<client::TdlForm*>(QApplication::activeModalWidget())) return;
            probe.stop();
            gridsDuringLogin = int(form.findChildren<widgets::DataGrid*>().size());
        });
        // Started before the login driver and with a shorter interval, 1 ms against 10, so that it
        // counts the grids while the dialog is still open.
        probe.start(1);
        LoginDriver driver(login, QStringLiteral("wjg"));
        QCOMPARE(form.FormCreate(), outcome);
        QVERIFY(driver.shown());
        QCOMPARE(gridsDuringLogin, 0);
        const bool built = outcome == StartupOutcome::Ready;
        QCOMPARE(form.grid() != nullptr, built);
        QCOMPARE(form.findChildren<widgets::DataGrid*>().size(), built ? 1 : 0);
        // The ten are the command buttons whose names commandHintsNameTheirKeys goes through;
        // change both together.
        QCOMPARE(form.commandButtons().size(), built ? size_t(10) : size_t(0));
        if (!built) return;
        QCOMPARE(form.grid()->objectName(), QStringLiteral("DBGridEh1"));
        QVERIFY(form.button(QStringLiteral("btn2")));
    }

    void defaultsWithoutUseIni() {
        QFile::remove(Ttsserform::settingsPath());
        RecordingPresenter rec;
        Ttsserform form(m_dbs->names());
        LoginDriver driver(QStringLiteral("WJG"), QStringLiteral("wjg"));
        // The outcome is left unchecked, since it depends on whether something on the machine
        // listens at the default port. The driver is there in case the start does get as far as
        // the login.
        form.FormCreate();
        QCOMPARE(form.data().tx().settings().host, QStringLiteral("localhost"));
        QCOMPARE(form.data().tx().settings().port, quint16(3306));
        QVERIFY(!QFile::exists(Ttsserform::settingsPath()));  // reading creates nothing
    }

    void exitQuestion() {
        RecordingPresenter rec;
        Ttsserform form(m_dbs->names());
        QVERIFY(showLoggedIn(form));
        db::DataSet& list = form.data().ctsb();
        QSignalSpy closed(&form, &Ttsserform::closed);

        // No: everything stays as it was.
        rec.clear();
        QVERIFY(!form.close());
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, Ttsserform::kExitQuestion);
        QCOMPARE(rec.shown()[0].title, QStringLiteral("提  示"));
        // A real close comes only after a fade, so the checks wait instead of looking at once.
        QTest::qWait(700);
        QVERIFY(form.isVisible());
        QVERIFY(list.isActive());
        QCOMPARE(closed.size(), 0);

        // Yes: fades out, then the list is closed.
        rec.answer(MessageAnswer::Yes);
        // The result is not used: after Yes the window is still visible while it fades, and the
        // closed signal marks the actual end.
        form.close();
        QVERIFY(form.isVisible());  // still fading
        QVERIFY(closed.wait(2000));
        QVERIFY(!form.isVisible());
        QVERIFY(!list.isActive());
    }

    // A row still in edit is posted after Yes; a post that fails keeps the
    // window open with the typed values.
    void exitPostsPendingEdit() {
        // One known row, so that the edit below falls on id 7 and the final select can find it.
        QVERIFY(TestServer::runSql(
            QStringLiteral("delete from djmnl; insert into djmnl (id, hzxm) values (7, 'a');"),
            m_dbs->names().kvom));
        RecordingPresenter rec;
        Ttsserform form(m_dbs->names());
        QVERIFY(showLoggedIn(form));
        db::DataSet& list = form.data().ctsb();
        QSignalSpy closed(&form, &Ttsserform::closed);

        // Setting a value puts the row into edit without posting it. At 200 characters the server
        // refuses it when the exit tries to post.
        list.setValue(QStringLiteral("hzxm"), QString(200, u'x'));  // longer than the column
        rec.clear();
        rec.answer(MessageAnswer::Yes);
        form.close();
        // First the exit question, then the error from the failed post, hence index 1 below.
        QCOMPARE(rec.shown().size(), 2);
        QCOMPARE(rec.shown()[1].title, QStringLiteral("Osvika"));  // the general error display
        QTest::qWait(700);
        QVERIFY(form.isVisible());
        QCOMPARE(closed.size(), 0);
        // The row must still be in edit with the typed text, so that the user can shorten it and
        // try again.
        QVERIFY(list.isEditing());
        QCOMPARE(list.text(QStringLiteral("hzxm")), QString(200, u'x'));

        list.setValue(QStringLiteral("hzxm"), QStringLiteral("张三"));
        // Each exit asks anew, so a second Yes has to be queued for the second close.
        rec.answer(MessageAnswer::Yes);
        form.close();
        QVERIFY(closed.wait(2000));
        // Reads over a connection of its own to see what reached the table rather than what the
        // form's data set holds. The column's bytes are GBK and are decoded before comparing.
        db::Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        db::Statement st(c, QStringLiteral("select hzxm from djmnl where id = 7"));
        st.execute({});
        QVERIFY(st.fetch());
        QCOMPARE(common::fromGbk(st.bytes(0)), QStringLiteral("张三"));
    }

    // The show step and the views reopen the list under the busy cursor,
    // which is gone again afterwards.
    void longOpensShowTheBusyCursor() {
        QVERIFY(TestServer::runSql(QStringLiteral("delete from djmnl;"), m_dbs->names().kvom));
        RecordingPresenter rec;
        Ttsserform form(m_dbs->names());
        QList<int> shapes;
        // Samples the cursor at the moment the list has opened, while the code that opened it is
        // still running; -1 stands for no override cursor.
        connect(&form.data().ctsb(), &db::DataSet::afterOpen, this, [&shapes] {
            const QCursor* c = QApplication::overrideCursor();
            shapes << (c ? int(c->shape()) : -1);
        });
        QVERIFY(showLoggedIn(form));  // the show step, then a plain reopen
        QCOMPARE(shapes.size(), 2);
        QCOMPARE(shapes[0], int(Qt::WaitCursor));
        QCOMPARE(shapes[1], -1);
        // Triggering either action reopens the list before trigger() returns, so the last shape
        // belongs to it and the cursor must already be back. Two opens from showLoggedIn and one
        // per view make the four counted at the end.
        for (const char* view : {"N51", "N1"}) {
            form.findChild<QAction*>(QLatin1String(view))->trigger();
            QCOMPARE(shapes.back(), int(Qt::WaitCursor));
            QVERIFY(!QApplication::overrideCursor());
        }
        QCOMPARE(shapes.size(), 4);
    }

    // Each command button's hint ends in the key that runs it, no two share
    // one, and the key the hint of 添  加 shows adds a record, while the
    // main window itself is active.
    void commandHintsNameTheirKeys() {
        // An empty table lets the record counts below start from 0.
        QVERIFY(TestServer::runSql(QStringLiteral("delete from djmnl;"), m_dbs->names().kvom));
        RecordingPresenter rec;
        Ttsserform form(m_dbs->names());
        QVERIFY(showLoggedIn(form));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Matches a hint that is nothing but the key, or one that ends in the key in brackets.
        // From a hint like "text (Alt+A)" it captures "Alt+A" without the brackets.
        const QRegularExpression shown(QStringLiteral("(?:^|\\()(Alt\\+[A-Z])\\)?$"));
        QMap<QString, QString> keys;
        for (const char* name : {"BitBtn1", "btn1", "btn8", "btn7", "btn6", "btn5", "btn4", "btn3",
                                 "BitBtn2", "btn2"}) {
            const QString tip = form.button(QLatin1String(name))->toolTip();
            const QRegularExpressionMatch m = shown.match(tip);
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("%1: %2").arg(name, tip)));
            // Checked before the insert, so the button's own key is not yet in the map and a hit
            // means another button has it.
            QVERIFY2(!keys.values().contains(m.captured(1)), qPrintable(tip));
            keys.insert(QLatin1String(name), m.captured(1));
        }
        QCOMPARE(form.button(QStringLiteral("BitBtn1"))->toolTip(),
                 QStringLiteral("添加新患者 (%1)").arg(keys["BitBtn1"]));
        db::Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        // Counts over a separate connection, so only records that reached the database count. It
        // gives -1 when no row comes back, which matches neither expected count.
        const auto records = [&c] {
            db::Statement st(c, QStringLiteral("select count(*) from djmnl"));
            st.execute({});
            return st.fetch() ? st.intValue(0) : -1;
        };
        // A tool window of the main window (the patient picker) active:
        // the key is not the main window's.
        {
            QWidget tool(&form, Qt::Tool);
            tool.resize(100, 100);
            tool.show();
            QVERIFY(QTest::qWaitForWindowExposed(&tool));
            // Made active by hand, because the shortcut depends on which window is active; the
            // next check makes sure that it took effect.
            QApplication::setActiveWindow(&tool);
            QCOMPARE(QApplication::activeWindow(), &tool);
            QTest::keySequence(&tool, QKeySequence(keys["BitBtn1"]));
            QCOMPARE(records(), 0);
        }
        // The tool window is destroyed at the end of the block above, so the main window has to
        // become active again before the same key can work.
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keySequence(&form, QKeySequence(keys["BitBtn1"]));
        QCOMPARE(records(), 1);
    }

    // After Yes the window fades out and takes no input: a click or a key
    // on a command does nothing.
    void noInputWhileFading() {
        QVERIFY(TestServer::runSql(QStringLiteral("delete from djmnl;"), m_dbs->names().kvom));
        RecordingPresenter rec;
        Ttsserform form(m_dbs->names());
        QVERIFY(showLoggedIn(form));
        QSignalSpy closed(&form, &Ttsserform::closed);
        QPushButton* add = form.button(QStringLiteral("BitBtn1"));
        rec.answer(MessageAnswer::Yes);
        form.close();
        QVERIFY(form.isVisible());
        // Three ways to press the button, sent while the window is still visible: mouse, space and
        // return.
        QTest::mouseClick(add, Qt::LeftButton);
        add->setFocus();
        QTest::keyClick(add, Qt::Key_Space);
        QTest::keyClick(add, Qt::Key_Return);
        QVERIFY(closed.wait(2000));
        QStringList texts;
        for (const auto& m : rec.shown()) texts << m.text;
        // The exit question must be the only message, so the presses brought up neither a further
        // question nor an error. The count below then shows that no record was added.
        QVERIFY2(texts == QStringList{Ttsserform::kExitQuestion}, qPrintable(texts.join(u'|')));
        db::Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        db::Statement st(c, QStringLiteral("select count(*) from djmnl"));
        st.execute({});
        QVERIFY(st.fetch());
        QCOMPARE(st.intValue(0), 0);
    }

    // The window's place is written to a file of its own at the exit;
    // use.ini, which the three programs share, keeps only its own sections
    // and the server's keys as they were.
    void placementSavedAtExit() {
        RecordingPresenter rec;
        Ttsserform form(m_dbs->names());
        QVERIFY(showLoggedIn(form));
        // Set after the window is shown and before the exit, so the values read back can only come
        // from saving at the close.
        form.setGeometry(30, 40, 700, 500);
        QSignalSpy closed(&form, &Ttsserform::closed);
        rec.answer(MessageAnswer::Yes);
        form.close();
        QVERIFY(closed.wait(2000));
        const common::IniFile place(common::programDir() + QStringLiteral("/placement.ini"));
        const QString s = QStringLiteral("tsserform");
        QCOMPARE(place.readString(s, "left"), QStringLiteral("30"));
        QCOMPARE(place.readString(s, "top"), QStringLiteral("40"));
        QCOMPARE(place.readString(s, "width"), QStringLiteral("700"));
        QCOMPARE(place.readString(s, "height"), QStringLiteral("500"));
        QCOMPARE(place.readString(s, "maximized"), QStringLiteral("0"));
        const common::IniFile ini(Ttsserform::settingsPath());
        QCOMPARE(ini.readString("servers", "ip"), QStringLiteral("127.0.0.1"));
        QCOMPARE(ini.readString("servers", "port"), QString::number(TestServer::port()));
        // Searches the raw bytes in lower case, so the section is found however its name is
        // capitalised.
        QFile use(Ttsserform::settingsPath());
        QVERIFY(use.open(QIODevice::ReadOnly));
        QVERIFY2(!use.readAll().toLower().contains("[tsserform]"),
                 "the window's place went into use.ini");
    }

    // A lock file that cannot be opened safely is reported as that, not as
    // another copy running.
    void lockFailureIsNotAnotherCopy() {
        QTemporaryDir tmp;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // Without this variable the lock goes to a folder named after the user id under TMPDIR,
        // for example osvika-1000 for user 1000. The test makes that folder first, with the wrong
        // permissions.
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        // secondCopyIsRefused takes a lock as well and needs the runtime folder back; the
        // temporary folder is gone by then.
        auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", runtime);
            qunsetenv("TMPDIR");
        });
        const QString dir = tmp.filePath(QStringLiteral("osvika-%1").arg(::getuid()));
        QVERIFY(QDir().mkdir(dir));
        // Set with chmod because the mode given by mkdir is cut down by the process's umask.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);  // open to everyone
        RecordingPresenter rec;
        common::InstanceLock lock(QStringLiteral("Osvika"));
        QVERIFY(!client::takeInstanceLock(lock));
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY2(rec.shown()[0].text.startsWith(QStringLiteral("不能建立单实例锁！\n\n")),
                 qPrintable(rec.shown()[0].text));
        // The folder at fault must be named, so that the user knows what to change.
        QVERIFY(rec.shown()[0].text.contains(dir));
        QCOMPARE(rec.shown()[0].title, QStringLiteral("严重错误"));
        QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Error);
    }

    void secondCopyIsRefused() {
        RecordingPresenter rec;
        common::InstanceLock first(QStringLiteral("Osvika"));
        QVERIFY(client::takeInstanceLock(first));
        QVERIFY(rec.shown().isEmpty());
        // A second object with the same name conflicts even within one process, so the test needs
        // no second program.
        common::InstanceLock second(QStringLiteral("Osvika"));
        QVERIFY(!client::takeInstanceLock(second));
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, QStringLiteral("“Osvika”已运行。\n\n不能重复启动！"));
        QCOMPARE(rec.shown()[0].title, QStringLiteral("系统信息"));
        QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Warning);
        // The refused attempt must leave the first holder's lock in place.
        QVERIFY(first.isLocked());
        first.unlock();
        // The object refused before can take the lock once it is free, so a refusal is not
        // remembered.
        QVERIFY(client::takeInstanceLock(second));
    }
};

// Supplies main with an application object and runs the private slots. The class is declared in a
// .cpp file, so the moc output has to be included after it.
QTEST_MAIN(TestTsserv)
#include "tst_tsserv.moc"
