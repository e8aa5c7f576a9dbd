/*
 * Runs the connection layer against a live test server and checks ports and addresses, option
 * files, character set, error codes, timeouts, reconnecting, failover and pooling. Qt Test calls
 * the slots in the order they are declared, and a slot with a matching _data slot once for each of
 * its rows. The tests share the server, the test databases and the process-wide pool of idle
 * connections, so a session closed in one test can be handed out in a later one; the tests that
 * count pooled handles empty the pool first. Table rows carry over too: the last test counts the
 * row that optionFileCannotOverrideLatin1 leaves in djmnl. Faults are made with real means: killed
 * sessions, listeners that stay silent, read timeouts shorter than a sleep, and a stopped server.
 */
#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "support/TestServer.h"

using namespace osvika;
using namespace osvika::db;
using test::TestServer;

namespace {
// Takes the second field of statm, the resident set in pages, times a 4096-byte page: "5000 1200
// ..." gives 1200 * 4096 = 4915200 bytes. Returns 0 when the file cannot be read or has fewer than
// two fields, so callers should compare differences and not trust a single value.
qint64 residentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * 4096 : 0;
}
}  // namespace

// Holds m_dbs from initTestCase to cleanupTestCase; the slots in between take their database names
// from it and make their own Connection objects, so no connection object outlives its test, though
// its handle may live on in the pool.
class TestConnection : public QObject {
    Q_OBJECT
    test::TestDatabases* m_dbs = nullptr;

private slots:
    // A failed check here keeps Qt Test from running the other slots, which all rely on a running
    // server, and many of them on m_dbs being set.
    void initTestCase() {
        QVERIFY(TestServer::port() != 0);
        m_dbs = new test::TestDatabases(QStringLiteral("conn"));
        QVERIFY(m_dbs->ok());
    }
    // Deleting a null m_dbs does nothing, so this also holds when initTestCase stopped at the port
    // check.
    void cleanupTestCase() { delete m_dbs; }

    // The rows sit at the edges of the accepted form: surrounding blanks are allowed, 0 and 65536
    // fall just outside the port range, and "0x10" must not be read as base 16.
    void parsePort_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");  // -1: no port
        QTest::newRow("default") << "3306" << 3306;
        QTest::newRow("blanks") << " 3307 " << 3307;
        QTest::newRow("letters") << "abc" << -1;
        QTest::newRow("mixed") << "33a6" << -1;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("zero") << "0" << -1;
        QTest::newRow("too big") << "65536" << -1;
        QTest::newRow("hex") << "0x10" << -1;
        QTest::newRow("empty") << "" << -1;
        // Unicode classes these characters as decimal digits, so a check by QChar::isDigit alone
        // would let them through.
        QTest::newRow("full-width digits") << QStringLiteral("３３０６") << -1;
    }
    // Presence is compared first, so the value is read only when there is one; a row with -1
    // passes when the result is empty.
    void parsePort() {
        QFETCH(QString, text);
        QFETCH(int, port);
        const auto p = db::parsePort(text);
        QCOMPARE(p.has_value(), port >= 0);
        // QCOMPARE wants both sides of the same type, hence the cast of the parsed port to int.
        if (p) QCOMPARE(int(*p), port);
    }

    // use.ini's further servers as addresses: ports as the first server's.
    void serverAddresses_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("expected");  // -1: refused
        QTest::newRow("number") << "3307" << 3307;
        QTest::newRow("blanks") << " 4000 " << 4000;
        QTest::newRow("letters") << "abc" << -1;
        QTest::newRow("zero") << "0" << -1;
    }
    // The first server is valid in every row and only the second takes the port under test, so a
    // refusal has to name node3 and not merely the first entry of the list. The blanks around "
    // node3 " must be gone from the result.
    void serverAddresses() {
        QFETCH(QString, port);
        QFETCH(int, expected);
        const QList<common::UseIni::Server> given{{QStringLiteral("10.0.0.2"), "3306"},
                                                  {QStringLiteral(" node3 "), port}};
        try {
            const QList<ServerAddress> got = db::serverAddresses(given);
            // A failed QVERIFY leaves the slot, so a row that expects -1 never reaches the quint16
            // cast below, which would turn it into 65535.
            QVERIFY(expected >= 0);
            QCOMPARE(got, (QList<ServerAddress>{{QStringLiteral("10.0.0.2"), 3306},
                                                {QStringLiteral("node3"), quint16(expected)}}));
        } catch (const common::Error& e) {
            QVERIFY2(expected < 0, qPrintable(e.message()));
            QVERIFY(e.message().contains(QStringLiteral("node3")));
        }
    }

    // The option file gives the user and password (host, port, socket and
    // default-character-set are left unused); every other option of the
    // groups the connector would read is refused with its name, before
    // anything is sent, so an init-command never runs.
    void optionFile_data() {
        // The lines are appended to the end of a working option file, so they belong to whatever
        // group is open there unless they start one of their own.
        QTest::addColumn<QByteArray>("lines");  // added to the test server's file
        QTest::addColumn<QString>("refused");   // empty: the connection opens
        QTest::newRow("init-command")
            << QByteArray("init-command=create database conn_planted") << "init-command";
        // Underscores and the loose- prefix are other spellings of the same option; both must be
        // recognised and reported under the plain name init-command.
        QTest::newRow("init_command")
            << QByteArray("init_command = create database conn_planted") << "init-command";
        QTest::newRow("loose-init-command")
            << QByteArray("loose-init-command=create database conn_planted") << "init-command";
        QTest::newRow("plugin-dir") << QByteArray("plugin-dir=/tmp") << "plugin-dir";
        QTest::newRow("default-auth") << QByteArray("default-auth=planted") << "default-auth";
        // Starts a second group that the connector reads, so a check of the [client] group alone
        // would miss the option.
        QTest::newRow("in [client-mariadb]")
            << QByteArray("[client-mariadb]\ninit-command=create database conn_planted")
            << "init-command";
        QTest::newRow("local-infile") << QByteArray("local-infile=1") << "local-infile";
        QTest::newRow("!include") << QByteArray("!include /etc/mysql/my.cnf") << "!include";
        // The group is switched back to [client] at the end, so the row also shows that reading
        // goes on normally after a skipped group.
        QTest::newRow("other groups are not read")
            << QByteArray("[mysqld]\ninit-command=create database conn_planted\n[client]") << "";
        QTest::newRow("comments and unused settings")
            << QByteArray("# a comment\n; another\ndefault-character-set=utf8mb4\nsocket=/nope")
            << "";
        // QUOTED is not an option line but a mark for optionFile(), which then rewrites the
        // existing password line and appends nothing.
        QTest::newRow("quoted password") << QByteArray("QUOTED") << "";
    }
    // Builds a private option file from the test server's own, opens a connection with it, and
    // then looks through a second connection for the planted database. That last look is made in
    // every row, so an option that was refused only after it had taken effect would still be
    // caught.
    void optionFile() {
        QFETCH(QByteArray, lines);
        QFETCH(QString, refused);
        // Clears what an earlier run may have left, so a count of 0 at the end speaks for this row
        // alone.
        QVERIFY(TestServer::runSql("drop database if exists conn_planted;"));
        QFile in(TestServer::optionFile());
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray text = in.readAll();
        if (lines == "QUOTED") {
            // The 9 is the length of "password=". A line password=abc becomes password="abc"
            // followed by three blanks, so both the quotes and the blanks after them must be
            // stripped for the login to work.
            const qsizetype at = text.indexOf("password=") + 9;
            const qsizetype end = text.indexOf('\n', at);
            text = text.left(at) + '"' + text.mid(at, end - at) + "\"   " + text.mid(end);
        } else {
            text += lines + '\n';
        }
        QTemporaryDir dir;
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.optionFile = dir.filePath(QStringLiteral("osvika.cnf"));
        QFile out(s.optionFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
        // Closing writes out the buffered text; without it the connection could read an empty or
        // partial file, as the file object lives on to the end of the slot.
        out.close();
        Connection c(s);
        if (refused.isEmpty()) {
            c.open();
            // The account name shows that the user was taken from the file and that the connection
            // went over TCP.
            QCOMPARE(c.scalar({QStringLiteral("select current_user()"), {}}).toString(),
                     QStringLiteral("root@127.0.0.1"));
        } else {
            try {
                c.open();
                QFAIL("the connection opened");
            } catch (const common::SettingsError& e) {
                // The name is looked for with a blank on either side, so a message that quotes
                // "loose-init-command" does not pass for " init-command ". The file's path must be
                // named too, so the user knows which file to edit.
                QVERIFY2(e.message().contains(u' ' + refused + u' '), qPrintable(e.message()));
                QVERIFY(e.message().contains(s.optionFile));
            }
        }
        // Uses the unaltered option file and no default database, so it does not depend on the
        // settings under test.
        Connection check(TestServer::settings(QString()));
        check.open();
        QCOMPARE(check
                     .scalar({QStringLiteral("select count(*) from information_schema.schemata "
                                             "where schema_name = 'conn_planted'"),
                              {}})
                     .toInt(),
                 0);
    }

    // Reads the character sets back from the server and not from the settings, so it shows what
    // the session really uses in each direction.
    void opensWithLatin1AndOptionFileCredentials() {
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        QCOMPARE(c.scalar({QStringLiteral("select @@character_set_client"), {}}).toString(),
                 QStringLiteral("latin1"));
        QCOMPARE(c.scalar({QStringLiteral("select @@character_set_results"), {}}).toString(),
                 QStringLiteral("latin1"));
        QCOMPARE(c.scalar({QStringLiteral("select current_user()"), {}}).toString(),
                 QStringLiteral("root@127.0.0.1"));
    }

    // Codes from 2000 up come from the client library, which never got a usable answer; 1045 and
    // 1049 are sent by the server itself, after the connection was made.
    void failures_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<unsigned>("code");  // the error reported
        QTest::newRow("nothing listens") << "port" << 2002U;
        QTest::newRow("wrong password") << "password" << 1045U;
        QTest::newRow("missing database") << "database" << 1049U;
        QTest::newRow("listener never answers") << "silent" << 2013U;
    }
    // Starts from working settings and spoils one thing per row. The two-second timeouts bound
    // each wait, so a hanging open shows up as an error and not as a stuck test run.
    void failures() {
        QFETCH(QString, what);
        QFETCH(unsigned, code);
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.connectTimeoutSec = 2;
        s.readTimeoutSec = 2;
        QTemporaryDir dir;
        // Declared outside the branches because it must still be listening while c.open() runs.
        // The kernel completes the TCP connect for a listening socket, yet nobody sends the
        // server's greeting.
        QTcpServer silent;
        if (what == u"port") {
            // Lets the system pick a free port and gives it up again, which yields a port number
            // where nothing listens.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            s.port = probe.serverPort();
            probe.close();
        } else if (what == u"password") {
            s.optionFile = dir.filePath(QStringLiteral("osvika.cnf"));
            // This file object ends with the branch, and its destructor closes the file, so the
            // text is on disk before the connection reads it.
            QFile f(s.optionFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[client]\nuser=root\npassword=wrong-password\n");
        } else if (what == u"database") {
            s.database = QStringLiteral("no_such_database");
        } else {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            s.port = silent.serverPort();
        }
        Connection c(s);
        try {
            c.open();
            QFAIL("open succeeded");
        } catch (const DbError& e) {
            QVERIFY(!e.message().isEmpty());
            // Whatever the error, a password from the option file must not turn up in text that
            // may be shown or logged.
            QVERIFY(!e.message().contains(QStringLiteral("wrong-password")));
            // A listener that never answers is given up by the read timeout
            // (lost in the handshake); without one the open would not return.
            QCOMPARE(e.code(), code);
        }
        QVERIFY(!c.isOpen());
    }

    // Checks that the server's error number, SQLSTATE and text all reach the DbError, and that the
    // connection can still be used after it.
    void missingTableIsAnError() {
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        try {
            c.execute({QStringLiteral("select * from no_such_table"), {}});
            QFAIL("no error");
        } catch (const DbError& e) {
            QCOMPARE(e.code(), 1146u);
            QCOMPARE(e.sqlState(), QStringLiteral("42S02"));
            QVERIFY(e.message().contains(QStringLiteral("no_such_table")));
        }
        QVERIFY(c.isOpen());  // a statement error does not cost the connection
    }

    // A statement the connection keeps prepared meets a table altered since:
    // the server sends other columns, and the statement is read with them.
    void keptStatementAfterTheTableChanged_data() {
        // "columns" lists the names in the order the server sends them after the change; "column
        // moved" keeps the same names and changes nothing but that order.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("column added")
            << "alter table kept_shape add column c int default 7" << QStringList{"a", "b", "c"};
        QTest::newRow("column dropped")
            << "alter table kept_shape drop column b" << QStringList{"a"};
        QTest::newRow("column renamed")
            << "alter table kept_shape change b bb int" << QStringList{"a", "bb"};
        QTest::newRow("column moved")
            << "alter table kept_shape modify b int first" << QStringList{"b", "a"};
    }
    // Runs one and the same SQL text before and after the change on one connection, so the later
    // runs meet the statement already prepared. "select *" leaves the choice of columns to the
    // table, which is what makes the prepared description go stale.
    void keptStatementAfterTheTableChanged() {
        QFETCH(QString, change);
        QFETCH(QStringList, columns);
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        // Each data row starts again from the two-column table, since the row before has altered
        // it or may have stopped before its drop.
        c.execute({QStringLiteral("drop table if exists kept_shape"), {}});
        c.execute({QStringLiteral("create table kept_shape (a int, b int)"), {}});
        c.execute({QStringLiteral("insert into kept_shape values (1, 2)"), {}});
        const QString sql = QStringLiteral("select * from kept_shape where a = :a");
        const auto names = [&] {
            Statement st(c, sql);
            st.execute({{QStringLiteral("a"), 1}});
            QStringList got;
            for (const Field& f : st.fields()) got << f.name;
            // No row gives a list that matches no expected one, so the comparison fails with a
            // readable reason.
            if (!st.fetch()) return QStringList{QStringLiteral("no row")};
            // Each value under its own name: a = 1, b (or bb) = 2, c = 7.
            for (int col = 0; col < int(got.size()); ++col) {
                // A wrong value is added to its column name. If the moved columns were still read
                // in the old order, b would hold 1 and show as "b=1", and the comparison with
                // {"b", "a"} would fail.
                const qint64 want = got[col] == QLatin1String("a")   ? 1
                                    : got[col] == QLatin1String("c") ? 7
                                                                     : 2;
                if (st.intValue(col) != want)
                    got[col] += QStringLiteral("=%1").arg(st.intValue(col));
            }
            return got;
        };
        QCOMPARE(names(), (QStringList{"a", "b"}));
        c.execute({change, {}});
        QCOMPARE(names(), columns);
        // The first run after the change has to notice it; this one checks that the statement also
        // works when it is used again with the new columns.
        QCOMPARE(names(), columns);
        c.execute({QStringLiteral("drop table kept_shape"), {}});
    }

    // Follows one handle through the pool: close() puts it in, open() takes it out, and a
    // destructor puts it back as well.
    void closedConnectionsArePooledAndReused() {
        Connection::clearPool();
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        {
            Connection a(s);
            a.open();
            // A user variable belongs to the server session, so reading 42 after the reopen proves
            // that the same session came back, with its state.
            a.execute({QStringLiteral("set @marker = 42"), {}});
            a.close();
            QCOMPARE(Connection::pooledCount(), 1);
            a.open();
            QCOMPARE(Connection::pooledCount(), 0);
            QCOMPARE(a.scalar({QStringLiteral("select @marker"), {}}).toLongLong(), 42);
        }
        // Here a was still open when its block ended, so it was the destructor that gave the
        // handle back.
        QCOMPARE(Connection::pooledCount(), 1);
        // A pooled handle whose server session died is not handed out.
        Connection b(s);
        b.open();
        const qlonglong id = b.scalar({QStringLiteral("select connection_id()"), {}}).toLongLong();
        // The killer has to be open before b closes; opened later, it could take b's session from
        // the pool and be left to kill itself.
        Connection killer(s);
        killer.open();
        b.close();
        killer.execute({QStringLiteral("kill :id"), {{QStringLiteral("id"), id}}});
        b.open();
        // The server does not reuse a connection id while it runs, so another id means another
        // session.
        QVERIFY(b.scalar({QStringLiteral("select connection_id()"), {}}).toLongLong() != id);
    }

    // The connection breaks while a statement runs (a read timeout shorter
    // than the statement stands in for a network drop).
    void lostConnectionSaysSoInChineseFirstAndReconnects() {
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.readTimeoutSec = 1;
        Connection c(s);
        c.open();
        const qlonglong id = c.scalar({QStringLiteral("select connection_id()"), {}}).toLongLong();
        try {
            c.scalar({QStringLiteral("select sleep(2)"), {}});
            QFAIL("no error on a lost connection");
        } catch (const DbError& e) {
            QVERIFY(e.isConnectionLost());
            const QStringList lines = e.message().split(u'\n');
            // Exactly two lines: the program's own sentence for the user, then the library's text
            // unchanged for whoever looks into the cause.
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], DbError::connectionLostLine());
            QVERIFY(lines[0].contains(QStringLiteral("连接")));
            // The server's (client library's) own text stays beneath.
            QCOMPARE(lines[1], QStringLiteral("Lost connection to server during query"));
        }
        QVERIFY(!c.isOpen());
        // There is no open() in between: the statement itself opens a new session after the loss.
        QVERIFY(c.scalar({QStringLiteral("select connection_id()"), {}}).toLongLong() != id);
        // Other errors carry no such line.
        try {
            c.execute({QStringLiteral("select * from no_such_table"), {}});
        } catch (const DbError& e) {
            QVERIFY(!e.message().contains(DbError::connectionLostLine()));
        }
    }

    // The session's own settings: a short lock wait, TCP keep-alive on the
    // socket, the normal timeouts on the open handle (also on a pooled one).
    void sessionSettings() {
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.lockWaitTimeoutSec = 2;
        s.readTimeoutSec = 7;
        s.writeTimeoutSec = 8;
        // The connection of the first round goes to the pool at the end of the loop body, so the
        // second round can check a handle that is handed out again.
        for (int round = 0; round < 2; ++round) {
            Connection c(s);
            c.open();
            QCOMPARE(c.scalar({QStringLiteral("select @@session.innodb_lock_wait_timeout"), {}})
                         .toLongLong(),
                     2);
            QCOMPARE(c.liveReadTimeoutSec(), 7);
            QCOMPARE(c.liveWriteTimeoutSec(), 8);
            int keep = 0;
            socklen_t len = sizeof keep;
            my_socket fd{};
            // Gets the socket beneath the handle, as keep-alive can be seen only by asking the
            // operating system; this call and getsockopt both return 0 on success.
            QCOMPARE(mariadb_get_infov(c.handle(), MARIADB_CONNECTION_SOCKET, &fd), 0);
            QCOMPARE(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep, &len), 0);
            QCOMPARE(keep, 1);
            QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keep, &len), 0);
            // TCP_KEEPIDLE is the idle time in seconds before the first probe. The same variable
            // and length serve for both queries, since both options are ints.
            QCOMPARE(keep, Connection::kKeepAliveIdleSec);
        }
    }

    // A statement that outlasts the read timeout loses its connection; while
    // a LongTransfer lives the long timeout applies (also to a handle opened
    // again meanwhile), and afterwards the short one again.
    void longTransferLengthensTheTimeouts() {
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.readTimeoutSec = 1;
        s.writeTimeoutSec = 1;
        s.longReadTimeoutSec = 30;
        s.longWriteTimeoutSec = 31;
        Connection c(s);
        c.open();
        const Query slow{QStringLiteral("select sleep(2)"), {}};
        {
            const LongTransfer transfer(c);
            QCOMPARE(c.liveReadTimeoutSec(), 30);
            QCOMPARE(c.liveWriteTimeoutSec(), 31);
            // sleep() returns 0 when it ran its full time without being interrupted.
            QCOMPARE(c.scalar(slow).toLongLong(), 0);
            {
                // The inner transfer must not restore the short timeouts when it ends, or the
                // outer one would go on without its protection.
                const LongTransfer nested(c);
                QCOMPARE(c.liveReadTimeoutSec(), 30);
            }
            QCOMPARE(c.liveReadTimeoutSec(), 30);  // the outer one still lives
            // Gives up the handle during the transfer, so the next query has to open another, and
            // that one must get the long timeouts as well.
            c.dropBroken();
            QCOMPARE(c.scalar(slow).toLongLong(), 0);
            QCOMPARE(c.liveReadTimeoutSec(), 30);
        }
        QCOMPARE(c.liveReadTimeoutSec(), 1);
        QCOMPARE(c.liveWriteTimeoutSec(), 1);
        try {
            c.scalar(slow);
            QFAIL("the short read timeout did not apply");
        } catch (const DbError& e) {
            QVERIFY(e.isConnectionLost());
        }
        // A handle given back to the pool during a transfer keeps its normal timeouts.
        {
            Connection d(s);
            d.open();
            const LongTransfer transfer(d);
            // The close comes while the transfer still lives, so the timeouts must be reset on the
            // way into the pool; when the transfer ends, this connection no longer has the handle.
            d.close();
        }
        // With the same settings as d, this may be given d's handle back; 30 here would mean that
        // the long timeout had leaked through the pool.
        Connection e(s);
        e.open();
        QCOMPARE(e.liveReadTimeoutSec(), 1);
    }

    // Further servers are tried in turn: a refused first server leads to the
    // next; a session lost on one moves the next statement on to the server
    // after it (past a refused one, back to the first); a failure that is the
    // same on every server (wrong password) is reported at once.
    void failoverToTheNextServer() {
        quint16 refused = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            refused = probe.serverPort();
        }
        const ServerAddress real{QStringLiteral("127.0.0.1"), TestServer::port()};
        const ServerAddress dead{QStringLiteral("127.0.0.1"), refused};
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.host = dead.host;
        s.port = dead.port;
        // With the host and port of the settings as entry 0, the full list is dead, real, dead,
        // real. The first open therefore passes over 0 and lands on 1.
        s.moreServers = {real, dead, real};
        Connection c(s);
        QCOMPARE(c.servers().size(), 4);
        c.open();
        QCOMPARE(c.currentServer(), real);
        const Query id{QStringLiteral("select connection_id()"), {}};
        const qlonglong first = c.scalar(id).toLongLong();
        Connection killer(TestServer::settings(m_dbs->names().kvom));
        killer.open();
        killer.execute({QStringLiteral("kill :id"), {{QStringLiteral("id"), first}}});
        // Found dead at the prepare: index 1 dropped, 2 refused, 3 taken.
        QVERIFY(c.scalar(id).toLongLong() != first);
        QCOMPARE(c.currentServer(), real);
        QCOMPARE(c.servers().indexOf(c.currentServer(), 2), 3);
        // Only refused servers: the first one's error.
        ConnectionSettings none = s;
        none.moreServers = {dead};
        Connection d(none);
        try {
            d.open();
            QFAIL("opened without a server");
        } catch (const DbError& e) {
            // A refused connect counts as a lost connection too, so callers can treat both alike.
            QVERIFY(e.isConnectionLost());
        }
        // A wrong password is not taken to the next server.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("bad.cnf"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[client]\nuser=root\npassword=wrong\n");
        // The object f stays alive through the open below, so the text has to be written out here.
        f.close();
        ConnectionSettings bad = TestServer::settings(m_dbs->names().kvom);
        bad.optionFile = file;
        // The real server follows as a second entry to give the connection somewhere to go on to,
        // which a rejected login must not do.
        bad.moreServers = {real};
        Connection e(bad);
        try {
            e.open();
            QFAIL("opened with a wrong password");
        } catch (const DbError& err) {
            QCOMPARE(err.code(), 1045U);
        }
        QCOMPARE(e.servers().indexOf(e.currentServer()), 0);
    }

    // A data set's read that loses its connection midway (a read timeout
    // stands in for a node that died) is read once more on a new session;
    // a second loss is reported and the rows already there stay.
    void lostReadIsReadAgain_data() {
        QTest::addColumn<bool>("slowAgain");  // the new session is slow too
        QTest::newRow("second read works") << false;
        QTest::newRow("second read lost too") << true;
    }
    // A first quick read fills the data set, then the session is made slow and the set is read
    // again. With @slow = 1 the statement sleeps 2 seconds and hits the timeout of 1. A new
    // session has no @slow, so coalesce falls back to :always: 0 returns at once, while 1 sleeps 2
    // seconds and is lost again.
    void lostReadIsReadAgain() {
        QFETCH(bool, slowAgain);
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.readTimeoutSec = 1;
        Connection c(s);
        c.open();
        DataSet ds(c, QStringLiteral("ctsb"));
        // Slow only on the session that set @slow, unless every session is.
        ds.setSql(QStringLiteral("select sleep(coalesce(@slow, :always) * 2) as z"));
        ds.setParam(QStringLiteral("always"), 0);
        // This read must come before @slow is set; with :always at 0 it sleeps 0 seconds and gives
        // the one row to be kept.
        ds.open();
        const int rows = ds.recordCount();
        QCOMPARE(rows, 1);
        ds.setParam(QStringLiteral("always"), slowAgain ? 1 : 0);
        // Runs on the session that the data set reads through, as a user variable is not seen by
        // other sessions.
        c.execute({QStringLiteral("set @slow = 1"), {}});
        try {
            ds.reopen();
            QVERIFY2(!slowAgain, "a read lost twice must be reported");
        } catch (const DbError& e) {
            QVERIFY(slowAgain);
            QVERIFY(e.isConnectionLost());
        }
        // Holds in both rows: after the lost second read the set is still active and has its
        // earlier row.
        QVERIFY(ds.isActive());
        QCOMPARE(ds.recordCount(), rows);
    }

    // A session that died while idle (killed, or its server restarted) is
    // found dead when the next statement is prepared, before anything ran:
    // that statement reconnects and runs.
    void idleSessionLostIsReplacedByTheNextStatement() {
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        const qlonglong id = c.scalar({QStringLiteral("select connection_id()"), {}}).toLongLong();
        Connection killer(TestServer::settings(m_dbs->names().kvom));
        killer.open();
        killer.execute({QStringLiteral("kill :id"), {{QStringLiteral("id"), id}}});
        QVERIFY(c.scalar({QStringLiteral("select connection_id()"), {}}).toLongLong() != id);
        // The replacement session must be set up like the first one, not just be connected; the
        // SQL mode stands as proof of that.
        QCOMPARE(c.scalar({QStringLiteral("select @@session.sql_mode"), {}}).toString(),
                 QString::fromLatin1(Connection::kSqlMode));
    }

    // Text is sent as GBK bytes over a connection declared latin1. The test checks the way there
    // and back, the bytes stored in the table, and what a client with another character set sees.
    void gbkSurvivesLatin1AndIsGarbledThroughUtf8() {
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        c.execute({QStringLiteral("delete from djmnl"), {}});
        c.execute({QStringLiteral("insert into djmnl (hzxm, blzd) values (:n, :d)"),
                   {{QStringLiteral("n"), QStringLiteral("王小明")},
                    {QStringLiteral("d"), QStringLiteral("IgA肾病（局灶增生型）")}}});
        // Finding the row by name shows that parameters in a where clause are encoded the same way
        // as inserted values.
        QCOMPARE(c.scalar({QStringLiteral("select blzd from djmnl where hzxm = :n"),
                           {{QStringLiteral("n"), QStringLiteral("王小明")}}})
                     .toString(),
                 QStringLiteral("IgA肾病（局灶增生型）"));
        // hex() shows the stored bytes without any conversion: 王小明 is CD F5, D0 A1, C3 F7 in GBK,
        // so CDF5D0A1C3F7 is expected. The server writes hex in capitals, hence toUpper().
        QCOMPARE(c.scalar({QStringLiteral("select hex(hzxm) from djmnl"), {}}).toString(),
                 QString::fromLatin1(common::toGbk(QStringLiteral("王小明")).toHex().toUpper()));
        QProcess p;
        // Reads the same row with a separate client that asks for utf8mb4, so the server converts
        // each stored byte as if it were one latin1 character.
        p.start(QStringLiteral(OSVIKA_SOURCE_DIR "/scripts/dbserver"),
                {QStringLiteral("sql"), TestServer::dir(), m_dbs->names().kvom,
                 QStringLiteral("--default-character-set=utf8mb4"), QStringLiteral("-N"),
                 QStringLiteral("-e"), QStringLiteral("select hzxm from djmnl")});
        QVERIFY(p.waitForFinished(30000));
        const QString viaUtf8 = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        // Empty output would also differ from the name, so it is ruled out first.
        QVERIFY(!viaUtf8.isEmpty());
        QVERIFY(viaUtf8 != QStringLiteral("王小明"));
        // The six GBK bytes come back as the six characters ÍõÐ¡Ã÷, one for each byte.
        QCOMPARE(viaUtf8, QString::fromLatin1(common::toGbk(QStringLiteral("王小明"))));
    }

    // An option file that names another character set cannot override latin1.
    void optionFileCannotOverrideLatin1() {
        QTemporaryDir dir;
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        QFile in(TestServer::optionFile());
        QVERIFY(in.open(QIODevice::ReadOnly));
        s.optionFile = dir.filePath(QStringLiteral("utf8.cnf"));
        QFile out(s.optionFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Put at the end of the file, so it comes after whatever the file already sets.
        out.write(in.readAll() + "default-character-set=utf8mb4\n");
        out.close();
        Connection c(s);
        c.open();
        // All three are checked because the server uses them at different steps: for statements
        // coming in, for comparing literals, and for results going out.
        for (const char* v :
             {"character_set_client", "character_set_connection", "character_set_results"})
            QCOMPARE(c.scalar({QStringLiteral("select @@") + QLatin1String(v), {}}).toString(),
                     QStringLiteral("latin1"));
        // Leaves djmnl empty, so the hex query below sees one row. That appended row is not
        // removed afterwards, and serverKilledWhileOpenThenReconnects counts on it.
        c.execute({QStringLiteral("delete from djmnl"), {}});
        DataSet ds(c, QStringLiteral("ctsb"));
        ds.setSql(QStringLiteral("select * from djmnl"));
        ds.setUpdateTable(QStringLiteral("djmnl"));
        ds.setKeyField(QStringLiteral("id"));
        ds.open();
        ds.append();
        ds.setValue(QStringLiteral("hzxm"), QStringLiteral("肾病内科王小明"));
        ds.post();
        QCOMPARE(
            c.scalar({QStringLiteral("select hex(hzxm) from djmnl"), {}}).toString(),
            QString::fromLatin1(common::toGbk(QStringLiteral("肾病内科王小明")).toHex().toUpper()));
        // Reads the row from the server again, so the text compared is not just the value held in
        // memory since setValue().
        ds.reopen();
        QCOMPARE(ds.text(QStringLiteral("hzxm")), QStringLiteral("肾病内科王小明"));
    }

    // "localhost" and an empty address are TCP addresses: the port counts and
    // the local socket (here even named in the option file) is not used.
    void localhostGoesOverTcp_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("localhost") << "localhost";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "  ";
        QTest::newRow("loopback address") << "127.0.0.1";
    }
    // Offers the connection a working local socket and checks from the server's side that it came
    // over TCP all the same.
    void localhostGoesOverTcp() {
        QFETCH(QString, host);
        QTemporaryDir dir;
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        QFile in(TestServer::optionFile());
        QVERIFY(in.open(QIODevice::ReadOnly));
        s.optionFile = dir.filePath(QStringLiteral("socket.cnf"));
        QFile out(s.optionFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(in.readAll() + QFile::encodeName(QStringLiteral("socket=") + TestServer::dir() +
                                                   QStringLiteral("/mysqld.sock\n")));
        out.close();
        // Without an existing socket the connection could not have used it anyway, and the checks
        // below would prove nothing.
        QVERIFY(QFile::exists(TestServer::dir() + QStringLiteral("/mysqld.sock")));
        s.host = host;
        Connection c(s);
        c.open();
        QCOMPARE(c.scalar({QStringLiteral("select current_user()"), {}}).toString(),
                 QStringLiteral("root@127.0.0.1"));
        QVERIFY(c.scalar({QStringLiteral("select host from information_schema.processlist "
                                         "where id = connection_id()"),
                          {}})
                    .toString()
                    .startsWith(QStringLiteral("127.0.0.1:")));
        // A port where nothing listens fails, as it would not over the socket.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        s.port = probe.serverPort();
        probe.close();
        s.connectTimeoutSec = 2;
        Connection wrongPort(s);
        QVERIFY_THROWS_EXCEPTION(DbError, wrongPort.open());
    }

    // Few idle connections are kept; the server sees the rest closed.
    void poolKeepsFewIdleConnections() {
        Connection::clearPool();
        const ConnectionSettings s = TestServer::settings(m_dbs->names().jb);
        Connection observer(TestServer::settings(m_dbs->names().kvom));
        observer.open();
        const Query sessions{QStringLiteral("select count(*) from information_schema.processlist "
                                            "where db = :db"),
                             {{QStringLiteral("db"), m_dbs->names().jb}}};
        {
            // All twelve are held open at once, so none can be served from the pool and the server
            // must show twelve sessions. They return to the pool together when the vector ends.
            std::vector<std::unique_ptr<Connection>> many;
            for (int i = 0; i < 12; ++i) {
                many.push_back(std::make_unique<Connection>(s));
                many.back()->open();
            }
            QCOMPARE(observer.scalar(sessions).toLongLong(), 12);
        }
        QVERIFY(Connection::pooledCount() <= Connection::kMaxPooled);
        // The server takes a closed session off its list a little later, so the count is retried
        // until it agrees with the pool.
        QTRY_COMPARE(observer.scalar(sessions).toLongLong(), qlonglong(Connection::pooledCount()));
        // A fixed upper bound beside kMaxPooled: if that constant is raised above 4, this line has
        // to be looked at too.
        QVERIFY(observer.scalar(sessions).toLongLong() <= 4);
        Connection::clearPool();
        QTRY_COMPARE(observer.scalar(sessions).toLongLong(), 0);
    }

    // The client library keeps a network buffer as large as the largest
    // packet: after a 100 MB value neither the live connection nor the pool
    // may keep it.
    void largeTransferLeavesNoLargeBuffer() {
        Connection::clearPool();
        const ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        Connection c(s);
        c.open();
        c.execute({QStringLiteral("delete from grxp"), {}});
        QByteArray big(100 << 20, 'x');
        c.execute({QStringLiteral("insert into grxp (id, xrnb, gzz_1) values (1, 'pdf', :b)"),
                   {{QStringLiteral("b"), big}}});
        // Frees the test's own copy before the first measurement; otherwise freeing it later would
        // hide memory that is still held.
        big = QByteArray();
        const qint64 before = residentBytes();
        qint64 during = 0;
        {
            Statement st(c, QStringLiteral("select gzz_1 from grxp"));
            st.execute({});
            QVERIFY(st.fetch());
            QCOMPARE(st.bytes(0).size(), qsizetype(100 << 20));
            during = residentBytes();
        }
        // Over 100 MB while the value was read: the measure can see the buffer.
        QVERIFY2(during - before > 150LL << 20, qPrintable(QString::number(during - before)));
        QVERIFY(!c.isOpen());  // let go once no statement used it
        // Allows 30 MB for ordinary variation, far less than the 100 MB that a kept buffer would
        // add.
        QVERIFY2(residentBytes() - before < 30LL << 20,
                 qPrintable(QString::number(residentBytes() - before)));
        // Opens a new handle by itself; only the length travels back, so this handle's buffer
        // stays small and it can go to the pool.
        QCOMPARE(c.scalar({QStringLiteral("select length(gzz_1) from grxp"), {}}).toLongLong(),
                 100LL << 20);
        c.close();
        QCOMPARE(Connection::pooledCount(), 1);  // a small one is pooled as usual
        c.open();
        c.execute({QStringLiteral("delete from grxp"), {}});
    }

    // Pooled sessions are closed properly when the program ends; a process
    // that ends without that leaves them to be counted as aborted.
    void poolIsClosedAtExit_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("closedProperly");
        QTest::newRow("normal end") << "exit" << true;
        QTest::newRow("end without clean-up") << "abort" << false;
    }
    // Lets a helper process leave sessions behind and reads on the server how they ended. The
    // helper uses the dolq database, which tells its sessions apart from the observer's.
    void poolIsClosedAtExit() {
        QFETCH(QString, mode);
        QFETCH(bool, closedProperly);
        Connection observer(TestServer::settings(m_dbs->names().kvom));
        observer.open();
        const Query aborted{QStringLiteral("select variable_value from "
                                           "information_schema.global_status where "
                                           "variable_name = 'ABORTED_CLIENTS'"),
                            {}};
        const Query sessions{QStringLiteral("select count(*) from information_schema.processlist "
                                            "where db = :db"),
                             {{QStringLiteral("db"), m_dbs->names().dolq}}};
        // Sessions of earlier tests may still be counted: start from a quiet server.
        qlonglong abortedBefore = observer.scalar(aborted).toLongLong();
        // Waits until two readings 200 ms apart agree, for at most 20 rounds or about 4 seconds:
        // readings of 5, 7, 7 give a starting value of 7.
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(200);
            const qlonglong now = observer.scalar(aborted).toLongLong();
            if (now == abortedBefore) break;
            abortedBefore = now;
        }
        QProcess helper;
        helper.start(QStringLiteral(POOL_EXIT_HELPER), {mode, m_dbs->names().dolq});
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 0);
        // The counter is read only once the helper's sessions are gone from the server, as before
        // that their end might not be counted yet.
        QTRY_COMPARE(observer.scalar(sessions).toLongLong(), 0);
        // The end without clean-up must add exactly 3, so this number has to match how many
        // sessions the helper leaves pooled.
        QCOMPARE(observer.scalar(aborted).toLongLong() - abortedBefore, closedProperly ? 0 : 3);
    }

    // Must stay last: it stops and restarts the shared server.
    void serverKilledWhileOpenThenReconnects() {
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        DataSet ds(c, QStringLiteral("ctsb"));
        ds.setSql(QStringLiteral("select * from djmnl"));
        ds.open();
        QVERIFY(ds.isActive());
        QVERIFY(TestServer::stop());
        // Stands outside the try block: closing the data set must not throw even though the server
        // is gone.
        ds.close();
        try {
            ds.open();
            QFAIL("open succeeded with the server down");
        } catch (const DbError& e) {
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(!ds.isActive());
        QVERIFY(TestServer::start());
        // The same Connection and DataSet are used again with no explicit reopening of c, so the
        // data set's open has to bring the connection back.
        ds.open();
        QVERIFY(ds.isActive());
        // The one row is the one posted in optionFileCannotOverrideLatin1; a test added in between
        // that changes djmnl would alter this count.
        QCOMPARE(ds.recordCount(), 1);
    }
};

// Creates a QCoreApplication, so no display is needed. The moc file has to be included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
