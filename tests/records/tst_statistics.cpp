/*
 * Checks the four statistics over the registrations of one department and item: workload per
 * doctor, pathology, clinical diagnosis and sex. The records are inserted once in initTestCase()
 * and shared, so the expected counts depend on that set as a whole. A count returns its rows and
 * also leaves them in a result data set and in named work tables; the tests compare all of these.
 * Others cover recounting, reset, progress reports and a failing statement. The last test changes
 * the collation of the tables and therefore has to stay last.
 */
#include <QTest>

#include "common/Gbk.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/MainData.h"
#include "records/Statistics.h"
#include "support/TestServer.h"

using namespace osvika;
using records::Statistic;
using records::Statistics;
using test::exec;
using test::TestServer;

// Lets QVariant hold the enum, which addColumn and QFETCH need for the column "which".
Q_DECLARE_METATYPE(records::Statistic)

namespace {
const QString kDept = QStringLiteral("肾病内科");
const QString kItem = QStringLiteral("100000");

QDate day(const char* text) {
    return QDate::fromString(QLatin1String(text), Qt::ISODate);
}

// A result row as "xm|zd|zs|hj", "-" for an empty count.
QStringList asText(const std::vector<records::StatisticRow>& rows) {
    QStringList out;
    // An absent count must stay distinct from 0: the diagnosis and sex rows have no zs and hj at
    // all, while a workload row can have a real 0.
    const auto n = [](const std::optional<qint64>& v) {
        return v ? QString::number(*v) : QStringLiteral("-");
    };
    for (const auto& r : rows)
        out << QStringLiteral("%1|%2|%3|%4").arg(r.xm).arg(r.zd).arg(n(r.zs), n(r.hj));
    return out;
}

// The grid's data set as the same text, so what the grid shows is checked too.
QStringList asText(const db::DataSet& ds) {
    // Must give the same text as the overload above, so that one expected list serves for both. In
    // column 0 a NULL stays empty text, because there it is a name; only the three counts turn
    // into "-".
    QStringList out;
    for (int r = 0; r < ds.recordCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c) {
            const QVariant v = ds.value(r, c);
            cells << (c > 0 && v.isNull() ? QStringLiteral("-") : v.toString());
        }
        out << cells.join(u'|');
    }
    return out;
}
}  // namespace

// QtTest runs the slots in the order of their declaration. There is no init() here: a test that
// adds records must give them dates outside the ranges used before it, or restore what it changes.
class TestStatistics : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_kv;
    std::unique_ptr<db::MainData> m_data;

    // The marker :v is filled from the list in order, so the values must follow the order of the
    // columns. An invalid QVariant is stored as NULL. Department and item default to the scope
    // being counted.
    void insert(int id, const char* sssj, const QVariant& zdys, const QVariant& zs1,
                const QVariant& blzd, const QVariant& jbzd, const QVariant& xb,
                const QString& dept = kDept, const QString& item = kItem) {
        exec(*m_kv,
             "insert into djmnl (id, sssj, zdys, zs_1, blzd, jbzd, xb, ksmpy, ksmid) values (:v, "
             ":v, :v, :v, :v, :v, :v, :v, :v)",
             {id, QString::fromLatin1(sssj), zdys, zs1, blzd, jbzd, xb, dept, item});
    }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("stat"));
        QVERIFY(m_dbs->ok());
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        const QVariant null;
        // Ids out of sampling order: the walk follows sssj, not the id.
        insert(5, "2025-03-01 00:00:00", "张三", "李四", "IgA肾病", "肾病综合征", "男");
        // The blank after 肾病综合征 is intended: it makes this clinical diagnosis a name of its own.
        insert(3, "2025-03-02 09:00:00", "李四", "张三", "IgA肾病", "肾病综合征 ", "女");
        // Differs from IgA肾病 only in the case of one letter, and has NULL as its clinical
        // diagnosis.
        insert(1, "2025-03-03 10:00:00", "张三", "王五", "IGA肾病", null, "男");
        // Has no managing doctor and no pathology, an empty clinical diagnosis, and a sex that is
        // neither 男 nor 女.
        insert(6, "2025-03-04 11:00:00", "赵六", null, null, "", "未知");
        // Has no operator, yet it counts, under the empty name. Its time is exactly midnight,
        // which is the end bound of the ranges up to 03-05.
        insert(2, "2025-03-05 00:00:00", null, "王五", "膜性肾病", "肾病综合征", "女");
        insert(4, "2025-03-05 08:00:00", "张三", "孙七", "IgA肾病", "肾病综合征", "男");
        // Outside the scope or before every range used below.
        insert(7, "2025-03-02 10:00:00", "别项", "别项", "别项诊断", "别项", "男", kDept,
               QStringLiteral("100001"));
        // Same item number in another department, so a filter on the item alone would let it in.
        insert(8, "2025-03-02 10:00:00", "别科", "别科", "别科诊断", "别科", "女",
               QStringLiteral("肾病外科"));
        // One second before the first day, which shows that the start bound is not rounded down.
        insert(9, "2025-02-28 23:59:59", "前一天", "前一天", "前一天", "前一天", "男");
        // A managing doctor's name of 40 bytes, beyond the 30 of zsz.
        insert(10, "2025-04-01 08:00:00", "张三", QString(20, u'长'), "IgA肾病", "", "男");

        m_data = std::make_unique<db::MainData>(m_dbs->names());
        m_data->connectAll(QStringLiteral("127.0.0.1"), TestServer::port(),
                           TestServer::optionFile());
        // The scope of the counts is taken from this shared state, not passed as an argument. A
        // test that changes it has to put it back.
        m_data->state().deptCode = kDept;
        m_data->state().itemId = kItem;
    }

    void counts_data() {
        QTest::addColumn<Statistic>("which");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QStringList>("expected");
        const QDate mar1 = day("2025-03-01");
        const QDate mar5 = day("2025-03-05");
        const QDate mar6 = day("2025-03-06");
        // R1..R5 of 03-01..03-05: the end bound is 03-05 00:00:00, so the
        // record of 03-05 08:00 is left out and the one at midnight is in.
        QTest::newRow("workload: operators, then managers who never operate")
            << Statistic::Workload << mar1 << mar5
            << QStringList{"张三|2|1|3", "李四|1|1|2", "赵六|1|0|1", "|1|1|2", "王五|0|2|2"};
        // With the end bound at 03-06 00:00, record 4 of 03-05 08:00 comes in. Its operator 张三
        // goes from 2 to 3 operations, and its manager 孙七 is new, with 0 operations and 1 managed.
        // The last number is the sum: 3 and 1 give 4.
        QTest::newRow("workload: one more day adds an operation and a manager")
            << Statistic::Workload << mar1 << mar6
            << QStringList{"张三|3|1|4", "李四|1|1|2", "赵六|1|0|1",
                           "|1|1|2",     "王五|0|2|2", "孙七|0|1|1"};
        // Records 5 and 3 share IgA肾病; records 1, 6 and 2 give one row each. The rows come in the
        // order in which the names first occur, not by size.
        QTest::newRow("pathology: case differs, NULL is the empty name")
            << Statistic::Pathology << mar1 << mar5
            << QStringList{"IgA肾病|2|-|-", "IGA肾病|1|-|-", "|1|-|-", "膜性肾病|1|-|-"};
        // Record 1 with NULL and record 6 with empty text fall together into the empty name,
        // giving 2. Record 3 stands alone because of its blank.
        QTest::newRow("clinical: a trailing blank differs, NULL and empty are one name")
            << Statistic::Clinical << mar1 << mar5
            << QStringList{"肾病综合征|2|-|-", "肾病综合征 |1|-|-", "|2|-|-"};
        // Four of the five records are counted; record 6 with 未知 belongs to neither row.
        QTest::newRow("sex: other values in neither row")
            << Statistic::Sex << mar1 << mar5 << QStringList{"男性|2|-|-", "女性|2|-|-"};
        // Start and end are the same instant here, so only record 5, taken exactly at 00:00:00, is
        // within the range.
        QTest::newRow("start day at midnight only")
            << Statistic::Workload << mar1 << mar1 << QStringList{"张三|1|0|1", "李四|0|1|1"};
        // Record 3 of 03-02 09:00 is in. Record 1 of 03-03 10:00 lies after the end bound of 03-03
        // 00:00 and is out.
        QTest::newRow("start day after midnight in, end day after midnight out")
            << Statistic::Pathology << day("2025-03-02") << day("2025-03-03")
            << QStringList{"IgA肾病|1|-|-"};
        QTest::newRow("empty range: workload")
            << Statistic::Workload << day("2024-01-01") << day("2024-01-31") << QStringList{};
        QTest::newRow("empty range: clinical")
            << Statistic::Clinical << day("2024-01-01") << day("2024-01-31") << QStringList{};
        // The two sex rows are fixed and not derived from the records, so they remain with a count
        // of 0 where the other statistics return no row.
        QTest::newRow("empty range: sex keeps both rows")
            << Statistic::Sex << day("2024-01-01") << day("2024-01-31")
            << QStringList{"男性|0|-|-", "女性|0|-|-"};
        QTest::newRow("end before start: pathology")
            << Statistic::Pathology << mar5 << mar1 << QStringList{};
        QTest::newRow("end before start: sex")
            << Statistic::Sex << mar5 << mar1 << QStringList{"男性|0|-|-", "女性|0|-|-"};
        // Twenty characters of two bytes each in GBK make 40 bytes. A name cut to 30 would show up
        // as a different row.
        QTest::newRow("a managing doctor's long name is kept whole")
            << Statistic::Workload << day("2025-04-01") << day("2025-04-02")
            << QStringList{"张三|1|0|1", QString(20, u'长') + "|0|1|1"};
    }
    void counts() {
        QFETCH(Statistic, which);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QStringList, expected);
        Statistics stats(*m_data);
        // The same expected list is held against three places in turn: the returned rows, the data
        // set of the grid and the work table ABSQuery2.
        QCOMPARE(asText(stats.count(which, from, to)), expected);
        QCOMPARE(asText(stats.result()), expected);
        QCOMPARE(stats.tableRows(QStringLiteral("ABSQuery2")).size(), expected.size());
        // The result table holds what the engine returned, NULLs included.
        QStringList table;
        // The loop variable is a copy because its cells are rewritten. tableRows() gives NULL as
        // the text NULL, which becomes "-" to match the expected form. Column 0 is skipped, so a
        // name is compared as it is.
        for (QStringList r : stats.tableRows(QStringLiteral("ABSQuery2"))) {
            for (int c = 1; c < r.size(); ++c)
                if (r[c] == "NULL") r[c] = "-";
            table << r.join(u'|');
        }
        QCOMPARE(table, expected);
    }

    // The work tables after a workload count: the values in sssj order,
    // NULL as empty text, the name list in order of first appearance.
    void workTables() {
        Statistics stats(*m_data);
        stats.count(Statistic::Workload, day("2025-03-01"), day("2025-03-05"));
        const QList<QStringList> values{
            {"张三", "李四"}, {"李四", "张三"}, {"张三", "王五"}, {"赵六", ""}, {"", "王五"}};
        QCOMPARE(stats.tableRows(QStringLiteral("ABSQuery3")), values);
        // The operators are gone through first, then the managers. 王五 is already a manager in the
        // third record, yet comes after 赵六 and the empty name, who operate later.
        const QList<QStringList> names{{"张三"}, {"李四"}, {"赵六"}, {""}, {"王五"}};
        QCOMPARE(stats.tableRows(QStringLiteral("ABSQuery1")), names);
        // The diagnosis counts leave the second value NULL.
        stats.count(Statistic::Clinical, day("2025-03-01"), day("2025-03-03"));
        // Only records 5 and 3 lie before the end bound of 03-03 00:00. The blank at the end of
        // the second name has to survive in the table.
        const QList<QStringList> clinical{{"肾病综合征", "NULL"}, {"肾病综合征 ", "NULL"}};
        QCOMPARE(stats.tableRows(QStringLiteral("ABSQuery3")), clinical);
    }

    // Counting again replaces the result; a reset empties every work table
    // and closes the result.
    void countAgainAndReset() {
        Statistics stats(*m_data);
        const auto first = stats.count(Statistic::Workload, day("2025-03-01"), day("2025-03-06"));
        const auto second = stats.count(Statistic::Workload, day("2025-03-01"), day("2025-03-06"));
        QCOMPARE(asText(second), asText(first));
        // Six records lie in the range, and they hold six different names. Tables that were not
        // emptied before the second count would have twelve rows here.
        QCOMPARE(stats.tableRows(QStringLiteral("ABSQuery3")).size(), 6);
        QCOMPARE(stats.tableRows(QStringLiteral("ABSQuery1")).size(), 6);
        // Makes sure that the result is open first; otherwise finding it closed after reset()
        // would prove nothing.
        QVERIFY(stats.result().isActive());
        stats.reset();
        QVERIFY(!stats.result().isActive());
        for (const char* t : {"ABSQuery1", "ABSQuery2", "ABSQuery3"})
            QVERIFY(stats.tableRows(QLatin1String(t)).isEmpty());
        QVERIFY(stats.rows().empty());
        // The records are read through ctsa, a data set that belongs to MainData and outlives the
        // Statistics object, so it is closed by a call of its own.
        stats.closeSource();
        QVERIFY(!m_data->ctsa().isActive());
    }

    // Progress reaches its total and never goes back.
    void progress() {
        Statistics stats(*m_data);
        // Below any real value, so that a first report of 0 is no step back. If no report came at
        // all, total would stay 0 and the test would fail.
        qint64 last = -1;
        qint64 total = 0;
        bool monotonic = true;
        stats.setProgress([&](qint64 done, qint64 all) {
            // Reports with a total of 0 are left out of the order check. They do still set total,
            // so the final report must carry the real total, and last must have reached it.
            if (all > 0 && done < last) monotonic = false;
            if (all > 0) last = done;
            total = all;
        });
        stats.count(Statistic::Workload, day("2025-03-01"), day("2025-03-06"));
        QVERIFY(monotonic);
        QVERIFY(total > 0);
        QCOMPARE(last, total);
    }

    // A failing statement throws; the result stays closed and the next
    // count works again.
    void failingStatement() {
        Statistics stats(*m_data);
        // Leaves rows and an open result behind, so the checks below show that the failed count
        // has cleared them.
        stats.count(Statistic::Sex, day("2025-03-01"), day("2025-03-05"));
        // Makes the query fail on the server while the connection stays up, so the count at the
        // end can run over the same one.
        exec(*m_kv, "rename table djmnl to djmnl_gone");
        bool thrown = false;
        try {
            stats.count(Statistic::Workload, day("2025-03-01"), day("2025-03-05"));
        } catch (const db::DbError& e) {
            thrown = true;
            // The error has to name the table that was not found, which shows that it comes from
            // this statement.
            QVERIFY2(e.message().contains("djmnl"), qPrintable(e.message()));
        }
        exec(*m_kv, "rename table djmnl_gone to djmnl");
        QVERIFY(thrown);
        QVERIFY(!stats.result().isActive());
        QVERIFY(stats.rows().empty());
        QCOMPARE(asText(stats.count(Statistic::Sex, day("2025-03-01"), day("2025-03-05"))),
                 (QStringList{"男性|2|-|-", "女性|2|-|-"}));
    }

    // On a table still in the server's old case-insensitive collation, a
    // department or item whose GBK bytes fold onto ours (内 = 溱, 'a1' = 'A1')
    // is not counted. Last: it leaves the tables in that collation.
    void oldCollationKeepsOthersOut() {
        QVERIFY(m_dbs->toOldCollation());
        // Of the three records only 22 is in scope. This one differs in the department and 21 in
        // the item, and each has doctors of its own, so a wrong match would show up as an extra
        // row.
        insert(20, "2026-06-01 08:00:00", "同名", "同名", "同名", "同名", "男",
               QStringLiteral("肾病溱科"));
        insert(21, "2026-06-01 09:00:00", "大小写", "大小写", "大小写", "大小写", "男", kDept,
               QStringLiteral("a1"));
        insert(22, "2026-06-01 10:00:00", "本科", "本科", "本科", "本科", "男", kDept,
               QStringLiteral("A1"));
        m_data->state().itemId = QStringLiteral("A1");
        Statistics stats(*m_data);
        const auto rows = stats.count(Statistic::Workload, day("2026-06-01"), day("2026-06-02"));
        // The shared state goes back to kItem before the comparison, which could leave the
        // function early.
        m_data->state().itemId = kItem;
        // One doctor is both operator and manager of record 22, so the single record counts once
        // in each column and 2 in the sum.
        QCOMPARE(asText(rows), (QStringList{"本科|1|1|2"}));
    }

    void cleanupTestCase() {
        // The connections are given up before the databases they work on.
        m_data.reset();
        m_kv.reset();
        m_dbs.reset();
    }
};

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
