#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <optional>
#include <thread>

#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/Transaction.h"
#include "support/TestServer.h"

using namespace osvika;
using namespace osvika::db;
using test::TestServer;

namespace {

// Runs `sql` on `conn` in another thread once `afterMs` have passed or
// `early` is set. The connection is opened by the caller in this thread, so
// the pool is touched only here.
class Later {
public:
    Later(Connection& conn, QString sql, int afterMs)
        : m_thread([this, &conn, sql = std::move(sql), afterMs] {
              QElapsedTimer t;
              t.start();
              while (t.elapsed() < afterMs && !m_early) QThread::msleep(5);
              try {
                  conn.execute({sql, {}});
              } catch (const DbError& e) {
                  m_error = e.message();
              }
          }) {}
    ~Later() { finish(); }
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;
    // Runs the statement now (if not yet) and waits for it.
    QString finish() {
        m_early = true;
        if (m_thread.joinable()) m_thread.join();
        return m_error;
    }

private:
    std::atomic<bool> m_early{false};
    QString m_error;
    std::thread m_thread;
};

}  // namespace

class TestRetry : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<Connection> m_conn;    // the statement under test runs here
    std::unique_ptr<Connection> m_holder;  // holds the conflicting locks

    QString nameOf(int id) {
        return m_holder->scalar({"select hzxm from djmnl where id = :id", {{"id", id}}}).toString();
    }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("retry"));
        QVERIFY(m_dbs->ok());
        m_conn = std::make_unique<Connection>(TestServer::settings(m_dbs->names().kvom));
        m_holder = std::make_unique<Connection>(TestServer::settings(m_dbs->names().kvom));
    }
    void init() {
        QVERIFY(m_dbs->clear());
        m_conn->open();
        m_holder->open();
        m_conn->execute({"set session innodb_lock_wait_timeout = 1", {}});
        m_holder->execute({"insert into djmnl (id, hzxm) values (1, 'one'), (2, 'two')", {}});
    }
    void cleanup() {
        m_holder->execute({"rollback", {}});
        m_conn->close();
        m_holder->close();
    }

    // An autocommit statement that waited too long for a row lock is tried
    // again: a lock released after 1.2 s never reaches the caller; one held
    // longer than every try gives 1205 once all tries waited.
    void lockWaitTimeoutIsRetried_data() {
        QTest::addColumn<bool>("insert");
        QTest::addColumn<int>("holdMs");
        QTest::newRow("update, released after 1.2 s") << false << 1200;
        QTest::newRow("data set insert, released after 1.2 s") << true << 1200;
        QTest::newRow("update, held past every try") << false << 8000;
        QTest::newRow("data set insert, held past every try") << true << 8000;
    }
    void lockWaitTimeoutIsRetried() {
        QFETCH(bool, insert);
        QFETCH(int, holdMs);
        const bool released = holdMs < 2000;
        DataSet ds(*m_conn, "ctsb");
        ds.setSql("select * from djmnl");
        ds.setUpdateTable("djmnl");
        ds.setKeyField("id");
        ds.open();
        // A locking read in repeatable read also locks the gap past the last
        // key, so the insert of a new key waits as the update of row 1 does.
        m_holder->execute({"start transaction", {}});
        m_holder->execute({"select * from djmnl where id > 0 for update", {}});
        Later release(*m_holder, "rollback", holdMs);
        QElapsedTimer t;
        t.start();
        try {
            if (insert) {
                ds.append();
                ds.setValue("hzxm", "new");
                ds.post();
            } else {
                m_conn->execute({"update djmnl set hzxm = 'mine' where id = 1", {}});
            }
            QVERIFY2(released, "a lock held past every try must be reported");
        } catch (const DbError& e) {
            QVERIFY2(!released, qPrintable(e.message()));
            QCOMPARE(e.code(), 1205U);
            // Four tries, each waiting its full second, not one.
            QVERIFY2(t.elapsed() >= 3900, qPrintable(QString::number(t.elapsed())));
        }
        QCOMPARE(release.finish(), QString());
        if (insert) {
            const qlonglong rows =
                m_holder->scalar({"select count(*) from djmnl where hzxm = 'new'", {}})
                    .toLongLong();
            QCOMPARE(rows, released ? 1 : 0);
            if (released) {
                QVERIFY(!ds.value("id").isNull());
                QCOMPARE(nameOf(int(ds.intValue("id"))), QStringLiteral("new"));
                // Nothing is kept as a lost reply: a further edit is a plain update.
                ds.edit();
                ds.setValue("hzxm", "newer");
                ds.post();
                QCOMPARE(m_holder->scalar({"select count(*) from djmnl", {}}).toLongLong(), 3);
                QCOMPARE(nameOf(int(ds.intValue("id"))), QStringLiteral("newer"));
            } else {
                // The edit stays to be saved again, and saves once the lock is gone.
                ds.post();
                QCOMPARE(m_holder->scalar({"select count(*) from djmnl where hzxm = 'new'", {}})
                             .toLongLong(),
                         1);
            }
        } else {
            QCOMPARE(nameOf(1), released ? QStringLiteral("mine") : QStringLiteral("one"));
        }
    }

    // A real deadlock: the autocommit update locks row 2 and waits for row 1,
    // which a larger transaction holds and which then asks for row 2. The
    // server rolls the smaller one back; its retry waits for the commit and
    // succeeds, and the caller sees no error.
    void deadlockVictimIsRetried() {
        m_conn->execute({"set session innodb_lock_wait_timeout = 10", {}});
        const auto deadlocks = [this] {
            return m_holder
                ->scalar({"select variable_value from information_schema.global_status "
                          "where variable_name = 'INNODB_DEADLOCKS'",
                          {}})
                .toLongLong();
        };
        const qlonglong before = deadlocks();
        m_holder->execute({"start transaction", {}});
        // Weight, so that the server picks the other side as the victim.
        for (int i = 0; i < 20; ++i)
            m_holder->execute({"insert into djmnl (hzxm) values ('w')", {}});
        m_holder->execute({"update djmnl set hzxm = 'theirs' where id = 1", {}});
        QString holderError;
        std::thread other([&] {
            QThread::msleep(300);  // the update below holds row 2 and waits for row 1 by then
            try {
                m_holder->execute({"update djmnl set hzxm = 'theirs' where id = 2", {}});
                QThread::msleep(200);
                m_holder->execute({"commit", {}});
            } catch (const DbError& e) {
                holderError = e.message();
            }
        });
        try {
            m_conn->execute(
                {"update djmnl set hzxm = 'mine' where id in (1, 2) order by id desc", {}});
        } catch (const DbError& e) {
            other.join();
            QFAIL(qPrintable(e.message()));
        }
        other.join();
        QCOMPARE(holderError, QString());
        QVERIFY(deadlocks() > before);
        // The retry ran after the other side committed.
        QCOMPARE(nameOf(1), QStringLiteral("mine"));
        QCOMPARE(nameOf(2), QStringLiteral("mine"));
        QCOMPARE(m_holder->scalar({"select count(*) from djmnl where hzxm = 'w'", {}}).toLongLong(),
                 20);
    }

    // Inside a transaction the statement is not tried alone again: the
    // first lock wait timeout reaches the caller.
    void insideATransactionIsReportedAtOnce_data() {
        QTest::addColumn<bool>("byHand");
        QTest::newRow("db::Transaction") << false;
        QTest::newRow("START TRANSACTION sent as a statement") << true;
    }
    void insideATransactionIsReportedAtOnce() {
        QFETCH(bool, byHand);
        m_holder->execute({"start transaction", {}});
        m_holder->execute({"update djmnl set hzxm = 'theirs' where id = 1", {}});
        Later release(*m_holder, "rollback", 1200);
        std::optional<Transaction> trx;
        if (byHand)
            m_conn->execute({"start transaction", {}});
        else
            trx.emplace(*m_conn);
        m_conn->execute({"update djmnl set hzxm = 'mine' where id = 2", {}});
        try {
            m_conn->execute({"update djmnl set hzxm = 'mine' where id = 1", {}});
            QFAIL("the lock wait timeout must be reported");
        } catch (const DbError& e) {
            QCOMPARE(e.code(), 1205U);
        }
        // Reported although the lock went 0.2 s later, which a retry would have met.
        QCOMPARE(release.finish(), QString());
        if (byHand) m_conn->execute({"rollback", {}});
        trx.reset();
        QCOMPARE(nameOf(1), QStringLiteral("one"));
        QCOMPARE(nameOf(2), QStringLiteral("two"));
    }

    // A transaction rolled back for a lock wait timeout is run again whole:
    // a lock released after 1.2 s never reaches the caller and the work's
    // rows exist once; one held past every try gives 1205 after four runs,
    // with nothing of the work left. beforeRetry runs before each further run
    // and can stop the retries, reporting the failure.
    void runTransactionRunsTheWorkAgain_data() {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<int>("allowedRetries");  // beforeRetry answers true this often
        QTest::addColumn<int>("runs");            // of the work
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("released after 1.2 s") << 1200 << 3 << 2 << true;
        QTest::newRow("held past every try") << 8000 << 3 << 4 << false;
        QTest::newRow("beforeRetry says stop") << 1200 << 0 << 1 << false;
    }
    void runTransactionRunsTheWorkAgain() {
        QFETCH(int, holdMs);
        QFETCH(int, allowedRetries);
        QFETCH(int, runs);
        QFETCH(bool, succeeds);
        m_holder->execute({"start transaction", {}});
        m_holder->execute({"update djmnl set hzxm = 'theirs' where id = 1", {}});
        Later release(*m_holder, "rollback", holdMs);
        int ran = 0;
        int retried = 0;
        unsigned code = 0;
        try {
            runTransaction(
                *m_conn,
                [&] {
                    ++ran;
                    QVERIFY(m_conn->inTransaction());
                    // The first statement goes through, the second waits for row 1.
                    m_conn->execute({"insert into djmnl (hzxm) values ('added')", {}});
                    m_conn->execute({"update djmnl set hzxm = 'mine' where id = 1", {}});
                },
                [&] { return retried++ < allowedRetries; });
        } catch (const DbError& e) {
            code = e.code();
        }
        QCOMPARE(release.finish(), QString());
        QCOMPARE(ran, runs);
        QCOMPARE(code, succeeds ? 0U : 1205U);
        QVERIFY(!m_conn->inTransaction());
        QCOMPARE(
            m_holder->scalar({"select count(*) from djmnl where hzxm = 'added'", {}}).toLongLong(),
            succeeds ? 1 : 0);
        QCOMPARE(nameOf(1), succeeds ? QStringLiteral("mine") : QStringLiteral("one"));
    }

    // Any other failure of the work goes to the caller at once, rolled back.
    void runTransactionReportsOtherFailuresAtOnce() {
        int ran = 0;
        try {
            runTransaction(*m_conn, [&] {
                ++ran;
                m_conn->execute({"update djmnl set hzxm = 'mine' where id = 1", {}});
                m_conn->execute({"insert into no_such_table values (1)", {}});
            });
            QFAIL("the failure must be reported");
        } catch (const DbError& e) {
            QCOMPARE(e.code(), 1146U);
        }
        QCOMPARE(ran, 1);
        QCOMPARE(nameOf(1), QStringLiteral("one"));
        // The connection is fit for the next transaction.
        runTransaction(*m_conn, [&] {
            m_conn->execute({"update djmnl set hzxm = 'mine' where id = 2", {}});
        });
        QCOMPARE(nameOf(2), QStringLiteral("mine"));
    }
};

QTEST_GUILESS_MAIN(TestRetry)
#include "tst_retry.moc"
