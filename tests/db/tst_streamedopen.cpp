// An open that shows its first rows while the rest arrive, against the
// private server: the rows it ends with, their order, what waits for the
// rest and what a stop leaves behind.
#include <QSignalSpy>
#include <QTest>

#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "support/TestServer.h"

using namespace osvika;
using namespace osvika::db;
using test::TestServer;

namespace {

const QString kOrdered = QStringLiteral("select * from djmnl order by sssj, id");
constexpr int kFirst = 50;

// Every row's key, in the data set's order.
std::vector<qint64> keys(const DataSet& ds) {
    std::vector<qint64> out;
    const int id = ds.fieldIndex(QStringLiteral("id"));
    out.reserve(size_t(ds.recordCount()));
    for (int r = 0; r < ds.recordCount(); ++r) out.push_back(ds.value(r, id).toLongLong());
    return out;
}

bool waitForEnd(const DataSet& ds) {
    return QTest::qWaitFor([&] { return !ds.isStreaming(); }, 60000);
}

}  // namespace

class TestStreamedOpen : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<Connection> m_conn;

    std::unique_ptr<DataSet> records() {
        auto ds = std::make_unique<DataSet>(*m_conn, QStringLiteral("ctsb"));
        ds->setSql(kOrdered);
        ds->setUpdateTable(QStringLiteral("djmnl"));
        ds->setKeyField(QStringLiteral("id"));
        ds->setLocalOrder(QStringLiteral("sssj"));
        return ds;
    }
    // `count` records whose times are out of the order they were made in,
    // many equal and every 97th NULL.
    void addRecords(int count) {
        if (count == 0) return;
        m_conn->execute(
            {QStringLiteral("set max_recursive_iterations = :n"), {{QStringLiteral("n"), count}}});
        m_conn->execute(
            {QStringLiteral(
                 "insert into djmnl (sssj, hzxm, ksmpy, ksmid) "
                 "with recursive n(i) as (select 1 union all select i + 1 from n where i < :count) "
                 "select if(i % 97 = 0, null, timestamp'2025-01-01 00:00:00' + "
                 "interval (i * 7919 % 3000) minute), concat('p', i), 'nk', '100000' from n"),
             {{QStringLiteral("count"), count}}});
    }
    // Statements of this test's user still running a read of djmnl.
    int runningReads() {
        return m_conn
            ->scalar({QStringLiteral("select count(*) from information_schema.processlist "
                                     "where db = database() and info like 'select * from djmnl%' "
                                     "and id <> connection_id()"),
                      {}})
            .toInt();
    }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("so"));
        QVERIFY(m_dbs->ok());
        m_conn = std::make_unique<Connection>(TestServer::settings(m_dbs->names().kvom));
        m_conn->open();
    }
    void init() { QVERIFY(m_dbs->clear()); }

    // The first rows are there at once, the rest arrive between events; the
    // list it ends with is the whole read's, in the local order.
    void streamedListEqualsWholeRead_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("streams");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("fewer than the first rows") << kFirst - 1 << false;
        QTest::newRow("many") << 20000 << true;
    }
    void streamedListEqualsWholeRead() {
        QFETCH(int, count);
        QFETCH(bool, streams);
        addRecords(count);
        auto whole = records();
        whole->open();
        QCOMPARE(whole->recordCount(), count);

        auto ds = records();
        QSignalSpy appended(ds.get(), &DataSet::rowsAppended);
        QSignalSpy ended(ds.get(), &DataSet::streamEnded);
        ds->reopenStreaming(ds->query(), kFirst);
        QVERIFY(ds->isActive());
        QCOMPARE(ds->isStreaming(), streams);
        if (streams) {
            QVERIFY(ds->recordCount() >= kFirst);
            QVERIFY(ds->recordCount() < count);
            QCOMPARE(ds->recNo(), 0);
            // The data set's own connection is free while the rows arrive.
            QCOMPARE(m_conn->scalar({QStringLiteral("select count(*) from djmnl"), {}}).toInt(),
                     count);
        }
        QVERIFY(waitForEnd(*ds));
        QCOMPARE(ended.size(), streams ? 1 : 0);
        QCOMPARE(appended.isEmpty(), !streams);
        QCOMPARE(ds->recordCount(), count);
        QCOMPARE(keys(*ds), keys(*whole));
        // In the local order: by time, NULL first, equal times in the order made.
        const int time = ds->fieldIndex(QStringLiteral("sssj"));
        for (int r = 1; r < ds->recordCount(); ++r) {
            const QVariant a = ds->value(r - 1, time);
            const QVariant b = ds->value(r, time);
            QVERIFY2(a.isNull() || (!b.isNull() && a.toDateTime() <= b.toDateTime()),
                     qPrintable(QString::number(r)));
            if (a == b) QVERIFY(keys(*ds)[size_t(r - 1)] < keys(*ds)[size_t(r)]);
        }
    }

    // Rows that do not come in the local order are put in it once all are
    // in, as a whole read puts them.
    void rowsOutOfOrderAreSortedAtTheEnd() {
        addRecords(5000);
        auto whole = records();
        whole->open();
        auto ds = records();
        ds->reopenStreaming({QStringLiteral("select * from djmnl order by id desc"), {}}, kFirst);
        QVERIFY(ds->isStreaming());
        QSignalSpy reordered(ds.get(), &DataSet::reordered);
        QVERIFY(waitForEnd(*ds));
        QCOMPARE(reordered.size(), 1);
        whole->setQuery({QStringLiteral("select * from djmnl order by id desc"), {}});
        whole->open();
        QCOMPARE(keys(*ds), keys(*whole));
    }

    // Whatever changes the rows or their order first reads the rest: the
    // change lands on the row it was meant for, with every row there.
    void changesWaitForTheRest_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("edit") << "edit";
        QTest::newRow("append") << "append";
        QTest::newRow("sort") << "sort";
        QTest::newRow("filter") << "filter";
        QTest::newRow("delete") << "delete";
    }
    void changesWaitForTheRest() {
        QFETCH(QString, change);
        const int count = 20000;
        addRecords(count);
        auto ds = records();
        ds->reopenStreaming(ds->query(), kFirst);
        QVERIFY(ds->isStreaming());
        ds->moveTo(3);
        const qint64 id = ds->intValue(QStringLiteral("id"));
        if (change == QLatin1String("edit")) {
            ds->setValue(QStringLiteral("hzxm"), QStringLiteral("改过"));
            QVERIFY(!ds->isStreaming());
            QCOMPARE(ds->recordCount(), count);
            QCOMPARE(ds->recNo(), 3);
            ds->post();
            QCOMPARE(m_conn
                         ->scalar({QStringLiteral("select hzxm from djmnl where id = :id"),
                                   {{QStringLiteral("id"), id}}})
                         .toString(),
                     QStringLiteral("改过"));
        } else if (change == QLatin1String("append")) {
            ds->append();
            QVERIFY(!ds->isStreaming());
            QCOMPARE(ds->recordCount(), count + 1);
            QCOMPARE(ds->recNo(), count);
            ds->cancel();
        } else if (change == QLatin1String("sort")) {
            ds->sortBy({{ds->fieldIndex(QStringLiteral("id")), true}});
            QVERIFY(!ds->isStreaming());
            QCOMPARE(ds->recordCount(), count);
            QCOMPARE(ds->intValue(QStringLiteral("id")), id);
            QCOMPARE(
                ds->value(0, ds->fieldIndex(QStringLiteral("id"))).toLongLong(),
                m_conn->scalar({QStringLiteral("select max(id) from djmnl"), {}}).toLongLong());
        } else if (change == QLatin1String("filter")) {
            ds->setFilter(QStringLiteral("hzxm='p7'"));
            ds->setFiltered(true);
            QVERIFY(!ds->isStreaming());
            QCOMPARE(ds->recordCount(), 1);
        } else {
            ds->remove();
            QVERIFY(!ds->isStreaming());
            QCOMPARE(ds->recordCount(), count - 1);
            QCOMPARE(m_conn
                         ->scalar({QStringLiteral("select count(*) from djmnl where id = :id"),
                                   {{QStringLiteral("id"), id}}})
                         .toInt(),
                     0);
        }
    }

    // A stream stopped half-way (another view, a close, the data set's end)
    // reads no further; the server's read ends, and the next open works.
    void stopHalfWayLeavesUsableConnections_data() {
        QTest::addColumn<QString>("stop");
        QTest::newRow("another view") << "reopen";
        QTest::newRow("close") << "close";
        QTest::newRow("end of the data set") << "destroy";
    }
    void stopHalfWayLeavesUsableConnections() {
        QFETCH(QString, stop);
        const int count = 60000;
        addRecords(count);
        auto ds = records();
        QSignalSpy ended(ds.get(), &DataSet::streamEnded);
        ds->reopenStreaming(ds->query(), kFirst);
        QVERIFY(ds->isStreaming());
        QVERIFY(QTest::qWaitFor([&] { return ds->recordCount() > kFirst; }, 30000));
        QVERIFY(ds->isStreaming());
        const int before = ds->recordCount();
        if (stop == QLatin1String("reopen")) {
            ds->reopen({QStringLiteral("select * from djmnl where hzxm = 'p9'"), {}});
            QCOMPARE(ds->recordCount(), 1);
        } else if (stop == QLatin1String("close")) {
            ds->close();
            QVERIFY(!ds->isActive());
        } else {
            ds.reset();
        }
        if (ds) {
            QVERIFY(!ds->isStreaming());
            QCOMPARE(ended.size(), 1);
            // Nothing more arrives.
            const int now = ds->recordCount();
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            QCOMPARE(ds->recordCount(), now);
        }
        QVERIFY(before < count);
        QVERIFY(QTest::qWaitFor([&] { return runningReads() == 0; }, 30000));
        QCOMPARE(m_conn->scalar({QStringLiteral("select count(*) from djmnl"), {}}).toInt(), count);
        auto next = records();
        next->reopenStreaming(next->query(), kFirst);
        next->finishStream();
        QCOMPARE(next->recordCount(), count);
    }

    // A statement the server refuses leaves the data set as it was.
    void failedOpenChangesNothing() {
        addRecords(10);
        auto ds = records();
        ds->open();
        QVERIFY_THROWS_EXCEPTION(
            DbError, ds->reopenStreaming({QStringLiteral("select * from no_such_table"), {}}, 5));
        QVERIFY(!ds->isStreaming());
        QCOMPARE(ds->recordCount(), 10);
        QCOMPARE(ds->query().sql, kOrdered);
    }
};

QTEST_GUILESS_MAIN(TestStreamedOpen)
#include "tst_streamedopen.moc"
