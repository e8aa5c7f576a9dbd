#include <QFile>
#include <QTest>

#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "support/TestServer.h"

using namespace osvika;
using namespace osvika::db;
using test::exec;
using test::TestServer;

Q_DECLARE_METATYPE(osvika::db::DataSet::RefreshRead)

namespace {

// The record list's statement: one department's records of one item since
// a date, in the order of their time.
const QString kView =
    QStringLiteral("select * from djmnl where ksmpy = :ksmpy and ksmid = :ksmid and sssj >= :sssj");

void configure(DataSet& ds) {
    ds.setQuery(
        {kView,
         {{"ksmpy", "dept"}, {"ksmid", "100000"}, {"sssj", QDateTime(QDate(2025, 1, 1), {})}}});
    ds.setUpdateTable("djmnl");
    ds.setKeyField("id");
    ds.setLocalOrder("sssj");
    ds.setChangeTracking("xgsj", "djmnl_removed", "ksmpy = :ksmpy and ksmid = :ksmid");
}

// Every cell of every visible row, in order, then the current row and the
// state: what a reopen leaves.
QStringList snapshot(const DataSet& ds) {
    QStringList out;
    for (int r = 0; r < ds.recordCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < ds.fieldCount(); ++c) {
            const QVariant v = ds.value(r, c);
            cells << (v.isNull() ? QStringLiteral("NULL")
                      : v.metaType().id() == QMetaType::QDateTime
                          ? v.toDateTime().toString(Qt::ISODateWithMs)
                          : v.toString());
        }
        out << cells.join(u'|');
    }
    out << QStringLiteral("current %1, state %2, sorted by %3")
               .arg(ds.recNo())
               .arg(int(ds.state()))
               .arg(ds.sortKeys().empty() ? -1 : ds.sortKeys().front().column);
    return out;
}

}  // namespace

class TestRefresh : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<Connection> m_mine;   // the list's
    std::unique_ptr<Connection> m_other;  // another client's

    // What a full read of the same statement shows now.
    QStringList fullRead() {
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        DataSet ds(c, "full");
        configure(ds);
        ds.open();
        return snapshot(ds);
    }
    void other(const QString& sql) { exec(*m_other, sql); }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("rfr"));
        QVERIFY(m_dbs->ok());
        m_mine = std::make_unique<Connection>(TestServer::settings(m_dbs->names().kvom));
        m_mine->open();
        m_other = std::make_unique<Connection>(TestServer::settings(m_dbs->names().kvom));
        m_other->open();
    }
    void init() {
        QVERIFY(m_dbs->clear());
        other("delete from djmnl_removed");
        // Twenty records of the list, each at a time of its own, stamped an
        // hour ago (long before any read), and five of another item and
        // department. Records at the same time come in key order, as the
        // server reads them by the list's index; which order a server gives
        // them in is its choice, so only the one case below has such a tie.
        other(
            "insert into djmnl (id, hzzyh, hzxm, sssj, ksmpy, ksmid, xgsj) select seq, "
            "concat('H', seq), concat('p', seq), '2025-03-01' + interval seq hour, "
            "'dept', '100000', now(6) - interval 1 hour from seq_1_to_20");
        other(
            "insert into djmnl (id, hzzyh, sssj, ksmpy, ksmid, xgsj) select 100 + seq, "
            "concat('X', seq), '2025-03-05', if(seq < 3, 'dept', 'other'), '100001', "
            "now(6) - interval 1 hour from seq_1_to_5");
    }

    // Another client's changes, then a refresh: exactly the rows, order,
    // current row and state a full read of the same statement gives, read
    // from what changed.
    void refreshEqualsAFullRead_data() {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<int>("rows");
        QTest::newRow("nothing changed") << QStringList{} << 20;
        QTest::newRow("insert in scope")
            << QStringList{"insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('N1', "
                           "'2025-03-02 12:00', 'dept', '100000')"}
            << 21;
        QTest::newRow("insert at a time another has")
            << QStringList{"insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('N2', "
                           "'2025-03-01 03:00', 'dept', '100000')"}
            << 21;
        QTest::newRow("insert out of scope")
            << QStringList{"insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('N3', "
                           "'2025-03-02', 'dept', '100001')",
                           "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('N4', "
                           "'2024-12-31', 'dept', '100000')"}
            << 20;
        QTest::newRow("update in scope")
            << QStringList{"update djmnl set hzxm = 'new' where id = 7"} << 20;
        QTest::newRow("update that moves it in the order")
            << QStringList{"update djmnl set sssj = '2025-03-09 08:00' where id = 1"} << 20;
        QTest::newRow("update out of scope")
            << QStringList{"update djmnl set ksmid = '100001' where id = 4",
                           "update djmnl set sssj = '2024-06-01' where id = 9"}
            << 18;
        QTest::newRow("moved to another item and on to a third")
            << QStringList{"update djmnl set ksmid = '100001' where id = 4",
                           "update djmnl set ksmid = '100002' where id = 4"}
            << 19;
        QTest::newRow("moved out and back")
            << QStringList{"update djmnl set ksmpy = 'other' where id = 4",
                           "update djmnl set ksmpy = 'dept', hzxm = 'back' where id = 4"}
            << 20;
        QTest::newRow("update into scope")
            << QStringList{"update djmnl set ksmid = '100000' where id = 101"} << 21;
        QTest::newRow("delete") << QStringList{"delete from djmnl where id in (3, 20)"} << 18;
        QTest::newRow("delete and the same key again")
            << QStringList{"delete from djmnl where id = 5",
                           "insert into djmnl (id, hzzyh, sssj, ksmpy, ksmid) values (5, 'again', "
                           "'2025-03-01', 'dept', '100000')"}
            << 20;
        QTest::newRow("delete of a row out of scope")
            << QStringList{"delete from djmnl where id = 103"} << 20;
        const QString insertN5 =
            "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('N5', '2025-03-04', 'dept', "
            "'100000')";
        QTest::newRow("all of it")
            << QStringList{insertN5, "update djmnl set hzxm = 'x' where id = 2",
                           "update djmnl set ksmpy = 'other' where id = 6",
                           "update djmnl set ksmpy = 'dept', ksmid = '100000' where id = 102",
                           "delete from djmnl where id = 8"}
            << 20;
    }
    void refreshEqualsAFullRead() {
        QFETCH(QStringList, changes);
        QFETCH(int, rows);
        DataSet ds(*m_mine, "ctsb");
        configure(ds);
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Full);  // the first read
        ds.moveTo(10);
        for (const QString& sql : changes) other(sql);
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Changes);
        QCOMPARE(ds.recordCount(), rows);
        QCOMPARE(snapshot(ds), fullRead());
        // And again, with nothing changed in between.
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Changes);
        QCOMPARE(snapshot(ds), fullRead());
    }

    // A row written in a transaction that commits after a refresh (its
    // stamp is older than that read) is there at the next one.
    void lateCommitIsSeen() {
        DataSet ds(*m_mine, "ctsb");
        configure(ds);
        ds.refresh();
        other("start transaction");
        other("update djmnl set hzxm = 'late' where id = 12");
        other(
            "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('L1', '2025-03-02', 'dept', "
            "'100000')");
        other("delete from djmnl where id = 14");
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Changes);
        QCOMPARE(ds.recordCount(), 20);
        other("commit");
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Changes);
        QCOMPARE(snapshot(ds), fullRead());
        const int hzxm = ds.fieldIndex("hzxm");
        QStringList names;
        for (int r = 0; r < ds.recordCount(); ++r) names << ds.value(r, hzxm).toString();
        QVERIFY(names.contains("late"));
        QVERIFY(!names.contains("p14"));
    }

    // The local order, filter and state come back as a reopen leaves them:
    // a title-click sort is undone, an edit in progress dropped, the first
    // row current, the filter applied to the new rows.
    void refreshLeavesTheListAsAReopen() {
        DataSet ds(*m_mine, "ctsb");
        configure(ds);
        ds.refresh();
        ds.sortBy({{ds.fieldIndex("hzxm"), true}});
        ds.moveTo(3);
        ds.setValue("hzxm", "typed, not posted");
        other("update djmnl set hzxm = 'p99' where id = 2");
        other(
            "insert into djmnl (hzzyh, hzxm, sssj, ksmpy, ksmid) values ('N', 'p0', '2025-03-01', "
            "'dept', '100000')");
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Changes);
        QCOMPARE(snapshot(ds), fullRead());

        ds.setFilter("hzxm = 'p99'");
        ds.setFiltered(true);
        other("update djmnl set hzxm = 'p99' where id = 15");
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Changes);
        QCOMPARE(ds.recordCount(), 2);
    }

    // Another statement or other parameters than the last read, and a
    // database without the stamp or the table of deleted rows (not yet
    // upgraded): a full read, with the same rows.
    void readsInFullWhenItCannotTell_data() {
        QTest::addColumn<QString>("setUp");
        QTest::newRow("another parameter") << "param";
        QTest::newRow("no stamp column") << "alter table djmnl drop xgsj";
        QTest::newRow("no table of deleted rows")
            << "drop trigger djmnl_note_deleted; drop trigger djmnl_note_moved; drop table "
               "djmnl_removed";
    }
    void readsInFullWhenItCannotTell() {
        QFETCH(QString, setUp);
        test::TestDatabases old(QStringLiteral("rfo"));
        QVERIFY(old.ok());
        Connection mine(TestServer::settings(old.names().kvom));
        mine.open();
        const bool param = setUp == "param";
        if (!param) QVERIFY(TestServer::runSql(setUp, old.names().kvom));
        exec(mine,
             "insert into djmnl (id, hzzyh, sssj, ksmpy, ksmid) values (1, 'A', '2025-03-01', "
             "'dept', '100000'), (2, 'B', '2025-03-02', 'dept', '100000')");
        DataSet ds(mine, "ctsb");
        configure(ds);
        ds.refresh();
        Connection other(TestServer::settings(old.names().kvom));
        other.open();
        exec(other, "delete from djmnl where id = 1");
        exec(other,
             "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('C', '2025-03-03', 'dept', "
             "'100000')");
        if (param) ds.setParam("sssj", QDateTime(QDate(2025, 3, 3), {}));
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Full);
        QStringList keys;
        for (int r = 0; r < ds.recordCount(); ++r)
            keys << ds.value(r, ds.fieldIndex("hzzyh")).toString();
        const QStringList expected = param ? QStringList{"C"} : QStringList{"B", "C"};
        QCOMPARE(keys, expected);
        // Without the tracking the next one reads in full again; with it, changes.
        QCOMPARE(ds.refresh(), param ? DataSet::RefreshRead::Changes : DataSet::RefreshRead::Full);
    }

    // A column added to the table after the last read: the list is read in
    // full, with the new layout.
    void tableChangedUnderTheList() {
        test::TestDatabases db(QStringLiteral("rfl"));
        QVERIFY(db.ok());
        Connection mine(TestServer::settings(db.names().kvom));
        mine.open();
        exec(mine,
             "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('A', '2025-03-01', 'dept', "
             "'100000')");
        DataSet ds(mine, "ctsb");
        configure(ds);
        ds.refresh();
        exec(mine, "alter table djmnl add extra int");
        exec(mine,
             "insert into djmnl (hzzyh, sssj, ksmpy, ksmid, extra) values ('B', '2025-03-02', "
             "'dept', '100000', 7)");
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Full);
        QCOMPARE(ds.recordCount(), 2);
        QCOMPARE(ds.value(1, ds.requireField("extra")).toInt(), 7);
    }

    // The README's upgrade gives a database made before the change stamp
    // what a refresh reads from.
    void readmeUpgrade() {
        test::TestDatabases old(QStringLiteral("rfu"));
        QVERIFY(old.ok());
        QVERIFY(TestServer::runSql(
            "drop trigger djmnl_note_deleted; drop trigger djmnl_note_moved; "
            "drop table djmnl_removed; alter table djmnl drop key djmnl_changed, drop xgsj",
            old.names().kvom));
        QFile readme(QStringLiteral(OSVIKA_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        const qsizetype from = text.indexOf(QStringLiteral("<!-- change-stamp -->"));
        const qsizetype to = text.indexOf(QStringLiteral("<!-- /change-stamp -->"));
        QVERIFY(from > 0 && to > from);
        QString sql = text.mid(from, to - from);
        sql = sql.mid(sql.indexOf(QStringLiteral("```sql")) + 6);
        sql.truncate(sql.indexOf(QStringLiteral("```")));
        sql.replace(QStringLiteral("`kvom`"), QStringLiteral("`%1`").arg(old.names().kvom));
        QVERIFY(sql.contains(old.names().kvom));

        Connection mine(TestServer::settings(old.names().kvom));
        mine.open();
        exec(mine,
             "insert into djmnl (id, hzzyh, sssj, ksmpy, ksmid) values (1, 'A', '2025-03-01', "
             "'dept', '100000'), (2, 'B', '2025-03-02', 'dept', '100000'), (3, 'C', "
             "'2025-03-03', 'dept', '100000')");
        QVERIFY(TestServer::runSql(sql));
        DataSet ds(mine, "ctsb");
        configure(ds);
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Full);
        exec(mine, "delete from djmnl where id = 1");
        exec(mine, "update djmnl set ksmid = '100001' where id = 2");
        exec(mine, "update djmnl set hzxm = 'changed' where id = 3");
        QCOMPARE(ds.refresh(), DataSet::RefreshRead::Changes);
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.text("hzxm"), QStringLiteral("changed"));
    }

    // A refresh that fails (the server gone) leaves the list as it was and
    // throws; the next one after the restart reads what changed meanwhile.
    void failedRefreshKeepsTheList() {
        DataSet ds(*m_mine, "ctsb");
        configure(ds);
        ds.refresh();
        ds.moveTo(5);
        const QStringList before = snapshot(ds);
        other("update djmnl set hzxm = 'meanwhile' where id = 1");
        m_other.reset();
        QVERIFY(TestServer::stop());
        const bool failed = [&] {
            try {
                ds.refresh();
            } catch (const DbError&) {
                return true;
            }
            return false;
        }();
        QVERIFY(TestServer::start());
        QVERIFY(failed);
        QCOMPARE(snapshot(ds), before);
        m_other = std::make_unique<Connection>(TestServer::settings(m_dbs->names().kvom));
        m_other->open();
        ds.refresh();
        QCOMPARE(snapshot(ds), fullRead());
    }
};

QTEST_GUILESS_MAIN(TestRefresh)
#include "tst_refresh.moc"
