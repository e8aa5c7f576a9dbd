/*
 * Checks Transaction against a live server through two sessions on one database: the transactions
 * run on m_conn, while m_observer counts rows from outside and so sees just what was committed.
 * The tests cover commit, rollback by the destructor, refused nesting, and a session killed before
 * or during a transaction. Inner blocks fix the moment the destructor runs, and the checks after
 * them look at what it left. init() clears the databases before each test and data row, which the
 * exact row counts depend on.
 */
#include <QTest>

#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/Transaction.h"
#include "support/TestServer.h"

using namespace osvika;
using namespace osvika::db;
using test::TestServer;

class TestTransaction : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<Connection> m_conn;      // the one the transactions run on
    std::unique_ptr<Connection> m_observer;  // sees only what is committed

    // The default condition, 1, holds for each row, so count() without an argument counts the
    // whole table.
    qlonglong count(const QString& where = QStringLiteral("1")) {
        return m_observer->scalar({"select count(*) from djmnl where " + where, {}}).toLongLong();
    }
    // The id has to come from c's own session, but the kill runs on the observer, so c learns of
    // the loss no earlier than its next use.
    void killSessionOf(Connection& c) {
        const qlonglong id = c.scalar({"select connection_id()", {}}).toLongLong();
        m_observer->execute({"kill :id", {{"id", id}}});
    }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("trx"));
        QVERIFY(m_dbs->ok());
        m_conn = std::make_unique<Connection>(TestServer::settings(m_dbs->names().kvom));
        m_conn->open();
        m_observer = std::make_unique<Connection>(TestServer::settings(m_dbs->names().kvom));
        m_observer->open();
    }
    void init() {
        QVERIFY(m_dbs->clear());
        m_conn->open();
    }

    // Statements and data set writes on the connection are all or nothing.
    void commitOrRollback_data() {
        QTest::addColumn<bool>("commit");
        QTest::newRow("committed") << true;
        QTest::newRow("rolled back by the destructor") << false;
    }
    void commitOrRollback() {
        QFETCH(bool, commit);
        m_conn->execute({"insert into djmnl (hzxm) values ('keep')", {}});
        DataSet ds(*m_conn, "ctsb");
        ds.setSql("select * from djmnl");
        ds.setUpdateTable("djmnl");
        ds.setKeyField("id");
        ds.open();
        {
            Transaction t(*m_conn);
            QVERIFY(m_conn->inTransaction());
            // Reads the id while the data set still stands on the 'keep' row, which remove()
            // deletes next.
            m_conn->execute(
                {"insert into grxp (id, xrnb) values (:id, 'jpg')", {{"id", ds.intValue("id")}}});
            ds.remove();
            ds.append();
            ds.setValue("hzxm", "new");
            ds.post();
            QCOMPARE(count(), 1);  // nothing is visible to others before the commit
            if (commit) t.commit();
        }
        QVERIFY(!m_conn->inTransaction());
        QCOMPARE(count("hzxm = 'keep'"), commit ? 0 : 1);
        QCOMPARE(count("hzxm = 'new'"), commit ? 1 : 0);
        QCOMPARE(m_observer->scalar({"select count(*) from grxp", {}}).toLongLong(),
                 commit ? 1 : 0);
        // The connection works as before afterwards, in autocommit.
        m_conn->execute({"insert into djmnl (hzxm) values ('after')", {}});
        QCOMPARE(count("hzxm = 'after'"), 1);
    }

    void nestedTransactionIsRefused() {
        Transaction t(*m_conn);
        // When a constructor throws, the object's destructor does not run, so the refused
        // Transaction cannot roll back the outer one, and 'x' can still be committed.
        QVERIFY_THROWS_EXCEPTION(DbError, Transaction{*m_conn});
        QVERIFY(m_conn->inTransaction());
        m_conn->execute({"insert into djmnl (hzxm) values ('x')", {}});
        t.commit();
        QCOMPARE(count(), 1);
        QVERIFY_THROWS_EXCEPTION(DbError, t.commit());
    }

    // A session lost inside a transaction rolled it back on the server: the
    // rest must not run in autocommit on a silently reopened connection.
    void lostSessionIsNotReopenedInsideTheTransaction() {
        {
            Transaction t(*m_conn);
            m_conn->execute({"insert into djmnl (hzxm) values ('first')", {}});
            killSessionOf(*m_conn);
            try {
                m_conn->execute({"insert into djmnl (hzxm) values ('second')", {}});
                QFAIL("statement ran after the session was lost");
            } catch (const DbError& e) {
                QVERIFY2(e.isConnectionLost(), qPrintable(e.message()));
            }
            QVERIFY_THROWS_EXCEPTION(
                DbError, m_conn->execute({"insert into djmnl (hzxm) values ('third')", {}}));
            // commit() has to fail as well, or the caller would take the lost 'first' for saved.
            QVERIFY_THROWS_EXCEPTION(DbError, t.commit());
        }
        // Had 'second' or 'third' run in autocommit on a new session, this would be 1 or more.
        QCOMPARE(count(), 0);
        // After the transaction, the next statement reconnects at once.
        m_conn->execute({"insert into djmnl (hzxm) values ('later')", {}});
        QCOMPARE(count("hzxm = 'later'"), 1);
    }

    void startsOnANewSessionWhenTheIdleOneDied() {
        const qlonglong before = m_conn->scalar({"select connection_id()", {}}).toLongLong();
        killSessionOf(*m_conn);
        {
            Transaction t(*m_conn);
            m_conn->execute({"insert into djmnl (hzxm) values ('x')", {}});
            // Zero here shows that the insert belongs to a transaction on the new session; in
            // autocommit the observer would already count 1.
            QCOMPARE(count(), 0);
            t.commit();
        }
        QCOMPARE(count(), 1);
        QVERIFY(m_conn->scalar({"select connection_id()", {}}).toLongLong() != before);
    }

    void lostSessionBeforeCommitRollsBackQuietly() {
        {
            Transaction t(*m_conn);
            m_conn->execute({"insert into djmnl (hzxm) values ('x')", {}});
            // No statement follows the kill, so the destructor's rollback is the first to meet the
            // dead session.
            killSessionOf(*m_conn);
        }  // the destructor's rollback fails and is swallowed
        QCOMPARE(count(), 0);
        QVERIFY(!m_conn->inTransaction());
        QCOMPARE(m_conn->scalar({"select 1", {}}).toLongLong(), 1);
    }
};

// No window is shown, so a QCoreApplication is enough. The .moc include below is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTransaction)
#include "tst_transaction.moc"
