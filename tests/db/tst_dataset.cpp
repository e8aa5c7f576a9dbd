/*
 * Runs DataSet, and Connection beneath it, against a live database server: rows are seeded with
 * plain SQL, read and changed through a data set, and then judged by asking the server again. The
 * tests share one connection, m_conn, opened once before the first test; the databases are cleared
 * before each test function and data row, and the row counts rely on that. Tests that need a
 * second client, another database or a short read timeout open a Connection of their own. A
 * function whose name ends in _data fills a table, and Qt Test runs the function of the same name
 * once for each row of it. Some tests stop the server, add triggers or change global settings, and
 * have to put these back because later tests use the same server.
 */
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <optional>

#include "common/Error.h"
#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/MainData.h"
#include "support/TestServer.h"

using namespace osvika;
using namespace osvika::db;
using test::TestServer;

namespace {
// There is no order by here, so the order of the rows is up to the server. Tests that rely on row
// positions set a local order as well.
const QString kRecords = QStringLiteral("select * from djmnl");

// Gives a whole hour on a day of March 2025, so at(7) is 2025-03-07 09:00. The day has to be 1 to
// 31 and the hour 0 to 23; outside that QDateTime is invalid.
QDateTime at(int day, int hour = 9) {
    return QDateTime(QDate(2025, 3, day), QTime(hour, 0));
}
}  // namespace

// Qt Test calls the private slots in the order they are declared. The helpers stand in the plain
// private part so that they are not run as tests.
class TestDataSet : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Declared after m_dbs and therefore destroyed before it, so the connection is gone before the
    // object that stands for its databases.
    std::unique_ptr<Connection> m_conn;

    // Names the update table and the key field, which post() and remove() need to write a row
    // back. The data set is returned closed, so the caller can still set parameters, a local order
    // or a write condition before open().
    std::unique_ptr<DataSet> records(const QString& sql = kRecords) {
        auto ds = std::make_unique<DataSet>(*m_conn, QStringLiteral("ctsb"));
        ds->setSql(sql);
        ds->setUpdateTable(QStringLiteral("djmnl"));
        ds->setKeyField(QStringLiteral("id"));
        return ds;
    }
    // The rows belong to a record through id, but their own key is iid, so a generated key is read
    // from iid. Tests that link this data set to a master replace the statement, since the master
    // then supplies the id.
    std::unique_ptr<DataSet> attachments(qlonglong recordId) {
        auto zp = std::make_unique<DataSet>(*m_conn, QStringLiteral("zp"));
        zp->setSql(QStringLiteral("select * from grxp where id = :id"));
        zp->setParam("id", recordId);
        zp->setUpdateTable("grxp");
        zp->setKeyField("iid");
        return zp;
    }
    // Runs on the shared connection without telling any data set. Rows already loaded keep their
    // old values until they are read again, which several tests use to play another client.
    void exec(const QString& sql, const Params& p = {}) { m_conn->execute({sql, p}); }
    // Asks the server for one value, so a test can tell what is stored from what a data set merely
    // holds.
    QVariant scalar(const QString& sql, const Params& p = {}) { return m_conn->scalar({sql, p}); }
    // Fills four columns and leaves the others to their defaults. Tests count on that: ksmpy is
    // 'nk' for each record made here, and columns such as sftj, hzln and xb start as NULL.
    qlonglong addRecord(const QString& name, const QDateTime& when) {
        exec(QStringLiteral(
                 "insert into djmnl (hzxm, sssj, ksmpy, ksmid) values (:n, :t, 'nk', '100000')"),
             {{"n", name}, {"t", when}});
        // last_insert_id() belongs to the session, so it has to follow the insert on the same
        // connection with no other insert between them.
        return scalar(QStringLiteral("select last_insert_id()")).toLongLong();
    }

private slots:
    // If a check in this function fails, Qt Test runs none of the tests, so no test has to ask
    // again whether the databases or m_conn exist.
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("ds"));
        QVERIFY(m_dbs->ok());
        // This makes one database the default for plain table names. Tables of the other one are
        // reached by a qualified name or through a separate connection.
        m_conn = std::make_unique<Connection>(TestServer::settings(m_dbs->names().kvom));
        m_conn->open();
    }
    // Qt Test calls this before each data row too, not just before each function, so rows of one
    // table do not see each other's records.
    void init() { QVERIFY(m_dbs->clear()); }

    // Takes one row written with SQL literals through the typed getters. The kinds come from the
    // columns of the result, so hzln is an Integer and sftj a Boolean even though both were sent
    // as plain literals.
    void typedFieldsAndNull() {
        exec(
            QStringLiteral("insert into djmnl (sssj, hzxm, hzln, sftj, sm) values "
                           "('2025-03-01 08:30:15', '李四', 42, true, null)"));
        auto ds = records();
        ds->open();
        QCOMPARE(ds->recordCount(), 1);
        QCOMPARE(ds->field(ds->fieldIndex("hzln")).kind, FieldKind::Integer);
        QCOMPARE(ds->field(ds->fieldIndex("sftj")).kind, FieldKind::Boolean);
        QCOMPARE(ds->field(ds->fieldIndex("sssj")).kind, FieldKind::DateTime);
        QCOMPARE(ds->field(ds->fieldIndex("hzxm")).kind, FieldKind::Text);
        QCOMPARE(ds->text("hzxm"), QStringLiteral("李四"));
        QCOMPARE(ds->intValue("hzln"), 42);
        QCOMPARE(ds->boolValue("sftj"), true);
        QCOMPARE(ds->dateTimeValue("sssj"), QDateTime(QDate(2025, 3, 1), QTime(8, 30, 15)));
        // A NULL has to stay a null QVariant. Turned into an empty string or 0 it could not be
        // told from a real value.
        QVERIFY(ds->value("sm").isNull());
        // id_pr is not named in the insert, so this reads a column that is NULL by default rather
        // than by an explicit null.
        QVERIFY(ds->value("id_pr").isNull());
        // text() writes a date and time with a blank between the two parts and without
        // milliseconds.
        QCOMPARE(ds->text("sssj"), QStringLiteral("2025-03-01 08:30:15"));
        // An unknown column name throws instead of giving a null value, so a misspelt name cannot
        // pass for a NULL.
        QVERIFY_THROWS_EXCEPTION(DbError, ds->value("no_such_column"));
    }

    // A date or date-and-time cell's wall clock: the date and time of its
    // value in a QDateTime of UTC, invalid for NULL, a pending edit's value
    // on the edited row.
    void wallClock() {
        exec(
            QStringLiteral("insert into djmnl (hzxm, sssj) values ('a', '2025-03-01 08:30:15'), "
                           "('b', null), ('c', '1999-12-31 23:59:59')"));
        // Ordering by id ties row r to entry r of the expected list. date(sssj) adds a column that
        // is a date by its result type only; no column of the table stands behind it.
        auto ds = records(
            QStringLiteral("select id, hzxm, sssj, date(sssj) as day from djmnl order by id"));
        ds->open();
        const int time = ds->fieldIndex("sssj");
        const int day = ds->fieldIndex("day");
        QCOMPARE(ds->field(day).kind, FieldKind::Date);
        // The middle entry is an invalid QDateTime and stands for the NULL of row 1.
        const QList<QDateTime> times{QDateTime(QDate(2025, 3, 1), QTime(8, 30, 15), Qt::UTC),
                                     {},
                                     QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC)};
        for (int r = 0; r < int(times.size()); ++r) {
            QCOMPARE(ds->wallClock(r, time), times[r]);
            // Comparing two QDateTime values compares instants, so the time zone of the result
            // needs a check of its own. An invalid value has none worth asking for.
            if (times[r].isValid()) QCOMPARE(ds->wallClock(r, time).timeSpec(), Qt::UTC);
            // A date column has no time of day, so its wall clock is midnight: 2025-03-01 08:30:15
            // gives 2025-03-01 00:00:00 in the day column.
            const QDateTime midnight =
                times[r].isValid() ? QDateTime(times[r].date(), QTime(0, 0), Qt::UTC) : QDateTime();
            QCOMPARE(ds->wallClock(r, day), midnight);
            // Only the time of day is compared, because value() need not carry the same time zone
            // as wallClock(). For the NULL row both sides are invalid times and so equal.
            QCOMPARE(ds->value(r, time).toDateTime().time(), times[r].time());
        }
        // Row 1 holds the NULL, so the edit goes from no value to a value and cancel() has to
        // bring the missing value back.
        ds->moveTo(1);
        ds->edit();
        ds->setValue("sssj", QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)));
        // The digits typed as local time come back unchanged, 07:08:09, only labelled UTC. A
        // conversion between zones would shift the hour wherever local time differs from UTC.
        QCOMPARE(ds->wallClock(1, time), QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC));
        // A pending edit shows on its own row only; the rows beside it still give their stored
        // values.
        QCOMPARE(ds->wallClock(0, time), times[0]);
        ds->cancel();
        QCOMPARE(ds->wallClock(1, time), QDateTime());
    }

    // Walks three rows in both directions. The positions are zero-based, so p1 to p3 are rows 0 to
    // 2.
    void navigation() {
        for (int d = 1; d <= 3; ++d) addRecord(QStringLiteral("p%1").arg(d), at(d));
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        QVERIFY(ds->bof());
        QCOMPARE(ds->text("hzxm"), "p1");
        // Created after open(), so the count starts with the moves below and leaves out whatever
        // opening emits.
        QSignalSpy scrolled(ds.get(), &DataSet::afterScroll);
        ds->next();
        ds->next();
        QCOMPARE(ds->text("hzxm"), "p3");
        // Standing on the last row is not yet eof. The flag is set by the next() that finds no
        // further row.
        QVERIFY(!ds->eof());
        ds->next();
        QVERIFY(ds->eof());
        // The third next() sets eof but stays on row 2 and emits no afterScroll, which is why
        // three calls count as two scrolls.
        QCOMPARE(ds->recNo(), 2);
        QCOMPARE(scrolled.count(), 2);
        ds->first();
        // The same rule at the other end: prior() on row 0 leaves the row where it is and sets
        // bof.
        ds->prior();
        QVERIFY(ds->bof());
        ds->last();
        QCOMPARE(ds->text("hzxm"), "p3");
        ds->moveTo(1);
        QCOMPARE(ds->text("hzxm"), "p2");
    }

    void generatedKeyIsThereAtOnce() {
        auto ds = records();
        ds->open();
        ds->append();
        ds->setValue("hzxm", QStringLiteral("张三"));
        ds->setValue("sssj", at(5));
        ds->post();
        // Read straight after post() with no reopen, so the key the server generated must already
        // have been put into the held row.
        const qint64 id = ds->intValue("id");
        QVERIFY(id > 0);
        // An attachment can point at the record right away.
        auto attachment = attachments(id);
        DataSet& zp = *attachment;
        zp.open();
        zp.append();
        // The parameter in the statement only selects rows. A new row still needs its id set by
        // hand, otherwise it would not belong to the record.
        zp.setValue("id", id);
        zp.setValue("xrnb", "jpg");
        zp.post();
        QVERIFY(zp.intValue("iid") > 0);
        QCOMPARE(scalar("select count(*) from grxp where id = :id", {{"id", id}}).toLongLong(), 1);
        QCOMPARE(scalar("select hzxm from djmnl where id = :id", {{"id", id}}).toString(),
                 QStringLiteral("张三"));
    }

    void updateWritesOnlyChangedColumns() {
        const qlonglong id = addRecord(QStringLiteral("旧名"), at(1));
        auto mine = records();
        // Loads the old name before the other client writes, so this data set holds a stale hzxm
        // from here on.
        mine->open();
        // Another client changes the name meanwhile.
        Connection other(TestServer::settings(m_dbs->names().kvom));
        other.open();
        other.execute({"update djmnl set hzxm = :n where id = :id",
                       {{"n", QStringLiteral("新名")}, {"id", id}}});
        // setValue() starts the edit by itself, without a call to edit(). Only blzd is touched, so
        // the statement sent by post() must leave hzxm out; writing the held row as a whole would
        // put the old name back.
        mine->setValue("blzd", QStringLiteral("IgA肾病"));
        mine->post();
        QCOMPARE(scalar("select hzxm from djmnl where id = :id", {{"id", id}}).toString(),
                 QStringLiteral("新名"));
        QCOMPARE(scalar("select blzd from djmnl where id = :id", {{"id", id}}).toString(),
                 QStringLiteral("IgA肾病"));
    }

    // Covers the two ways a QString can be empty, and both the update and the insert path.
    void emptyTextIsStoredAsNull() {
        const qlonglong id = addRecord(QStringLiteral("王五"), at(1));
        // Gives both columns a text first, so that a NULL found later can only come from the post.
        exec("update djmnl set sm = 'x', hzzyh = '123' where id = :id", {{"id", id}});
        auto ds = records();
        ds->open();
        // This string is empty but not null, while the next one is a null QString inside a
        // QVariant. Both have to arrive as NULL.
        ds->setValue("sm", QString(""));
        ds->setValue("hzzyh", QVariant(QString()));
        ds->post();
        // The two tests are joined in SQL, so the result is 1 only when both columns are NULL.
        QCOMPARE(
            scalar("select sm is null and hzzyh is null from djmnl where id = :id", {{"id", id}})
                .toLongLong(),
            1);
        // The same rule for a new row. It is found again by its generated key, as it has no name
        // to search for.
        ds->append();
        ds->setValue("hzxm", QString(""));
        ds->post();
        QCOMPARE(
            scalar("select hzxm is null from djmnl where id = :id", {{"id", ds->intValue("id")}})
                .toLongLong(),
            1);
    }

    // Each value goes through a select parameter, an insert and a comparison on the server, and
    // has to come back character for character.
    void hostileValuesAreBoundNeverExecuted_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("quote and drop") << QStringLiteral("x'; drop table djmnl; --");
        QTest::newRow("double quote") << QStringLiteral("a\"b\\\"c");
        QTest::newRow("like wildcards") << QStringLiteral("%_");
        QTest::newRow("semicolons") << QStringLiteral(";;;");
        // Pasted into a quoted literal, the last backslash would escape the closing quote. Bound
        // as a parameter it is just a character.
        QTest::newRow("backslash end") << QStringLiteral("end\\");
    }
    void hostileValuesAreBoundNeverExecuted() {
        QFETCH(QString, value);
        // An ordinary row, so that the final count of 2 shows both that the table is still there
        // and that no other row was touched.
        addRecord(QStringLiteral("普通"), at(1));
        auto ds = records(QStringLiteral("select * from djmnl where hzxm = :n"));
        ds->setParam("n", value);
        ds->open();
        QCOMPARE(ds->recordCount(), 0);
        ds->append();
        ds->setValue("hzxm", value);
        ds->post();
        // Opens with the same parameter as before. The first open found 0 rows; now the row just
        // posted is the one match.
        ds->reopen();
        QCOMPARE(ds->recordCount(), 1);
        QCOMPARE(ds->text("hzxm"), value);
        QCOMPARE(scalar("select count(*) from djmnl").toLongLong(), 2);
        // Equality finds the stored row alone. For "%_" the same text bound to LIKE matches
        // anything of at least one character, so there both rows count, which gives 2.
        QCOMPARE(scalar("select count(*) from djmnl where hzxm = :p", {{"p", value}}).toLongLong(),
                 1);
        // Bound as a pattern, the wildcards still mean what LIKE says they mean.
        if (value == u"%_")
            QCOMPARE(scalar("select count(*) from djmnl where hzxm like :p", {{"p", value}})
                         .toLongLong(),
                     2);
    }

    // While the guard is set, an attempt to insert is dropped without an exception: the state
    // stays Browse and no row appears. The second half lifts the guard for one scope.
    void insertGuardAbortsSilentlyAndComesBack() {
        auto ds = records();
        ds->setBeforeInsert(&MainData::ctsaBeforeInsert);
        ds->open();
        QSignalSpy inserted(ds.get(), &DataSet::rowInserted);
        ds->append();
        ds->insert();
        ds->edit();  // an edit on an empty data set would insert
        // On an empty data set setValue() would first have to insert a row, so the guard stops
        // this way in as well.
        ds->setValue("hzxm", "x");
        QCOMPARE(ds->state(), DataSet::State::Browse);
        QCOMPARE(ds->recordCount(), 0);
        QCOMPARE(inserted.count(), 0);
        {
            // Lifts the guard until the end of this block, where the destructor puts it back.
            // Inside it append() really reaches the Insert state.
            InsertGuardLift lift(*ds);
            ds->append();
            QCOMPARE(ds->state(), DataSet::State::Insert);
            ds->setValue("xb", QStringLiteral("男男男男男"));  // too long for the column
            QVERIFY_THROWS_EXCEPTION(DbError, ds->post());
            QCOMPARE(ds->state(), DataSet::State::Insert);  // what was typed is kept
            QCOMPARE(ds->text("xb"), QStringLiteral("男男男男男"));
            // Ends the pending insert while the guard is still lifted, so that no half-made row is
            // left when it returns.
            ds->cancel();
        }
        // Shows that the guard itself is back, and the append() after it shows that it works
        // again.
        QVERIFY(ds->beforeInsert());
        ds->append();
        QCOMPARE(ds->state(), DataSet::State::Browse);
        QCOMPARE(scalar("select count(*) from djmnl").toLongLong(), 0);
    }

    void localOrderIsKeptWhenRowsAreAdded() {
        addRecord("d1", at(1));
        addRecord("d9", at(9));
        addRecord("d5", at(5));
        // The statement alone would give d5, d9, d1, the newest id first. The local order has to
        // win over it: d1, d5, d9.
        auto ds = records(QStringLiteral("select * from djmnl order by id desc"));
        ds->setLocalOrder("sssj");
        ds->open();
        QStringList names;
        for (int r = 0; r < ds->recordCount(); ++r)
            names << ds->value(r, ds->fieldIndex("hzxm")).toString();
        QCOMPARE(names, (QStringList{"d1", "d5", "d9"}));
        ds->append();
        ds->setValue("hzxm", "d7");
        ds->setValue("sssj", at(7));
        ds->post();
        // The posted row is sorted in at once: day 7 lies between day 5 and day 9, so it lands on
        // row 2 and d9 moves to row 3. The current row follows the record to its new place.
        QCOMPARE(ds->recNo(), 2);
        QCOMPARE(ds->text("hzxm"), "d7");
        QCOMPARE(ds->value(3, ds->fieldIndex("hzxm")).toString(), "d9");
        // Changing the order column of a row moves it, too.
        ds->first();
        ds->setValue("sssj", at(20));
        ds->post();
        // d1 went from day 1 to day 20, past the other three records, so it ends as the last of
        // the four rows.
        QCOMPARE(ds->recNo(), 3);
        QCOMPARE(ds->text("hzxm"), "d1");
    }

    // A posted row among rows of the same sort value: one whose value stayed
    // keeps its place; one whose value changed goes where a stable sort
    // puts it, after the equal rows that were before it and before the rest.
    void postedRowAmongEqualRows_data() {
        QTest::addColumn<bool>("descending");  // by day down instead of the local order
        QTest::addColumn<int>("row");          // edited, in the order before
        QTest::addColumn<QString>("action");   // "name", "day N", "insert N", "append N"
        QTest::addColumn<QStringList>("expected");
        // a@1 b@2 c@2 d@2 e@3 f@3 in the local order (by day, rows by id).
        QTest::newRow("first of equals, name")
            << false << 1 << "name" << QStringList{"a", "b*", "c", "d", "e", "f"};
        QTest::newRow("middle of equals, name")
            << false << 2 << "name" << QStringList{"a", "b", "c*", "d", "e", "f"};
        // Setting the value the row already has counts as no change of the sort value, so the row
        // keeps its place among its equals.
        QTest::newRow("middle of equals, same day set")
            << false << 2 << "day 2" << QStringList{"a", "b", "c*", "d", "e", "f"};
        // a stood before b, c and d, so a stable sort with its new day 2 puts it in front of them.
        QTest::newRow("into equals from before")
            << false << 0 << "day 2" << QStringList{"a*", "b", "c", "d", "e", "f"};
        // f stood after b, c and d, so with day 2 it goes behind them, but still ahead of e on day
        // 3.
        QTest::newRow("into equals from after")
            << false << 5 << "day 2" << QStringList{"a", "b", "c", "d", "f*", "e"};
        // c takes day 3 like e and f and stood before both, so it comes right after d and ahead of
        // e.
        QTest::newRow("out of equals to later ones")
            << false << 2 << "day 3" << QStringList{"a", "b", "d", "c*", "e", "f"};
        // c takes day 1 like a but stood after it, so it goes between a and b.
        QTest::newRow("out of equals to earlier ones")
            << false << 2 << "day 1" << QStringList{"a", "c*", "b", "d", "e", "f"};
        // insert() opens the new row in front of row 2, between b and c. With day 2 it fits there
        // already and so is not moved to the end of its equals.
        QTest::newRow("inserted among equals stays")
            << false << 2 << "insert 2" << QStringList{"a", "b", "n*", "c", "d", "e", "f"};
        // An appended row starts at the end. Sorted by day 2 it goes behind b, c and d but ahead
        // of the two rows of day 3.
        QTest::newRow("appended goes after equals")
            << false << 0 << "append 2" << QStringList{"a", "b", "c", "d", "n*", "e", "f"};
        // Day down: e f b c d a.
        QTest::newRow("down: middle of equals, name")
            << true << 3 << "name" << QStringList{"e", "f", "b", "c*", "d", "a"};
        // a is the last row in descending order, so with day 2 it comes behind the other rows of
        // day 2.
        QTest::newRow("down: into equals from after")
            << true << 5 << "day 2" << QStringList{"e", "f", "b", "c", "d", "a*"};
        // e stands first in descending order. With day 2 it falls behind f, yet stays ahead of b,
        // c and d, which it stood before.
        QTest::newRow("down: into equals from before")
            << true << 0 << "day 2" << QStringList{"f", "e*", "b", "c", "d", "a"};
    }
    void postedRowAmongEqualRows() {
        QFETCH(bool, descending);
        QFETCH(int, row);
        QFETCH(QString, action);
        QFETCH(QStringList, expected);
        const QList<QPair<QString, int>> rows{{"a", 1}, {"b", 2}, {"c", 2},
                                              {"d", 2}, {"e", 3}, {"f", 3}};
        // Adding the records in this order makes the ids rise from a to f, so the order by id
        // below settles how rows of the same day lie before the local order is applied.
        for (const auto& [name, day] : rows) addRecord(name, at(day));
        auto ds = records(QStringLiteral("select * from djmnl order by id"));
        ds->setLocalOrder("sssj");
        ds->open();
        // Turns the order round by day only; rows of the same day keep their order, which gives e
        // f b c d a.
        if (descending) ds->sortBy({{ds->fieldIndex("sssj"), true}});
        const int name = ds->fieldIndex("hzxm");
        ds->moveTo(row);
        // The first word picks what is done and the optional second one the day, so "day 2" gives
        // the words day and 2, while "name" leaves the date alone.
        const QStringList words = action.split(u' ');
        if (words[0] == u"insert" || words[0] == u"append") {
            if (words[0] == u"insert")
                ds->insert();
            else
                ds->append();
            ds->setValue(name, "n*");
        } else {
            // The star marks the touched row, so the expected list shows where it went and the
            // checks below can find it.
            ds->setValue(name, ds->value(name).toString() + u'*');
        }
        if (words.size() > 1) ds->setValue("sssj", at(words[1].toInt()));
        ds->post();
        QStringList names;
        for (int r = 0; r < ds->recordCount(); ++r) names << ds->value(r, name).toString();
        QCOMPARE(names, expected);
        // The row that was posted has to be the current one still, wherever the sort put it.
        QCOMPARE(ds->recNo(), int(expected.indexOf(ds->text("hzxm"))));
        QVERIFY(ds->text("hzxm").endsWith(u'*'));
    }

    void clientSort() {
        addRecord("b", at(1));
        addRecord("a", at(2));
        addRecord("c", at(3));
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        ds->moveTo(2);
        // The second member of a sort key is true for descending. The current record is c and
        // moves from row 2 to row 0.
        ds->sortBy({{ds->fieldIndex("hzxm"), true}});
        QCOMPARE(ds->value(0, ds->fieldIndex("hzxm")).toString(), "c");
        QCOMPARE(ds->text("hzxm"), "c");  // the current row stays current
        // An empty list of keys goes back to the local order by date, where b on day 1 comes
        // first.
        ds->sortBy({});
        QCOMPARE(ds->value(0, ds->fieldIndex("hzxm")).toString(), "b");
    }

    // Dates and times sort by value as the server orders them and read
    // back as it sent them: before 1970, milliseconds apart in one second,
    // the ends of the range, zero dates, NULL, times past a day.
    void dateAndTimeSort_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("values");    // SQL literals, in row order
        QTest::addColumn<QList<int>>("ascending");  // the rows in that order
        QTest::newRow("around 1970")
            << "t"
            << QStringList{"'1970-01-01 00:00:00.000'", "'1969-12-31 23:59:59.999'", "null",
                           "'1969-12-31 23:59:59.998'", "'1900-01-01 00:00:00'"}
            << QList<int>{2, 4, 3, 1, 0};
        // Rows 0 and 2 are equal to the millisecond and have to keep their order, while the three
        // distinct times are at most a few milliseconds apart.
        QTest::newRow("milliseconds apart")
            << "t"
            << QStringList{"'2025-03-01 08:00:00.002'", "'2025-03-01 08:00:00.001'",
                           "'2025-03-01 08:00:00.002'", "'2025-03-01 07:59:59.999'"}
            << QList<int>{3, 1, 0, 2};
        QTest::newRow("ends of the range")
            << "t"
            << QStringList{"'9999-12-31 23:59:59.999'", "'1000-01-01 00:00:00'",
                           "'2026-12-31 23:59:59'", "'2025-01-01 00:00:00'", "null"}
            << QList<int>{4, 1, 3, 2, 0};
        // The parts of a date count one by one, with 00 below 01. So 2025-00-00 comes after
        // 2024-12-31, and 2025-01-00 just before 2025-01-01.
        QTest::newRow("zero dates") << "t"
                                    << QStringList{"'2025-01-00 00:00:00'", "'0000-00-00 00:00:00'",
                                                   "'2024-12-31 23:59:59'", "'2025-00-00 00:00:00'",
                                                   "'2025-01-01 00:00:00'"}
                                    << QList<int>{1, 2, 3, 0, 4};
        QTest::newRow("dates") << "d"
                               << QStringList{"'1969-07-20'", "'1970-01-01'", "null",
                                              "'1969-07-20'"}
                               << QList<int>{2, 0, 3, 1};
        // The column can hold more than 24 hours. 25:00:00 and 838:59:59 must sort behind the
        // times of day although QTime cannot express them.
        QTest::newRow("times, some past a day")
            << "tm"
            << QStringList{"'25:00:00'", "'08:00:00.500'", "'838:59:59'", "'08:00:00.499'",
                           "'00:00:00'"}
            << QList<int>{4, 3, 1, 0, 2};
    }
    void dateAndTimeSort() {
        QFETCH(QString, column);
        QFETCH(QStringList, values);
        QFETCH(QList<int>, ascending);
        // A check that fails returns from the function before the drop at its end, so a table of
        // the row before may still exist in this session.
        exec(QStringLiteral("drop temporary table if exists sorted_times"));
        exec(
            QStringLiteral("create temporary table sorted_times (n int primary key, "
                           "t datetime(3), d date, tm time(3))"));
        // The assignments run from left to right, so the old mode is kept before it is emptied. A
        // strict mode could refuse the zero dates. Both the variable and the mode belong to this
        // session.
        exec(QStringLiteral("set @kept_mode = @@sql_mode, sql_mode = ''"));
        // n is the index into the list of values, so the expected orders can name the rows by that
        // number.
        for (int i = 0; i < values.size(); ++i) {
            exec(QStringLiteral("insert into sorted_times (n, %1) values (%2, %3)")
                     .arg(column)
                     .arg(i)
                     .arg(values[i]));
        }
        exec(QStringLiteral("set sql_mode = @kept_mode"));
        // A temporary table is visible only to the session that made it, so this data set has to
        // use m_conn as well.
        DataSet ds(*m_conn, QStringLiteral("times"));
        ds.setSql(QStringLiteral("select n, %1 from sorted_times").arg(column));
        ds.setLocalOrder(QStringLiteral("n"));
        ds.open();
        const int n = ds.fieldIndex(QStringLiteral("n"));
        const int c = ds.fieldIndex(column);
        // Lists the rows as the data set shows them, by their n. It is called again after each
        // sort.
        const auto order = [&] {
            QList<int> rows;
            for (int r = 0; r < ds.recordCount(); ++r) rows << ds.value(r, n).toInt();
            return rows;
        };
        // The server's own text of each value, beside what the data set holds.
        const QString format = column == u"tm"  ? QStringLiteral("hh:mm:ss.zzz")
                               : column == u"d" ? QStringLiteral("yyyy-MM-dd")
                                                : QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
        const QString serverFormat = column == u"tm"  ? QStringLiteral("%H:%i:%s.%f")
                                     : column == u"d" ? QStringLiteral("%Y-%m-%d")
                                                      : QStringLiteral("%Y-%m-%d %H:%i:%s.%f");
        // Before any sort by the column, compares each held value with the text the server makes
        // of the same cell.
        for (int r = 0; r < ds.recordCount(); ++r) {
            const QVariant v = ds.value(r, c);
            const QString sent =
                scalar(QStringLiteral("select date_format(%1, :f) from sorted_times where n = :n")
                           .arg(column),
                       {{"f", serverFormat}, {"n", ds.value(r, n)}})
                    .toString();
            // date_format() of NULL is NULL and reads as an empty text, so a NULL has to be null
            // on both sides to be passed over here.
            if (v.isNull() && sent.isEmpty()) continue;
            const bool valid = column == u"tm"  ? v.toTime().isValid()
                               : column == u"d" ? v.toDate().isValid()
                                                : v.toDateTime().isValid();
            // A zero date and a time past a day have no Qt value.
            if (!valid) {
                // A value that Qt cannot hold is accepted only for one of three reasons: year
                // 0000, a month or day of 00, or an hour of 24 and more.
                QVERIFY2(sent.startsWith(u"0000") || sent.contains(u"-00") ||
                             sent.section(u':', 0, 0).toInt() >= 24,
                         qPrintable(sent));
                continue;
            }
            const QString held = column == u"tm"  ? v.toTime().toString(format)
                                 : column == u"d" ? v.toDate().toString(format)
                                                  : v.toDateTime().toString(format);
            // %f writes six digits where Qt writes three, so the server's text is cut to the same
            // length: 08:00:00.002000 becomes 08:00:00.002.
            QCOMPARE(held, sent.left(held.size()));
        }
        ds.sortBy({{c, false}});
        QCOMPARE(order(), ascending);
        // Equal values keep the order they had: by n, or by n turned round.
        const auto serverOrder = [&](const char* direction, const char* ties = "asc") {
            QList<int> rows;
            const QString list =
                scalar(
                    QStringLiteral("select group_concat(n order by %1 %2, n %3) from sorted_times")
                        .arg(column, QLatin1String(direction), QLatin1String(ties)))
                    .toString();
            for (const QString& v : list.split(u',')) rows << v.toInt();
            return rows;
        };
        // The order written by hand and the order of the server have to agree with the data set,
        // so a mistake in the table of expectations shows up too.
        QCOMPARE(order(), serverOrder("asc"));
        // Turning the sort round must not turn the equal rows round: in "milliseconds apart" row 0
        // still comes before row 2.
        ds.sortBy({{c, true}});
        QCOMPARE(order(), serverOrder("desc"));
        // Sorting by n downwards first puts equal rows in falling order of n, and the sort by the
        // column after it has to keep them that way.
        ds.sortBy({{n, true}});
        ds.sortBy({{c, true}});
        QCOMPARE(order(), serverOrder("desc", "desc"));
        exec(QStringLiteral("drop temporary table sorted_times"));
    }

    // A sort by a number or a date reads its keys from the rows once and
    // keeps them while sorts only reorder the rows: after a post, an insert
    // or a delete, or a sort turned round, the next sort still orders the
    // rows by the values as they stand, equal ones as they were.
    void numberSortsFollowChangedRows() {
        // Makes many equal keys: hzln is one of 0 to 3, and p0 and p12 as well as p1 and p13 share
        // a time. p4 and p9 are left without an hzln, so NULLs take part in the sorts.
        for (int i = 0; i < 14; ++i) {
            const qlonglong id = addRecord(QStringLiteral("p%1").arg(i), at(1 + i % 4, i % 3));
            if (i % 5 != 4)
                exec("update djmnl set hzln = :a where id = :id", {{"a", (i * 7) % 4}, {"id", id}});
        }
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        const int age = ds->fieldIndex("hzln");
        const int time = ds->fieldIndex("sssj");
        const int id = ds->fieldIndex("id");
        const auto ids = [&] {
            QList<qlonglong> out;
            for (int r = 0; r < ds->recordCount(); ++r) out << ds->value(r, id).toLongLong();
            return out;
        };
        // A stable sort of the rows as they stand by `column`, NULL first
        // (last descending).
        const auto sorted = [&](int column, bool down) {
            // An empty optional compares less than any value, so NULL rows come first going up and
            // last going down without a special case.
            std::vector<std::pair<std::optional<qint64>, qlonglong>> rows;
            for (int r = 0; r < ds->recordCount(); ++r) {
                const QVariant v = ds->value(r, column);
                std::optional<qint64> k;
                // Read as a number, the digits of a date and time sort in time order: 2025-03-05
                // 02:00:00 becomes 20250305020000.
                if (!v.isNull())
                    k = column == time ? v.toDateTime().toString("yyyyMMddhhmmss").toLongLong()
                                       : v.toLongLong();
                rows.emplace_back(k, ds->value(r, id).toLongLong());
            }
            // Going down compares with > instead of reversing the result, because a reversal would
            // also reverse the equal rows.
            std::stable_sort(rows.begin(), rows.end(), [down](const auto& a, const auto& b) {
                return down ? a.first > b.first : a.first < b.first;
            });
            QList<qlonglong> out;
            for (const auto& r : rows) out << r.second;
            return out;
        };
        const auto sortAndCheck = [&](int column, bool down) {
            // Has to be worked out before sortBy(), as the place of equal rows depends on the
            // order in which they stand now.
            const QList<qlonglong> expected = sorted(column, down);
            ds->sortBy({{column, down}});
            return ids() == expected;
        };
        QVERIFY(sortAndCheck(age, false));
        QVERIFY(sortAndCheck(time, true));
        QVERIFY(sortAndCheck(age, true));
        QVERIFY(sortAndCheck(age, false));  // turned round
        QVERIFY(sortAndCheck(time, false));
        // A posted age.
        ds->moveTo(3);
        // The other values are at most 3, so 9 must come last in the ascending sort that follows.
        // A key kept from before the post would leave the row among the old values.
        ds->setValue("hzln", 9);
        ds->post();
        QVERIFY(sortAndCheck(age, false));
        QCOMPARE(ds->value(ds->recordCount() - 1, age).toInt(), 9);
        // A posted time, then an age back to NULL.
        ds->moveTo(0);
        // The other records lie on days 1 to 4, so day 20 comes first in the descending sort.
        ds->setValue("sssj", at(20));
        ds->post();
        QVERIFY(sortAndCheck(time, true));
        QCOMPARE(ds->value(0, time).toDateTime(), at(20));
        ds->moveTo(5);
        // A null QVariant stores NULL, which takes the row from a number to no value at all.
        ds->setValue("hzln", QVariant());
        ds->post();
        QVERIFY(sortAndCheck(age, true));
        // An inserted record, then a deleted one.
        ds->setBeforeInsert({});
        // The guard was cleared on the line before, so that the insert goes ahead. The new row has
        // the time p4 was given and an hzln of 1, a value other rows were given too, so it has to
        // find its place among equals.
        ds->insert();
        ds->setValue("hzxm", QStringLiteral("新"));
        ds->setValue("sssj", at(1, 1));
        ds->setValue("hzln", 1);
        ds->post();
        QVERIFY(sortAndCheck(time, false));
        QVERIFY(sortAndCheck(age, false));
        // Removes whatever row the last sort put at the end, so the number of rows changes as well
        // as their order.
        ds->moveTo(ds->recordCount() - 1);
        ds->remove();
        QVERIFY(sortAndCheck(time, true));
        QVERIFY(sortAndCheck(age, true));
        QVERIFY(sortAndCheck(age, false));
        // Opened again: the rows are new.
        exec("update djmnl set hzln = 100 - coalesce(hzln, 50)");
        // The update before this runs behind the data set's back and turns the values round: 0
        // becomes 100, 3 becomes 97 and NULL becomes 50. Keys left over from before the close
        // would now sort wrongly.
        ds->close();
        ds->open();
        QVERIFY(sortAndCheck(age, false));
        QVERIFY(sortAndCheck(time, true));
        QVERIFY(sortAndCheck(age, true));
    }

    // A sort reorders the rows under the views (no reset) and keeps the
    // current record; the same keys turned round reverse the order with
    // equal rows kept as they were, also after a post changed the rows.
    void sortKeepsTheCurrentRecord_data() {
        // Each step a sort: n/N by name up/down, x/X by sex, in key order;
        // "p" renames the record of day 2 to "z" and posts it.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");  // name-sex day, in order
        // The two a and the two c stay in the order of their days. "c-5" is the record without a
        // sex, so nothing stands between the dash and the day.
        QTest::newRow("by name") << QStringList{"n"}
                                 << QStringList{"a-F2", "a-M4", "b-M1", "c-F3", "c-5"};
        QTest::newRow("turned: equal names keep their order")
            << QStringList{"n", "N"} << QStringList{"c-F3", "c-5", "b-M1", "a-F2", "a-M4"};
        QTest::newRow("turned twice")
            << QStringList{"n", "N", "n"} << QStringList{"a-F2", "a-M4", "b-M1", "c-F3", "c-5"};
        // The first letter is the first key: NULL, then F, then M, and by name within each of
        // these groups.
        QTest::newRow("sex, NULL first, then name")
            << QStringList{"xn"} << QStringList{"c-5", "a-F2", "c-F3", "a-M4", "b-M1"};
        QTest::newRow("both keys turned")
            << QStringList{"xn", "XN"} << QStringList{"b-M1", "a-M4", "c-F3", "a-F2", "c-5"};
        // Only the name is turned, so the groups stay NULL, F, M, and inside them c comes before a
        // and b before a.
        QTest::newRow("one of two keys turned")
            << QStringList{"xn", "xN"} << QStringList{"c-5", "c-F3", "a-F2", "b-M1", "a-M4"};
        // The record of day 2 is now called z. Merely reversing the last order would leave it
        // among the a, so its new name has to be read for the sort.
        QTest::newRow("a post between: sorted anew")
            << QStringList{"n", "p", "N"} << QStringList{"z-F2", "c-F3", "c-5", "b-M1", "a-M4"};
    }
    void sortKeepsTheCurrentRecord() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        const QList<QPair<QString, QString>> rows{
            {"b", "M"}, {"a", "F"}, {"c", "F"}, {"a", "M"}, {"c", ""}};
        for (int i = 0; i < rows.size(); ++i) {
            const qlonglong id = addRecord(rows[i].first, at(i + 1));
            // An empty entry leaves xb as NULL rather than storing a text, which the sorts by sex
            // count on.
            if (!rows[i].second.isEmpty())
                exec("update djmnl set xb = :x where id = :id",
                     {{"x", rows[i].second}, {"id", id}});
        }
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        ds->moveTo(2);  // c F, day 3
        const qlonglong current = ds->intValue("id");
        // Both counters are created after open(), so they see only what the sorts and the post do.
        QSignalSpy resets(ds.get(), &DataSet::aboutToReset);
        QSignalSpy reorders(ds.get(), &DataSet::reordered);
        const int name = ds->fieldIndex("hzxm");
        const int sex = ds->fieldIndex("xb");
        const int day = ds->fieldIndex("sssj");
        int sorts = 0;
        for (const QString& step : steps) {
            if (step == u"p") {
                for (int r = 0; r < ds->recordCount(); ++r) {
                    if (ds->value(r, day).toDateTime() == at(2)) ds->moveTo(r);
                }
                ds->setValue(name, QStringLiteral("z"));
                ds->post();
                // The post leaves the renamed record as the current one. This goes back to the
                // record of day 3, which the sorts after it are expected to keep current.
                for (int r = 0; r < ds->recordCount(); ++r) {
                    if (ds->value(r, ds->fieldIndex("id")).toLongLong() == current) ds->moveTo(r);
                }
                continue;
            }
            std::vector<DataSet::SortKey> keys;
            // A capital letter means descending, so "xN" is sex upwards and then name downwards.
            for (const QChar k : step)
                keys.push_back({k.toLower() == u'n' ? name : sex, k.isUpper()});
            ds->sortBy(keys);
            ++sorts;
            QCOMPARE(ds->intValue("id"), current);
        }
        QStringList got;
        for (int r = 0; r < ds->recordCount(); ++r) {
            got << ds->value(r, name).toString() + u'-' + ds->value(r, sex).toString() +
                       QString::number(ds->value(r, day).toDateTime().date().day());
        }
        QCOMPARE(got, expected);
        // Views keep their state only if the rows are reordered in place, so no reset may occur.
        QCOMPARE(resets.count(), 0);
        // One signal for each sortBy(), and none for the post between them.
        QCOMPARE(reorders.count(), sorts);
    }

    // Where records went after a sort by age, asked for many at once (as the
    // grid asks for its current row, selection and sized rows): each id as
    // often as asked, NULL ids and filtered-out records -1.
    void positionsOfRecordsAfterASort_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("asked");  // records asked for, from the first
        QTest::newRow("one record") << QString() << 1;
        QTest::newRow("every record") << QString() << 40;
        QTest::newRow("filtered, one record") << QStringLiteral("hzln > 20") << 1;
        QTest::newRow("filtered, every record") << QStringLiteral("hzln > 20") << 40;
    }
    void positionsOfRecordsAfterASort() {
        QFETCH(QString, filter);
        QFETCH(int, asked);
        // Multiplying by 17 modulo the prime 41 gives 40 different values for i from 0 to 39, so
        // the sort has no ties and each record has one right position.
        for (int i = 0; i < 40; ++i) {
            const qlonglong id = addRecord(QStringLiteral("p%1").arg(i), at(1 + i % 28, i % 24));
            exec("update djmnl set hzln = :a where id = :id", {{"a", (i * 17) % 41}, {"id", id}});
        }
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        // The row ids are taken before the sort and the filter, and have to lead to the same
        // records afterwards. The keys beside them let the test find those records on its own.
        std::vector<DataSet::RowId> ids;
        std::vector<qlonglong> keys;
        for (int r = 0; r < asked; ++r) {
            ids.push_back(ds->rowId(r));
            keys.push_back(ds->value(r, ds->fieldIndex("id")).toLongLong());
            // Asks for the first and then each third record twice, so an id that occurs more than
            // once must get its position each time. With 40 records this makes 55 entries, the
            // null id included.
            if (r % 3 == 0) {
                ids.push_back(ds->rowId(r));
                keys.push_back(keys.back());
            }
        }
        ids.push_back(nullptr);
        keys.push_back(0);
        ds->sortBy({{ds->fieldIndex("hzln"), true}});
        // Set after the sort, so positions have to count the rows that remain visible. The first
        // record has an hzln of 0: it is on row 39 without the filter and at -1 with it.
        if (!filter.isEmpty()) {
            ds->setFilter(filter);
            ds->setFiltered(true);
        }
        const std::vector<int> got = ds->positionsOf(ids);
        QCOMPARE(got.size(), ids.size());
        // Looks each key up row by row, slowly but without using positionsOf(). A record that is
        // not found keeps -1.
        for (size_t i = 0; i < ids.size(); ++i) {
            int expected = -1;
            for (int r = 0; r < ds->recordCount(); ++r) {
                if (keys[i] != 0 && ds->value(r, ds->fieldIndex("id")).toLongLong() == keys[i])
                    expected = r;
            }
            QCOMPARE(got[i], expected);
        }
    }

    // Searching a text column in its stored GBK bytes: from the given row
    // on, round to the rows before it; ASCII letters in either case, the
    // bytes of Chinese characters exactly (a trail byte may look like a letter).
    void findTextInTheStoredBytes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("contains");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("expected");
        // rows: 0 "王五", 1 "Wang Lili", 2 NULL, 3 "李王", 4 two GBK characters
        // whose trail bytes differ only where ASCII letters differ in case
        QTest::newRow("prefix from the row itself") << "王" << false << 0 << 0;
        // No row from 1 to 5 begins with the character, so the search goes round and finds row 0.
        QTest::newRow("prefix from a later row wraps") << "王" << false << 1 << 0;
        // Row 1 does not contain it and row 2 is NULL, which must be passed over; row 3 has it as
        // its second character.
        QTest::newRow("contains from the next row") << "王" << true << 1 << 3;
        QTest::newRow("contains wraps round") << "王" << true << 4 << 0;
        QTest::newRow("ASCII in either case") << "wANG l" << false << 2 << 1;
        QTest::newRow("ASCII inside") << "LI" << true << 0 << 1;
        QTest::newRow("prefix past 8 bytes") << "WANG LILI" << false << 3 << 1;
        // The same as "Wang Lili" up to the last letter, so a comparison that stopped after 8
        // bytes would wrongly report row 1.
        QTest::newRow("prefix differing at byte 9") << "WANG LILX" << false << 0 << -1;
        // The two code points FFFF and FFFE are only markers in this table. The test puts the raw
        // bytes in their place, because the needle has to be exact to the byte.
        QTest::newRow("trail byte like a capital") << QString(u'\uFFFF') << false << 0 << 4;
        QTest::newRow("trail byte like a small letter") << QString(u'\uFFFE') << false << 0 << 5;
        // Row 4 holds the byte of a 'b' as the second half of a character. A search that ignored
        // where characters begin would find it there.
        QTest::newRow("inside a character is no match") << "b" << true << 0 << -1;
        QTest::newRow("none") << "赵" << true << 0 << -1;
    }
    void findTextInTheStoredBytes() {
        QFETCH(QString, text);
        QFETCH(bool, contains);
        QFETCH(int, from);
        QFETCH(int, expected);
        // 0xB0 0x41 and 0xB0 0x61 are two characters; 0xB0 0x62 holds a 'b' byte.
        const QByteArray upper("\xb0\x41"), lower("\xb0\x61");
        // The needle is passed in GBK, the encoding the rows are searched in. The two markers are
        // then replaced by their byte pairs.
        QByteArray needle = common::toGbk(text);
        if (text == QString(u'\uFFFF')) needle = upper;
        if (text == QString(u'\uFFFE')) needle = lower;
        // The rows get one day each in this order, so the local order by date makes the list index
        // the row number.
        const QList<QVariant> names{
            QStringLiteral("王五"), QStringLiteral("Wang Lili"),         QVariant(),
            QStringLiteral("李王"), common::fromGbk(upper + "\xb0\x62"), common::fromGbk(lower)};
        for (int i = 0; i < names.size(); ++i) {
            exec("insert into djmnl (hzxm, sssj) values (:n, :t)",
                 {{"n", names[i]}, {"t", at(i + 1)}});
        }
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        const auto match = contains ? DataSet::TextMatch::Contains : DataSet::TextMatch::Prefix;
        QCOMPARE(ds->findText(ds->fieldIndex("hzxm"), needle, match, from), expected);
        // The row being edited is searched with what was typed into it.
        ds->moveTo(2);
        // Row 2 is NULL on the server, so a match can only come from the typed text. For the two
        // byte pairs a plain x is typed, which does not match, and the old result has to stand.
        ds->setValue("hzxm", text == QString(u'\uFFFF') || text == QString(u'\uFFFE')
                                 ? QStringLiteral("x")
                                 : text + QStringLiteral("x"));
        QCOMPARE(ds->findText(ds->fieldIndex("hzxm"), needle, match, 2),
                 needle == upper || needle == lower ? expected : 2);
        // hzln holds numbers, so the search reports no match instead of looking at their digits.
        QCOMPARE(ds->findText(ds->fieldIndex("hzln"), needle, match, 0), -1);  // not a text
        ds->cancel();

        // What a search keeps of the column between keystrokes follows the
        // rows: a posted value, a sort, an insert and a filter.
        const int name = ds->fieldIndex("hzxm");
        // The slow counterpart to findText(): reads each cell through value() and compares
        // characters. Unlike findText() it tells capitals from small letters.
        const auto scan = [&](const QString& wanted) {
            for (int r = 0; r < ds->recordCount(); ++r) {
                const QString v = ds->value(r, name).toString();
                if (contains ? v.contains(wanted) : v.startsWith(wanted)) return r;
            }
            return -1;
        };
        const auto find = [&](const QString& wanted) {
            return ds->findText(name, common::toGbk(wanted), match, 0);
        };
        // Run before the name occurs, so that whatever the search keeps of the column is built
        // from the old values.
        QCOMPARE(find(QStringLiteral("赵")), -1);
        ds->moveTo(1);
        ds->setValue("hzxm", QStringLiteral("赵六"));
        ds->post();
        QCOMPARE(find(QStringLiteral("赵")), scan(QStringLiteral("赵")));
        // States the row as a number too, so that agreement with scan() cannot come from both
        // finding nothing.
        QCOMPARE(find(QStringLiteral("赵")), 1);
        ds->sortBy({{name, true}});
        QCOMPARE(find(QStringLiteral("赵")), scan(QStringLiteral("赵")));
        QCOMPARE(find(QStringLiteral("王")), scan(QStringLiteral("王")));
        // Sorts by another column, turned round and back to the local order.
        for (const DataSet::SortKey& key : std::vector<DataSet::SortKey>{
                 {ds->fieldIndex("sssj"), true}, {ds->fieldIndex("sssj"), false}, {name, false}}) {
            // By now row 1 has been renamed and no record is called "Wang Lili" any more, so
            // scan() and findText() agree on -1 for the capital spelling despite their different
            // treatment of case.
            ds->sortBy({key});
            for (const QString& wanted : {QStringLiteral("王"), QStringLiteral("赵"),
                                          QStringLiteral("WANG LILI"), QStringLiteral("李")})
                QCOMPARE(find(wanted), scan(wanted));
        }
        ds->sortBy({});
        QCOMPARE(find(QStringLiteral("王")), scan(QStringLiteral("王")));
        // Clears the insert hook, so that nothing can turn down the insert() that follows.
        ds->setBeforeInsert({});
        ds->insert();
        ds->setValue("hzxm", QStringLiteral("赵七"));
        ds->post();
        QCOMPARE(find(QStringLiteral("赵")), scan(QStringLiteral("赵")));
        // Hides the first of the two names that begin alike, so the search has to find the second
        // and count its row within the filtered view.
        ds->setFilter(QStringLiteral("hzxm <> '赵六'"));
        ds->setFiltered(true);
        QCOMPARE(find(QStringLiteral("赵")), scan(QStringLiteral("赵")));
        QCOMPARE(ds->value(find(QStringLiteral("赵")), name).toString(), QStringLiteral("赵七"));
    }

    void clientFilter() {
        // m_conn works in the other database by default, so the table is named together with its
        // database.
        exec("insert into `" + m_dbs->names().dolq +
             "`.zdmicd10 (zdm, sfxz) values ('a', true), ('b', false), ('c', true)");
        Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        DataSet icd(tx, "zdmicd10");
        icd.setSql("select * from zdmicd10");
        icd.setLocalOrder("zdm");
        icd.open();
        // Setting the text alone does not hide rows; setFiltered(true) puts it to use. a and c
        // pass, b does not.
        icd.setFilter("sfxz=true");
        icd.setFiltered(true);
        QCOMPARE(icd.recordCount(), 2);
        QCOMPARE(icd.text("zdm"), "a");
        icd.next();
        QCOMPARE(icd.text("zdm"), "c");
        // Filtering is on already, so the new text takes effect at once. Only b has the flag
        // false.
        icd.setFilter("sfxz = false and zdm <> 'x'");
        QCOMPARE(icd.recordCount(), 1);
        icd.setFiltered(false);
        QCOMPARE(icd.recordCount(), 3);
        // An expression that ends after "or" is refused by setFilter() itself, even though
        // filtering is switched off at this point.
        QVERIFY_THROWS_EXCEPTION(DbError, icd.setFilter("sfxz=true or"));
    }

    void cachedUpdatesStayOnTheClient() {
        Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        tx.execute({"insert into zdmicd10 (zdm, sfxz) values ('a', false)", {}});
        DataSet icd(tx, "zdmicd10");
        // The doubled blank and the semicolon at the end are part of the test: the statement has
        // to open as it stands.
        icd.setSql("select * from  zdmicd10;");
        icd.setUpdateTable("zdmicd10");
        icd.setKeyField("id");
        // With cached updates post() and remove() change the held rows only. Update table and key
        // field are set all the same, to show that even then nothing is written.
        icd.setCachedUpdates(true);
        icd.open();
        icd.setValue("sfxz", true);
        icd.post();
        QCOMPARE(icd.boolValue("sfxz"), true);
        icd.setFilter("sfxz=true");
        icd.setFiltered(true);
        // The local filter works on the posted value, so the row passes although the server still
        // has false.
        QCOMPARE(icd.recordCount(), 1);
        QCOMPARE(tx.scalar({"select sfxz from zdmicd10", {}}).toLongLong(), 0);
        icd.remove();
        // The row is gone from the data set but not from the table.
        QCOMPARE(tx.scalar({"select count(*) from zdmicd10", {}}).toLongLong(), 1);
    }

    // The master reads through tx and the detail through m_conn, so the link cannot be a join on
    // the server; the detail has to take the value from the master's current row.
    void masterDetail() {
        Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        tx.execute({"insert into ksm (ksmpy) values ('nk'), ('wk'), ('empty')", {}});
        exec("insert into ccnb (ksmpy, xml) values ('nk', 'a'), ('nk', 'b'), ('wk', 'c')");
        DataSet ksm(tx, "cksm");
        ksm.setSql("select * from ksm order by id");
        DataSet ccnb(*m_conn, "cccnb");
        ccnb.setSql("select * from ccnb");
        ccnb.setMasterSource(&ksm, "ksmpy", "ksmpy");
        ksm.open();
        ccnb.open();
        // The master stands on 'nk' after opening, which has two rows in ccnb. 'wk' has one and
        // 'empty' has none.
        QCOMPARE(ccnb.recordCount(), 2);
        ksm.next();
        QCOMPARE(ccnb.recordCount(), 1);
        QCOMPARE(ccnb.text("xml"), "c");
        ksm.next();
        // A master value without matches gives an empty detail, not an unfiltered one.
        QCOMPARE(ccnb.recordCount(), 0);
        // Gives the master another statement and opens it again. The detail has to follow without
        // being opened itself: 'wk' is now the first master row.
        ksm.setSql("select * from ksm where ksmpy = :k");
        ksm.setParam("k", "wk");
        ksm.open();
        QCOMPARE(ccnb.recordCount(), 1);
    }

    void deleteByKey() {
        const qlonglong a = addRecord("a", at(1));
        addRecord("b", at(2));
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        // Opening stands on the first row, which is a, so that one goes. The row after it then
        // becomes the current one.
        ds->remove();
        QCOMPARE(ds->recordCount(), 1);
        QCOMPARE(ds->text("hzxm"), "b");
        QCOMPARE(scalar("select count(*) from djmnl where id = :id", {{"id", a}}).toLongLong(), 0);
        QCOMPARE(scalar("select count(*) from djmnl").toLongLong(), 1);
    }

    void updateOfAVanishedRowIsReported() {
        const qlonglong id = addRecord("a", at(1));
        auto ds = records();
        ds->open();
        // The data set still shows the row, so the update it sends will match nothing on the
        // server.
        exec("delete from djmnl where id = :id", {{"id", id}});
        ds->setValue("hzxm", "b");
        QVERIFY_THROWS_EXCEPTION(DbError, ds->post());
        // The edit stays open after the error, so what was typed is not lost.
        QCOMPARE(ds->state(), DataSet::State::Edit);
    }

    void movingPostsAndAFailedPostKeepsTheRow() {
        addRecord("a", at(1));
        addRecord("b", at(2));
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        ds->setValue("hzzyh", "A1");
        // next() posts the pending edit of row 0 before it moves, so the value is on the server
        // and the state is Browse on arrival.
        ds->next();
        QCOMPARE(ds->state(), DataSet::State::Browse);
        QCOMPARE(scalar("select hzzyh from djmnl where hzxm = 'a'").toString(), "A1");
        ds->setValue("xb", QStringLiteral("太长的性别文本"));
        // The post inside prior() fails, so the move does not take place: row 1 stays current, in
        // edit, with the typed text still in it.
        QVERIFY_THROWS_EXCEPTION(DbError, ds->prior());
        QCOMPARE(ds->recNo(), 1);
        QCOMPARE(ds->state(), DataSet::State::Edit);
        QCOMPARE(ds->text("xb"), QStringLiteral("太长的性别文本"));
        ds->cancel();
        // xb was NULL before the edit, and text() shows a NULL as an empty string.
        QCOMPARE(ds->text("xb"), QString());
    }

    // Another client submits, edits or deletes a record while this list shows
    // it; the write condition keeps this list from touching a submitted row.
    void writeConditionRefusesAndRereads_data() {
        QTest::addColumn<QString>("action");  // what this list does: update, delete
        QTest::addColumn<QString>("other");   // what the other client did meanwhile
        QTest::addColumn<bool>("rowStays");   // the row is still in the list afterwards
        QTest::newRow("update, submitted") << "update"
                                           << "submit" << true;
        QTest::newRow("update, submitted and renamed") << "update"
                                                       << "submit rename" << true;
        // The row no longer exists, so there is nothing to read again and it has to leave the
        // list.
        QTest::newRow("update, deleted") << "update"
                                         << "delete" << false;
        // The row still exists, but its new ksmpy takes it out of the where clause of the list, so
        // for this list it counts as gone.
        QTest::newRow("update, moved out of the selection") << "update"
                                                            << "move" << false;
        QTest::newRow("delete, submitted") << "delete"
                                           << "submit" << true;
        QTest::newRow("delete, submitted and renamed") << "delete"
                                                       << "submit rename" << true;
        QTest::newRow("delete, deleted") << "delete"
                                         << "delete" << false;
    }
    void writeConditionRefusesAndRereads() {
        QFETCH(QString, action);
        QFETCH(QString, other);
        QFETCH(bool, rowStays);
        const qlonglong a = addRecord("a", at(1));
        const qlonglong b = addRecord("b", at(2));
        // addRecord() gives each record the ksmpy 'nk', so both are in the list until one is moved
        // to 'wk'.
        auto ds = records(QStringLiteral("select * from djmnl where ksmpy = 'nk'"));
        ds->setLocalOrder("sssj");
        const QString refused = QStringLiteral("已经提交，不能修改！");
        // The condition becomes part of what the write has to match. New records have sftj as
        // NULL, which is why NULL is allowed beside 0; otherwise they could not be written at all.
        ds->setWriteCondition(QStringLiteral("(sftj = 0 or sftj is null)"), refused);
        ds->open();
        QCOMPARE(ds->text("hzxm"), "a");
        Connection second(TestServer::settings(m_dbs->names().kvom));
        second.open();
        const Params key{{"id", a}};
        // "submit rename" contains both words, so both updates run for it.
        if (other.contains(u"submit"))
            second.execute({"update djmnl set sftj = true where id = :id", key});
        if (other.contains(u"rename"))
            second.execute({"update djmnl set hzxm = 'a2' where id = :id", key});
        if (other == u"delete") second.execute({"delete from djmnl where id = :id", key});
        if (other == u"move")
            second.execute({"update djmnl set sftj = true, ksmpy = 'wk' where id = :id", key});
        QSignalSpy removed(ds.get(), &DataSet::rowRemoved);
        // The refusal has its own exception type and carries the message given with the condition,
        // whether the row was changed or deleted meanwhile.
        try {
            if (action == u"update") {
                ds->setValue("hzzyh", "H1");
                ds->post();
            } else {
                ds->remove();
            }
            QFAIL("no refusal");
        } catch (const RowRefused& e) {
            QCOMPARE(e.message(), refused);
        }
        // After a refusal the edit is over and the typed value dropped, unlike after a
        // WriteConflict, where the edit stays open.
        QCOMPARE(ds->state(), DataSet::State::Browse);
        QCOMPARE(ds->recordCount(), rowStays ? 2 : 1);
        // rowRemoved belongs to the cases where the record has left the selection; a row that was
        // only read again does not emit it.
        QCOMPARE(removed.count(), rowStays ? 0 : 1);
        if (rowStays) {
            QCOMPARE(ds->intValue("id"), a);
            // The list was opened before the other client wrote, so true can only come from
            // reading the row again.
            QCOMPARE(ds->boolValue("sftj"), true);  // read again from the server
            QCOMPARE(ds->text("hzxm"), other.contains(u"rename") ? "a2" : "a");
            QVERIFY(ds->value("hzzyh").isNull());
        } else {
            // With a gone, its neighbour b moves up and becomes the current record.
            QCOMPARE(ds->intValue("id"), b);
        }
        // The server row is as the other client left it.
        QCOMPARE(scalar("select count(*) from djmnl where id = :id and hzzyh is not null", key)
                     .toLongLong(),
                 0);
        QCOMPARE(scalar("select count(*) from djmnl where id = :id", key).toLongLong(),
                 other == u"delete" ? 0 : 1);
        // A row the condition lets through is written as usual.
        ds->moveTo(ds->recordCount() - 1);
        // The last row is b in each case. Its sftj is NULL, so the condition holds and both the
        // update and the later delete go through.
        ds->setValue("hzzyh", "H2");
        ds->post();
        QCOMPARE(scalar("select hzzyh from djmnl where id = :id", {{"id", b}}).toString(), "H2");
        ds->remove();
        QCOMPARE(scalar("select count(*) from djmnl where id = :id", {{"id", b}}).toLongLong(), 0);
    }

    // Another client changes a field this list is writing: nothing is
    // written and the conflict names the field with both values; a field
    // the other client left as it was, or set to this very value, is written.
    void sameFieldChangedMeanwhile_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("original");
        QTest::addColumn<QVariant>("theirs");
        QTest::addColumn<QVariant>("mine");
        QTest::addColumn<bool>("conflict");
        const QVariant null;
        QTest::newRow("text") << "hzxm" << QVariant("a") << QVariant("b") << QVariant("c") << true;
        // A comparison that ignores case would take abc and ABC for the same text and write over
        // the change.
        QTest::newRow("text, case only")
            << "hzxm" << QVariant("abc") << QVariant("ABC") << QVariant("x") << true;
        // SQL may treat a text and the same text with a blank behind it as equal, so this change
        // is easy to miss.
        QTest::newRow("text, trailing blank")
            << "hzxm" << QVariant("a") << QVariant("a ") << QVariant("x") << true;
        QTest::newRow("GBK text") << "hzxm" << QVariant(QStringLiteral("张三"))
                                  << QVariant(QStringLiteral("张四"))
                                  << QVariant(QStringLiteral("李四")) << true;
        // Two long texts of the same length, so a difference in length cannot give the conflict
        // away. They also test the cutting of values in the message.
        QTest::newRow("long text") << "sm" << QVariant(QString(5000, u'备'))
                                   << QVariant(QString(5000, u'改')) << QVariant("x") << true;
        QTest::newRow("integer") << "hzln" << QVariant(40) << QVariant(41) << QVariant(50) << true;
        QTest::newRow("date and time")
            << "sssj" << QVariant(at(1)) << QVariant(at(2)) << QVariant(at(3)) << true;
        // The value typed equals the value first read. It was set all the same, so the field
        // counts as written and the other client's true is a conflict.
        QTest::newRow("flag") << "sfdc" << QVariant(false) << QVariant(true) << QVariant(false)
                              << true;
        QTest::newRow("from NULL") << "sm" << null << QVariant("x") << QVariant("y") << true;
        QTest::newRow("to NULL") << "hzxm" << QVariant("a") << null << QVariant("b") << true;
        QTest::newRow("written again unchanged")
            << "hzxm" << QVariant("a") << QVariant("a") << QVariant("c") << false;
        // The other client already stored what this list wants to write, so nothing would be lost
        // and no question arises.
        QTest::newRow("set to the same value")
            << "hzxm" << QVariant("a") << QVariant("c") << QVariant("c") << false;
        QTest::newRow("GBK text set to the same value")
            << "hzxm" << QVariant(QStringLiteral("张三")) << QVariant(QStringLiteral("李四"))
            << QVariant(QStringLiteral("李四")) << false;
        QTest::newRow("date and time unchanged")
            << "sssj" << QVariant(at(1)) << QVariant(at(1)) << QVariant(at(3)) << false;
    }
    void sameFieldChangedMeanwhile() {
        QFETCH(QString, column);
        QFETCH(QVariant, original);
        QFETCH(QVariant, theirs);
        QFETCH(QVariant, mine);
        QFETCH(bool, conflict);
        const qlonglong id = addRecord("a", at(1));
        const Params key{{"id", id}};
        // The column name comes from the table of cases and is put into the text, since names
        // cannot be bound; the value is bound. hzzyh gets a known start value for the check at the
        // end.
        exec(QStringLiteral("update djmnl set %1 = :v, hzzyh = 'H0' where id = :id").arg(column),
             {{"v", original}, {"id", id}});
        // Opened after the original value is stored and before the other client writes, so the
        // data set holds exactly the original.
        auto ds = records();
        ds->open();
        Connection second(TestServer::settings(m_dbs->names().kvom));
        second.open();
        second.execute({QStringLiteral("update djmnl set %1 = :v where id = :id").arg(column),
                        {{"v", theirs}, {"id", id}}});
        const auto stored = [&] {
            return scalar(QStringLiteral("select %1 from djmnl where id = :id").arg(column), key);
        };
        // Kept before the post, in the form the server gives back, to compare with later.
        const QVariant theirsStored = stored();
        ds->setValue(column, mine);
        // A second field nobody else touches. It has to be written together with the first one or
        // not at all.
        ds->setValue("hzzyh", "H1");
        if (!conflict) {
            ds->post();
            QCOMPARE(ds->state(), DataSet::State::Browse);
            // The row held after the post has to equal the stored one, or the next write of the
            // column would see a conflict with itself.
            QCOMPARE(stored().toString(), ds->value(column).toString());
            QCOMPARE(ds->value(column).toString(), mine.toString());
            QCOMPARE(scalar("select hzzyh from djmnl where id = :id", key).toString(), "H1");
            return;
        }
        try {
            ds->post();
            QFAIL("written over the other client's change");
        } catch (const WriteConflict& e) {
            // hzzyh was edited too, but the other client left it alone, so it must not be listed.
            QCOMPARE(e.fields().size(), size_t(1));
            const FieldConflict& f = e.fields().front();
            QCOMPARE(f.field, column);
            QCOMPARE(f.column, ds->fieldIndex(column));
            QCOMPARE(f.theirs.isNull(), theirs.isNull());
            if (!theirs.isNull()) QCOMPARE(f.theirs.toString(), theirsStored.toString());
            QCOMPARE(f.mine.toString(), ds->value(column).toString());
            QVERIFY(e.message().startsWith(QStringLiteral("您修改的内容已被其他用户更改")));
            // In the case of the 5000 characters the two values alone would be far longer than
            // this.
            QVERIFY2(e.message().size() < 300, "a long value is shown cut");
        }
        // Nothing written, not even the other field; the edit goes on.
        QCOMPARE(ds->state(), DataSet::State::Edit);
        QCOMPARE(ds->text("hzzyh"), "H1");
        QCOMPARE(stored(), theirsStored);
        // The update is one unit: the conflict in the first field also keeps the second from being
        // written.
        QCOMPARE(scalar("select hzzyh from djmnl where id = :id", key).toString(), "H0");
    }

    // Floats are compared within their precision (a FLOAT read back is no
    // change), BLOBs by length and hash, big ones included.
    void floatAndBlobFieldsAreChecked_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("original");
        QTest::addColumn<QVariant>("theirs");
        QTest::addColumn<bool>("conflict");
        const QByteArray big(5 * 1024 * 1024, 'p');
        // Differs from the first only in the last byte, so the length is the same and only a look
        // at the whole content shows the change.
        QByteArray bigChanged = big;
        bigChanged[big.size() - 1] = 'q';
        // A FLOAT keeps about seven digits, so 0.1 stored in it is not the double 0.1. An exact
        // comparison would report a change nobody made.
        QTest::newRow("float unchanged") << "f" << QVariant(0.1) << QVariant(0.1) << false;
        QTest::newRow("float changed") << "f" << QVariant(0.1) << QVariant(0.2) << true;
        QTest::newRow("double unchanged") << "d" << QVariant(1.0 / 3) << QVariant(1.0 / 3) << false;
        QTest::newRow("double changed") << "d" << QVariant(1.0 / 3) << QVariant(2.0 / 3) << true;
        QTest::newRow("BLOB unchanged")
            << "b" << QVariant(QByteArray("abc")) << QVariant(QByteArray("abc")) << false;
        QTest::newRow("BLOB changed")
            << "b" << QVariant(QByteArray("abc")) << QVariant(QByteArray("abd")) << true;
        QTest::newRow("big BLOB unchanged") << "b" << QVariant(big) << QVariant(big) << false;
        QTest::newRow("big BLOB, last byte changed")
            << "b" << QVariant(big) << QVariant(bigChanged) << true;
    }
    void floatAndBlobFieldsAreChecked() {
        QFETCH(QString, column);
        QFETCH(QVariant, original);
        QFETCH(QVariant, theirs);
        QFETCH(bool, conflict);
        exec(
            "create table if not exists kinds (id int auto_increment primary key, f float, "
            "d double, b longblob, n int)");
        // The table is kept from one data row to the next, so what the row before left in it is
        // deleted first.
        exec("delete from kinds");
        exec(QStringLiteral("insert into kinds (%1, n) values (:v, 0)").arg(column),
             {{"v", original}});
        DataSet ds(*m_conn, QStringLiteral("kinds"));
        ds.setSql(QStringLiteral("select * from kinds"));
        ds.setUpdateTable(QStringLiteral("kinds"));
        ds.setKeyField(QStringLiteral("id"));
        ds.open();
        Connection second(TestServer::settings(m_dbs->names().kvom));
        second.open();
        // Raises n as well, so the row really changes on the server even when the tested column is
        // set to the value it has.
        second.execute(
            {QStringLiteral("update kinds set %1 = :v, n = n + 1").arg(column), {{"v", theirs}}});
        const QVariant mine = column == u"b" ? QVariant(QByteArray("mine")) : QVariant(7.5);
        ds.setValue(column, mine);
        if (conflict) {
            QVERIFY_THROWS_EXCEPTION(WriteConflict, ds.post());
            QVERIFY(ds.isEditing());
            // <=> treats NULL as a comparable value, so the count is a plain yes or no to whether
            // the typed value was stored.
            QCOMPARE(
                scalar(QStringLiteral("select count(*) from kinds where %1 <=> :v").arg(column),
                       {{"v", mine}})
                    .toLongLong(),
                0);
            QCOMPARE(scalar("select n from kinds").toLongLong(), 1);
            return;
        }
        ds.post();
        QCOMPARE(ds.value(column).toString(),
                 scalar(QStringLiteral("select %1 from kinds").arg(column)).toString());
        // The data set still holds 0 in n. Since that field was not set, the post may not write
        // the stale 0 back.
        QCOMPARE(scalar("select n from kinds").toLongLong(), 1);  // the other change stays
    }

    // A time is held as its column stores it: milliseconds beyond the
    // column's fractional digits dropped, a date without its time of day.
    // So the row held after a post equals the server's, and writing the
    // same column again passes the check of its old value.
    void timesAreHeldAsTheColumnStoresThem_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QDateTime>("stored");
        const QDate day(2025, 3, 1);
        QTest::newRow("datetime") << "t0" << QDateTime(day, QTime(9, 0, 0));
        // 789 milliseconds are cut to the two digits of the column and not rounded, so .780 and
        // not .790. Without any digits the time stays 09:00:00 instead of becoming 09:00:01.
        QTest::newRow("datetime(2)") << "t2" << QDateTime(day, QTime(9, 0, 0, 780));
        QTest::newRow("datetime(6)") << "t6" << QDateTime(day, QTime(9, 0, 0, 789));
        QTest::newRow("timestamp") << "s0" << QDateTime(day, QTime(9, 0, 0));
        QTest::newRow("date") << "d" << QDateTime(day, QTime(0, 0));
    }
    void timesAreHeldAsTheColumnStoresThem() {
        QFETCH(QString, column);
        QFETCH(QDateTime, stored);
        exec(
            "create table if not exists times (id int auto_increment primary key, t0 datetime, "
            "t2 datetime(2), t6 datetime(6), s0 timestamp null, d date, n int)");
        // The table stays from the data row before, and the statements below read it without a
        // where clause, so it has to hold one row only.
        exec("delete from times");
        DataSet ds(*m_conn, QStringLiteral("times"));
        ds.setSql(QStringLiteral("select * from times"));
        ds.setUpdateTable(QStringLiteral("times"));
        ds.setKeyField(QStringLiteral("id"));
        ds.open();
        ds.append();
        // Types the same moment with 789 milliseconds for each column. What is expected differs
        // only by what the column can store.
        ds.setValue(column, QDateTime(QDate(2025, 3, 1), QTime(9, 0, 0, 789)));
        ds.setValue("n", 0);
        ds.post();
        const QString read = QStringLiteral("select %1 from times").arg(column);
        QCOMPARE(scalar(read).toDateTime(), stored);
        // The held value has to be cut as well, without a reopen. If it still had the full
        // milliseconds, the old value sent with the next post would not match the server.
        QCOMPARE(ds.value(column).toDateTime(), stored);
        // Writes the column a second time from the held row, which passes only if that row equals
        // the stored one.
        ds.setValue(column, stored.addDays(1));
        ds.post();
        QCOMPARE(scalar(read).toDateTime(), stored.addDays(1));
        QCOMPARE(ds.value(column).toDateTime(), stored.addDays(1));
    }

    // What each answer to a conflict does, judged on the server; a change
    // of another field by the other client merges without a question.
    void answersToAConflict_data() {
        QTest::addColumn<int>("answer");      // a DataSet::ConflictAnswer
        QTest::addColumn<bool>("sameField");  // the other client changed hzxm too
        QTest::addColumn<bool>("typedSex");   // this list changed xb as well
        QTest::addColumn<int>("asked");       // questions asked
        QTest::addColumn<QString>("server");  // hzxm,xb,hzln afterwards
        QTest::addColumn<QString>("shown");   // hzxm in the list afterwards
        QTest::addColumn<bool>("editing");    // the edit goes on
        using A = DataSet::ConflictAnswer;
        // hzxm is overwritten and xb written, while hzln stays 41 because this list never touched
        // it.
        QTest::newRow("keep mine") << int(A::KeepMine) << true << true << 1 << "mine,女,41"
                                   << "mine" << false;
        // Giving up hzxm does not give up the rest of the edit: xb is still written.
        QTest::newRow("take theirs, the other field written")
            << int(A::TakeTheirs) << true << true << 1 << "theirs,女,41"
            << "theirs" << false;
        QTest::newRow("take theirs, nothing else typed")
            << int(A::TakeTheirs) << true << false << 1 << "theirs,男,41"
            << "theirs" << false;
        // The server keeps what the other client left there, and the list stays in edit with its
        // own text.
        QTest::newRow("cancel") << int(A::Cancel) << true << true << 1 << "theirs,男,41"
                                << "mine" << true;
        // The answer would be Cancel, but nobody may ask for it. If the question came up, the post
        // would be declined and the row would fail.
        QTest::newRow("different fields merge")
            << int(A::Cancel) << false << true << 0 << "mine,女,41"
            << "mine" << false;
    }
    void answersToAConflict() {
        QFETCH(int, answer);
        QFETCH(bool, sameField);
        QFETCH(bool, typedSex);
        QFETCH(int, asked);
        QFETCH(QString, server);
        QFETCH(QString, shown);
        QFETCH(bool, editing);
        const qlonglong id = addRecord("a", at(1));
        const Params key{{"id", id}};
        exec("update djmnl set xb = '男', hzln = 40 where id = :id", key);
        auto ds = records();
        ds->open();
        int questions = 0;
        // Answers as the table says, but only for a conflict in hzxm alone. Anything else gets
        // Cancel, so a wrong list of fields shows up as a different result.
        ds->setConflictResolver([&](const WriteConflict& c) {
            ++questions;
            if (c.fields().size() != 1 || c.fields().front().field != "hzxm")
                return DataSet::ConflictAnswer::Cancel;
            return DataSet::ConflictAnswer(answer);
        });
        ds->setValue("hzxm", "mine");
        if (typedSex) ds->setValue("xb", QStringLiteral("女"));
        Connection second(TestServer::settings(m_dbs->names().kvom));
        second.open();
        second.execute({sameField ? "update djmnl set hzxm = 'theirs', hzln = 41 where id = :id"
                                  : "update djmnl set hzln = 41 where id = :id",
                        key});
        // Answering Cancel to a question that was asked ends the post with common::Declined, not
        // with the conflict itself.
        if (DataSet::ConflictAnswer(answer) == DataSet::ConflictAnswer::Cancel && asked > 0)
            QVERIFY_THROWS_EXCEPTION(common::Declined, ds->post());
        else
            ds->post();
        QCOMPARE(questions, asked);
        const QString afterwards =
            "select concat_ws(',', hzxm, xb, hzln) from djmnl where id = :id";
        // Puts the three columns into one text, so that one comparison covers the field in
        // conflict, the field typed and the field the other client changed.
        QCOMPARE(scalar(afterwards, key).toString(), server);
        QCOMPARE(ds->text("hzxm"), shown);
        QCOMPARE(ds->isEditing(), editing);
        // Goes on only where the other client's name was taken and nothing else was typed, as then
        // nothing is left to write and only a fresh read can bring in the 41.
        if (!sameField || typedSex) return;
        // The row was read again: the other client's other field shows too.
        QCOMPARE(ds->intValue("hzln"), 41);
    }

    // A cancelled conflict is still there at the next post; writing over it
    // checks against the values the user was shown, so a third change
    // meanwhile is asked about again.
    void keepMineChecksAgainstWhatWasShown() {
        const qlonglong id = addRecord("a", at(1));
        const Params key{{"id", id}};
        auto ds = records();
        ds->open();
        Connection second(TestServer::settings(m_dbs->names().kvom));
        second.open();
        // Collects the value shown in each question, which at the end tells how often was asked
        // and against which state.
        QStringList theirs;
        // One answer for each expected question. The first ends the first post, the other two
        // belong to the second one.
        QList<DataSet::ConflictAnswer> answers{DataSet::ConflictAnswer::Cancel,
                                               DataSet::ConflictAnswer::KeepMine,
                                               DataSet::ConflictAnswer::KeepMine};
        ds->setConflictResolver([&](const WriteConflict& c) {
            theirs << c.fields().front().theirs.toString();
            // While the user reads the second question, a third client writes.
            if (theirs.size() == 2)
                second.execute({"update djmnl set hzxm = 'third' where id = :id", key});
            return answers.takeFirst();
        });
        ds->setValue("hzxm", "mine");
        second.execute({"update djmnl set hzxm = 'theirs' where id = :id", key});
        // The first question shows 'theirs' and is cancelled, so nothing is written and the edit
        // stays open.
        QVERIFY_THROWS_EXCEPTION(common::Declined, ds->post());
        QVERIFY(ds->isEditing());
        // Asks about 'theirs' again, as the conflict still stands. While that is being answered
        // the server changes to 'third', so the write that expects 'theirs' misses and a third
        // question shows 'third'. Keeping mine then succeeds.
        ds->post();
        QCOMPARE(theirs, QStringList({"theirs", "theirs", "third"}));
        QCOMPARE(scalar("select hzxm from djmnl where id = :id", key).toString(), "mine");
        QVERIFY(!ds->isEditing());
    }

    void readOnlyChangesNothing_data() {
        QTest::addColumn<QString>("operation");
        for (const char* op : {"edit", "append", "insert", "setValue", "remove"})
            QTest::newRow(op) << op;
    }
    void readOnlyChangesNothing() {
        QFETCH(QString, operation);
        addRecord("a", at(1));
        auto ds = records();
        ds->open();
        ds->setReadOnly(true);
        QVERIFY(ds->isReadOnly());
        // Both counters start after the switch to read-only, so a refused operation may not emit a
        // single signal.
        QSignalSpy changed(ds.get(), &DataSet::stateChanged);
        QSignalSpy inserted(ds.get(), &DataSet::rowInserted);
        const auto run = [&] {
            if (operation == u"edit") ds->edit();
            if (operation == u"append") ds->append();
            if (operation == u"insert") ds->insert();
            if (operation == u"setValue") ds->setValue("hzxm", "b");
            if (operation == u"remove") ds->remove();
        };
        // Each operation throws, where the insert guard would quietly do nothing. The checks below
        // show that the data set was not changed before the throw.
        QVERIFY_THROWS_EXCEPTION(DbError, run());
        QCOMPARE(ds->state(), DataSet::State::Browse);
        QCOMPARE(ds->recordCount(), 1);
        QCOMPARE(ds->text("hzxm"), "a");
        QCOMPARE(changed.count(), 0);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(scalar("select count(*) from djmnl where hzxm = 'a'").toLongLong(), 1);
        // An empty read-only data set does not start an insert through edit either.
        exec("delete from djmnl");
        // Reading again is allowed on a read-only data set; only changes are refused.
        ds->reopen();
        QVERIFY_THROWS_EXCEPTION(DbError, ds->edit());
        QCOMPARE(ds->recordCount(), 0);
        ds->setReadOnly(false);
        // With the switch off again the same operation works, so nothing is left over from the
        // refusals.
        ds->append();
        QCOMPARE(ds->state(), DataSet::State::Insert);
        ds->cancel();
    }

    // A filter change or switch while a row is in edit posts it against the
    // old view, to the record it was typed into; a failed post changes nothing.
    void filterChangeWhileEditingPostsFirst_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("failure");  // why the post fails: "", "too long", "server down"
        for (const char* change : {"setFilter", "setFiltered on", "setFiltered off"}) {
            QTest::addRow("%s, post succeeds", change) << change << "";
            QTest::addRow("%s, value too long", change) << change << "too long";
        }
        QTest::newRow("setFilter, server down, then back") << "setFilter"
                                                           << "server down";
    }
    void filterChangeWhileEditingPostsFirst() {
        QFETCH(QString, change);
        QFETCH(QString, failure);
        addRecord("a", at(1));
        const qlonglong b = addRecord("b", at(2));
        addRecord("c", at(3));
        // a and b pass the filter on xb and c does not. As c is last by date, b is on row 1 with
        // the filter and without it.
        exec("update djmnl set xb = '男' where hzxm <> 'c'");
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        ds->setFilter("xb = '男'");
        // For "setFiltered on" the switch is the change under test, so filtering stays off until
        // then.
        if (change != u"setFiltered on") ds->setFiltered(true);
        ds->moveTo(1);
        QCOMPARE(ds->intValue("id"), b);
        const bool tooLong = failure == u"too long";
        // The value that is too long goes into xb, the very column the filter reads. The edit must
        // neither be lost nor drop out of the view because of it.
        const QString field = tooLong ? QStringLiteral("xb") : QStringLiteral("hzzyh");
        const QString typed = tooLong ? QStringLiteral("太长的性别文本") : QStringLiteral("H7");
        ds->setValue(field, typed);
        const QString filterBefore = ds->filter();
        const bool filteredBefore = ds->isFiltered();
        const int countBefore = ds->recordCount();
        const auto run = [&] {
            // The new filter lets each record pass, so differences come from the post alone.
            if (change == u"setFilter") ds->setFilter("hzxm <> 'x'");
            if (change == u"setFiltered on") ds->setFiltered(true);
            if (change == u"setFiltered off") ds->setFiltered(false);
        };
        if (!failure.isEmpty()) {
            if (failure == u"server down") QVERIFY(TestServer::stop());
            QVERIFY_THROWS_EXCEPTION(DbError, run());
            // The server has to be back before the next check asks it something; m_conn then
            // connects again by itself.
            if (failure == u"server down") QVERIFY(TestServer::start());
            QCOMPARE(ds->filter(), filterBefore);
            QCOMPARE(ds->isFiltered(), filteredBefore);
            QCOMPARE(ds->recordCount(), countBefore);
            QCOMPARE(ds->state(), DataSet::State::Edit);
            QCOMPARE(ds->intValue("id"), b);
            QCOMPARE(ds->text(field), typed);
            // Still two, so the overlong text was not stored in b, not even cut short.
            QCOMPARE(scalar("select count(*) from djmnl where xb = '男'").toLongLong(), 2);
            QCOMPARE(scalar("select count(*) from djmnl where hzzyh is not null").toLongLong(), 0);
            // This value would fail again, so the case ends here. After the server was down the
            // typed value is good, and the same change is tried once more below.
            if (tooLong) {
                ds->cancel();
                return;
            }
        }
        run();  // the server is back: the same change now posts first
        QCOMPARE(ds->state(), DataSet::State::Browse);
        QCOMPARE(scalar("select count(*) from djmnl where hzzyh = 'H7'").toLongLong(), 1);
        // The value has to be in b, where it was typed, and not in whatever row stands at that
        // position once the view has changed.
        QCOMPARE(scalar("select hzzyh from djmnl where id = :id", {{"id", b}}).toString(), "H7");
    }

    // A row whose posted values no longer pass the filter leaves the view.
    void postedRowOutsideTheFilterLeavesTheView() {
        addRecord("a", at(1));
        addRecord("b", at(2));
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        ds->setFilter("hzxm <> 'x'");
        ds->setFiltered(true);
        QSignalSpy removed(ds.get(), &DataSet::rowRemoved);
        ds->setValue("hzxm", "x");
        ds->post();
        // Reported as one row leaving, so views can follow without a reset.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(ds->recordCount(), 1);
        // The row after it moves up to position 0 and becomes the current one.
        QCOMPARE(ds->recNo(), 0);
        QCOMPARE(ds->text("hzxm"), "b");
        // The record was only hidden: with the filter off it is back beside b.
        ds->setFiltered(false);
        QCOMPARE(ds->recordCount(), 2);
    }

    // A literal its column cannot hold is refused when the filter is set,
    // before the view changes; a stored one filters nothing when the data set
    // opens, like a filter naming a column the statement lacks.
    void filterWithABadLiteralChangesNothing() {
        addRecord("a", at(1));
        addRecord("b", at(2));
        auto ds = records();
        ds->open();
        ds->setFilter("hzxm <> 'a'");
        ds->setFiltered(true);
        QSignalSpy aboutToReset(ds.get(), &DataSet::aboutToReset);
        QSignalSpy wasReset(ds.get(), &DataSet::wasReset);
        // Literals the field refuses: plain errors, not the server's.
        QVERIFY_THROWS_EXCEPTION(common::Error, ds->setFilter("id > abc"));
        // February 30 has the form of a date but is none, so checking the pattern alone would not
        // be enough.
        QVERIFY_THROWS_EXCEPTION(common::Error, ds->setFilter("sssj < '2025-02-30'"));
        QCOMPARE(aboutToReset.count(), 0);
        QCOMPARE(wasReset.count(), 0);
        // The old filter stays in force, text and effect alike: a is still hidden.
        QCOMPARE(ds->filter(), "hzxm <> 'a'");
        QCOMPARE(ds->recordCount(), 1);
        QCOMPARE(ds->text("hzxm"), "b");

        ds->close();
        // On a closed data set the literal is not checked against a column, so this call does not
        // throw. At open() the filter then proves unusable and both rows show.
        ds->setFilter("id > abc");
        ds->open();
        // Each announced reset also has to be finished, even when the filter fails in between.
        // Otherwise a model would stay in the middle of a reset.
        QCOMPARE(aboutToReset.count(), wasReset.count());
        QCOMPARE(ds->recordCount(), 2);
    }

    // A reopen that fails (server down, a bad statement) keeps the rows, the
    // current row, the state and the statement; the model sees no reset, and
    // the next reopen tries again.
    void failedReopenKeepsTheRows_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("newSql");  // empty: reopen() with the same statement
        QTest::newRow("server down") << "down"
                                     << "";
        QTest::newRow("server down, new statement") << "down"
                                                    << "select * from djmnl where id > 0";
        QTest::newRow("bad column in the new statement") << ""
                                                         << "select nosuchcolumn from djmnl";
        QTest::newRow("statement refused by the server") << ""
                                                         << "select * from djmnl where";
    }
    void failedReopenKeepsTheRows() {
        QFETCH(QString, fault);
        QFETCH(QString, newSql);
        addRecord("a", at(1));
        addRecord("b", at(2));
        auto ds = records();
        ds->setLocalOrder("sssj");
        ds->open();
        // Moves off the first row, so that a position silently set back to 0 would be noticed.
        ds->next();
        QCOMPARE(ds->recNo(), 1);
        QSignalSpy aboutToReset(ds.get(), &DataSet::aboutToReset);
        QSignalSpy wasReset(ds.get(), &DataSet::wasReset);
        QSignalSpy stateChanged(ds.get(), &DataSet::stateChanged);
        QSignalSpy afterClose(ds.get(), &DataSet::afterClose);
        const Query before = ds->query();
        if (fault == u"down") QVERIFY(TestServer::stop());
        // A failed check returns from the function at once. The guard then starts the server
        // again, so the tests after this one find it running.
        auto restart = qScopeGuard([&] {
            if (fault == u"down") TestServer::start();
        });
        try {
            if (newSql.isEmpty())
                ds->reopen();
            else
                ds->reopen(Query{newSql, {}});
            QFAIL("the reopen did not fail");
        } catch (const DbError& e) {
            QVERIFY(!e.message().isEmpty());
            // A server that cannot be reached must be reported with an error code, so that callers
            // can tell it from other failures.
            if (fault == u"down") QVERIFY2(e.code() != 0, qPrintable(e.message()));
        }
        QVERIFY(ds->isActive());
        QCOMPARE(ds->state(), DataSet::State::Browse);
        QCOMPARE(ds->recordCount(), 2);
        QCOMPARE(ds->recNo(), 1);
        QCOMPARE(ds->text("hzxm"), "b");
        // The new statement may replace the old one only once it has succeeded; otherwise a later
        // reopen() would repeat the bad one.
        QCOMPARE(ds->query().sql, before.sql);
        QCOMPARE(aboutToReset.count(), 0);
        QCOMPARE(wasReset.count(), 0);
        QCOMPARE(stateChanged.count(), 0);
        QCOMPARE(afterClose.count(), 0);
        // Still usable for edits while the rows are the old ones.
        ds->first();
        QCOMPARE(ds->text("hzxm"), "a");

        if (fault == u"down") {
            QVERIFY(TestServer::start());
            // The guard is dismissed only after the start is known to have worked, so until then
            // it can still try again.
            restart.dismiss();
        }
        addRecord("c", at(3));
        // After a bad statement the good one is used; after a stopped server the same statement
        // that failed before is tried again and now has to work.
        const QString sql = newSql.isEmpty() || fault.isEmpty() ? kRecords : newSql;
        ds->reopen(Query{sql, {}});
        QCOMPARE(ds->query().sql, sql);
        QCOMPARE(ds->recordCount(), 3);
        // Unlike a failed reopen, one that works starts on the first row again.
        QCOMPARE(ds->recNo(), 0);
        QCOMPARE(aboutToReset.count(), 1);
        QCOMPARE(wasReset.count(), 1);
        // A reopen replaces the rows in one step. It is no close followed by an open, so nobody is
        // told that the data set closed.
        QCOMPARE(afterClose.count(), 0);
    }

    // The detail's pending edit is posted before its master moves; a failed
    // post keeps master and detail where they are.
    void masterMovePostsTheDetailFirst_data() {
        QTest::addColumn<QString>("move");
        QTest::addColumn<bool>("postFails");
        for (const char* move : {"next", "reopen", "sort", "filter"}) {
            QTest::addRow("%s, post succeeds", move) << move << false;
            QTest::addRow("%s, post fails", move) << move << true;
        }
    }
    void masterMovePostsTheDetailFirst() {
        QFETCH(QString, move);
        QFETCH(bool, postFails);
        const qlonglong r1 = addRecord("r1", at(1));
        const qlonglong r2 = addRecord("r2", at(2));
        exec("insert into grxp (id, xrnb, bt) values (:a, 'jpg', 't1'), (:b, 'jpg', 't2')",
             {{"a", r1}, {"b", r2}});
        auto master = records();
        master->setLocalOrder("sssj");
        auto detail = attachments(0);
        // Replaces the statement that had a parameter for the id, because the link set below picks
        // the rows that belong to the master's current record.
        detail->setSql("select * from grxp");
        detail->setMasterSource(master.get(), "id", "id");
        master->open();
        detail->open();
        QCOMPARE(detail->text("bt"), "t1");
        // 300 characters do not fit into xrnb, so the server refuses the post. The good value goes
        // into bt instead.
        const QString typed = postFails ? QString(300, u'长') : QStringLiteral("新标题");
        detail->setValue(postFails ? "xrnb" : "bt", typed);
        const auto run = [&] {
            if (move == u"next") master->next();
            if (move == u"reopen") master->reopen();
            // Sorting downwards by name puts r2 first, but r1 remains the current record.
            if (move == u"sort") master->sortBy({{master->fieldIndex("hzxm"), true}});
            if (move == u"filter") {
                master->setFilter("hzxm = 'r2'");
                master->setFiltered(true);
            }
        };
        if (postFails) {
            QVERIFY_THROWS_EXCEPTION(DbError, run());
            // The master is asked first: it may not have moved, or the detail in edit would hang
            // below the wrong record.
            QCOMPARE(master->intValue("id"), r1);
            QCOMPARE(detail->state(), DataSet::State::Edit);
            QCOMPARE(detail->text("xrnb"), typed);
            QCOMPARE(scalar("select count(*) from grxp where xrnb = 'jpg'").toLongLong(), 2);
            detail->cancel();
            return;
        }
        run();
        QCOMPARE(detail->state(), DataSet::State::Browse);
        // The text has to be in the row of r1, where it was typed. Posting after the move could
        // have written it to the detail of r2.
        QCOMPARE(scalar("select bt from grxp where id = :id", {{"id", r1}}).toString(), typed);
        QCOMPARE(scalar("select bt from grxp where id = :id", {{"id", r2}}).toString(), "t2");
        // Only these two moves bring the master to r2. After the reopen and the sort it stands on
        // r1, so the detail still belongs there.
        if (move == u"next" || move == u"filter") {
            QCOMPARE(master->intValue("id"), r2);
            QCOMPARE(detail->text("bt"), "t2");
        }
    }

    // The link compares text as bytes even where the columns' collation folds
    // GBK bytes or letter case (an existing database's latin1_swedish_ci).
    void masterDetailLinkComparesBytes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("lookalike");
        QTest::newRow("内 and 溱") << QStringLiteral("内科") << QStringLiteral("溱科");
        QTest::newRow("肾 and 轹") << QStringLiteral("肾科") << QStringLiteral("轹科");
        QTest::newRow("letter case") << "a123"
                                     << "A123";
    }
    void masterDetailLinkComparesBytes() {
        QFETCH(QString, code);
        QFETCH(QString, lookalike);
        // Changes the real table, which outlives this test, so the guard after it sets the
        // collation back even when a check fails.
        exec("alter table ccnb modify ksmpy varchar(40) collate latin1_swedish_ci");
        const auto restore = qScopeGuard(
            [&] { exec("alter table ccnb modify ksmpy varchar(40) collate latin1_bin"); });
        // A temporary table exists for this session alone, so master and detail both read through
        // m_conn here.
        exec(
            "create temporary table ksm_ci (id int primary key, ksmpy varchar(40) collate "
            "latin1_swedish_ci)");
        const auto dropTemp = qScopeGuard([&] { exec("drop temporary table ksm_ci"); });
        exec("insert into ksm_ci values (1, :c)", {{"c", code}});
        exec("insert into ccnb (ksmpy, xml) values (:c, 'mine'), (:l, 'other')",
             {{"c", code}, {"l", lookalike}});
        // Proves that the setup is right: if the collation told the two codes apart, the test
        // below would pass without showing anything.
        QCOMPARE(scalar("select count(*) from ccnb where ksmpy = :c", {{"c", code}}).toLongLong(),
                 2);  // the collation alone folds them together
        DataSet ksm(*m_conn, "cksm");
        ksm.setSql("select * from ksm_ci");
        DataSet ccnb(*m_conn, "cccnb");
        ccnb.setSql("select * from ccnb");
        ccnb.setMasterSource(&ksm, "ksmpy", "ksmpy");
        ksm.open();
        ccnb.open();
        // The link value is the same as above, where = found two rows. Compared byte by byte only
        // one is left.
        QCOMPARE(ccnb.recordCount(), 1);
        QCOMPARE(ccnb.text("xml"), "mine");
    }

    void masterGoneFirstLeavesTheDetailWorking() {
        addRecord("r1", at(1));
        auto master = records();
        auto detail = attachments(0);
        detail->setSql("select * from grxp");
        detail->setMasterSource(master.get(), "id", "id");
        master->open();
        detail->open();
        // Destroys the master while the detail is still linked to it. The detail has to notice and
        // forget the link, or the reopen would reach for an object that is gone.
        master.reset();
        detail->reopen();  // no master any more: no link
        QVERIFY(detail->isActive());
    }

    // Rows arrive one by one; a read timeout shorter than the wait for the
    // second row stands in for a connection that breaks off mid-fetch.
    void fetchErrorReportsTheConnectionAndDropsIt() {
        // A first row larger than the server's network buffer is sent at once,
        // so the client gets it and then waits for the second in the fetch.
        const qlonglong first = addRecord("fast", at(1));
        exec("update djmnl set sm = repeat('x', 60000) where id = :id", {{"id", first}});
        addRecord("slow", at(2));
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        // One second against the two seconds of sleep in the second row, so the timeout strikes
        // while rows are being fetched and not while connecting.
        s.readTimeoutSec = 1;
        Connection c(s);
        c.open();
        // The session's number is kept, so that the test can tell at the end whether a new session
        // is in use.
        const qlonglong session = c.scalar({"select connection_id()", {}}).toLongLong();
        DataSet ds(c, "ctsb");
        ds.setSql("select id, hzxm, sm, sleep(if(hzxm = 'slow', 2, 0)) as s from djmnl");
        try {
            ds.open();
            QFAIL("the fetch did not fail");
        } catch (const DbError& e) {
            QVERIFY2(e.code() != 0, qPrintable(e.message()));
            QVERIFY(e.isConnectionLost());
            // The first line is fixed text for the user and the rest gives the details, so there
            // must be something after the line break.
            QVERIFY(e.message().startsWith(DbError::connectionLostLine() + u'\n'));
            QVERIFY(e.message().size() > DbError::connectionLostLine().size() + 1);
        }
        QVERIFY(!ds.isActive());
        // Part of the result is still under way in the old session, so its next statement would
        // meet leftover rows. The connection is closed for that reason.
        QVERIFY(!c.isOpen());  // dropped, not kept
        // The next operation reconnects at once.
        ds.setSql("select id, hzxm from djmnl order by id");
        ds.open();
        QCOMPARE(ds.recordCount(), 2);
        QVERIFY(c.scalar({"select connection_id()", {}}).toLongLong() != session);
    }

    // The insert's reply is lost (a read timeout shorter than a slow trigger
    // stands in for a network drop) on a table the data set does not read a
    // token column of (as the settings' tables have none): the next save must
    // neither lose nor double the record, whether the lost insert committed
    // or not.
    void lostInsertReplyIsNeitherLostNorDoubled_data() {
        QTest::addColumn<QString>("fault");   // lost reply, restart after it, server down
        QTest::addColumn<int>("saveAtMs");    // saved again this long after the first try
        QTest::addColumn<QString>("retype");  // typed before saving again; empty: nothing
        // At 0 ms the second save follows as soon as the first has failed, about one second in,
        // while the trigger still sleeps. At 1800 ms the lost insert has had time to commit.
        QTest::newRow("saved again at once, retyped") << "lost" << 0 << "fast";
        QTest::newRow("saved after the lost insert committed") << "lost" << 1800 << "";
        QTest::newRow("saved after it committed, retyped") << "lost" << 1800 << "fast";
        QTest::newRow("server restarted before saving again") << "restart" << 0 << "fast";
        QTest::newRow("server down while saving") << "down" << 0 << "fast";
    }
    void lostInsertReplyIsNeitherLostNorDoubled() {
        QFETCH(QString, fault);
        QFETCH(int, saveAtMs);
        QFETCH(QString, retype);
        // The trigger sleeps 1.3 s against a read timeout of 1 s, and only for the name 'slow', so
        // a record saved under another name is quick.
        QVERIFY(
            TestServer::runSql("DROP TRIGGER IF EXISTS slow_insert;\n"
                               "DELIMITER //\n"
                               "CREATE TRIGGER slow_insert BEFORE INSERT ON djmnl FOR EACH ROW\n"
                               "BEGIN IF NEW.hzxm = 'slow' THEN DO SLEEP(1.3); END IF; END//\n"
                               "DELIMITER ;\n",
                               m_dbs->names().kvom));
        const auto dropTrigger = qScopeGuard([&] {
            TestServer::runSql("DROP TRIGGER IF EXISTS slow_insert;", m_dbs->names().kvom);
        });
        addRecord(QStringLiteral("同名"), at(1));  // an older row with the same values
        // Renamed by an update because the trigger fires on inserts; added under this name the
        // record would sleep as well.
        exec("update djmnl set hzxm = 'slow'");
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.readTimeoutSec = 1;
        Connection c(s);
        c.open();
        DataSet ds(c, "ctsb");
        ds.setSql("select id, sssj, hzxm, ksmpy, ksmid from djmnl");
        ds.setUpdateTable("djmnl");
        ds.setKeyField("id");
        ds.setLocalOrder("sssj");
        ds.open();
        ds.append();
        ds.setValue("hzxm", "slow");
        ds.setValue("sssj", at(1));
        ds.setValue("ksmpy", "nk");
        ds.setValue("ksmid", "100000");
        // Here the first try never reaches a server, so nothing can have been stored and the
        // second save has to do the whole insert.
        if (fault == u"down") QVERIFY(TestServer::stop());
        QElapsedTimer sinceFirstTry;
        sinceFirstTry.start();
        try {
            ds.post();
            QFAIL("the insert's reply was not lost");
        } catch (const DbError& e) {
            QVERIFY2(e.isConnectionLost(), qPrintable(e.message()));
        }
        // The row is still a new one that waits to be saved, with all that was typed, so the user
        // can simply save again.
        QCOMPARE(ds.state(), DataSet::State::Insert);
        QCOMPARE(ds.text("hzxm"), "slow");
        if (fault == u"restart") QVERIFY(TestServer::stop());
        if (fault != u"lost") QVERIFY(TestServer::start());
        // Counts from the start of the first try, since the failed post has already used up part
        // of the time. qMax keeps the wait from going below zero.
        QTest::qWait(int(qMax<qint64>(0, saveAtMs - sinceFirstTry.elapsed())));
        if (!retype.isEmpty()) ds.setValue("hzxm", retype);
        ds.post();
        // Let a lost insert that might still run (1.3 s) end before counting.
        QTest::qWait(int(qMax<qint64>(0, 2000 - sinceFirstTry.elapsed())));
        const QString name = retype.isEmpty() ? QStringLiteral("slow") : retype;
        QCOMPARE(ds.state(), DataSet::State::Browse);
        // The older record and one new one. A third row would mean the insert ran twice, a single
        // row that it was lost.
        QCOMPARE(scalar("select count(*) from djmnl").toLongLong(), 2);
        // Not retyped, the new record is called slow like the older one, which makes 2. Retyped,
        // it is the only one with its name.
        QCOMPARE(scalar("select count(*) from djmnl where hzxm = :n", {{"n", name}}).toLongLong(),
                 retype.isEmpty() ? 2 : 1);
        const qlonglong id = ds.intValue("id");
        QCOMPARE(scalar("select hzxm from djmnl where id = :id", {{"id", id}}).toString(), name);
        // The key held after the save has to be that of the new record, not that of the older one
        // with the same values.
        QCOMPARE(scalar("select max(id) from djmnl").toLongLong(), id);
        ds.reopen();
        QCOMPARE(ds.recordCount(), 2);
    }

    // The reply of an insert, a save or a delete is lost: the statement runs
    // on in a trigger that sleeps past the read timeout, once (a named lock
    // the lost session holds keeps the next try from sleeping). The data set
    // settles it on a new connection without an error: the insert found by
    // its token or sent again under it (the lost one then fails on it), the
    // save and the delete by reading the row back. Written once each.
    void lostReplyIsSettledWithoutError_data() {
        QTest::addColumn<QString>("op");
        QTest::newRow("insert") << "INSERT";
        QTest::newRow("save") << "UPDATE";
        QTest::newRow("delete") << "DELETE";
    }
    void lostReplyIsSettledWithoutError() {
        QFETCH(QString, op);
        const qlonglong id = addRecord(QStringLiteral("before"), at(1));
        // A delete trigger has only the old row to look at. For the other two it is the new name
        // that marks the statement under test.
        const QString cond = op == u"DELETE" ? QStringLiteral("OLD.hzxm = 'before'")
                                             : QStringLiteral("NEW.hzxm = 'slow'");
        // The first run finds the lock free, takes it and sleeps 1.6 s, past the timeout of 1 s.
        // The second run finds it taken and goes straight on. The lock ends with the session that
        // holds it.
        QVERIFY(TestServer::runSql(
            QStringLiteral("DROP TRIGGER IF EXISTS slow_once;\n"
                           "DELIMITER //\n"
                           "CREATE TRIGGER slow_once BEFORE %1 ON djmnl FOR EACH ROW\n"
                           "BEGIN IF %2 AND IS_FREE_LOCK('osvika-slow-once') THEN\n"
                           "DO GET_LOCK('osvika-slow-once', 0); DO SLEEP(1.6); END IF; END//\n"
                           "DELIMITER ;\n")
                .arg(op, cond),
            m_dbs->names().kvom));
        const auto dropTrigger = qScopeGuard(
            [&] { TestServer::runSql("DROP TRIGGER IF EXISTS slow_once;", m_dbs->names().kvom); });
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.readTimeoutSec = 1;
        Connection c(s);
        c.open();
        const qlonglong session = c.scalar({"select connection_id()", {}}).toLongLong();
        DataSet ds(c, "ctsb");
        ds.setSql(kRecords);
        ds.setUpdateTable("djmnl");
        ds.setKeyField("id");
        ds.open();
        // The error is only noted here. Failing at once would leave the function while the lost
        // session still sleeps, and its statement could then reach into the next test.
        QString failure;
        try {
            if (op == u"INSERT") {
                ds.append();
                ds.setValue("hzxm", "slow");
                ds.post();
            } else if (op == u"UPDATE") {
                ds.setValue("hzxm", "slow");
                ds.post();
            } else {
                ds.remove();
            }
        } catch (const DbError& e) {
            failure = e.message();
        }
        // The lost session has ended (its statement done or refused).
        QElapsedTimer t;
        // Asks every 20 ms until the lock is free, which means that the lost session has ended;
        // gives up after 30 s so that a stuck session fails the test instead of hanging it.
        t.start();
        while (!scalar("select is_free_lock('osvika-slow-once')").toBool() && !t.hasExpired(30000))
            QThread::msleep(20);
        QVERIFY(scalar("select is_free_lock('osvika-slow-once')").toBool());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // A different session shows that the first one really was dropped. If no reply had been
        // lost, the checks below would prove nothing.
        QVERIFY(c.scalar({"select connection_id()", {}}).toLongLong() != session);  // it was lost
        QCOMPARE(ds.state(), DataSet::State::Browse);
        if (op == u"DELETE") {
            QCOMPARE(scalar("select count(*) from djmnl").toLongLong(), 0);
            QCOMPARE(ds.recordCount(), 0);
            return;
        }
        QCOMPARE(scalar("select count(*) from djmnl where hzxm = 'slow'").toLongLong(), 1);
        // The insert adds one row to the one from the start, which makes 2; the save changes that
        // one and leaves 1.
        QCOMPARE(scalar("select count(*) from djmnl").toLongLong(), op == u"INSERT" ? 2 : 1);
        const qlonglong saved = ds.intValue("id");
        QCOMPARE(scalar("select hzxm from djmnl where id = :id", {{"id", saved}}).toString(),
                 QStringLiteral("slow"));
        // A save settled by an insert would have given the record a new key.
        if (op == u"UPDATE") QCOMPARE(saved, id);
    }

    // A query whose reply was lost (a read timeout shorter than the query,
    // which waits once: a named lock the lost session holds keeps the next
    // run from waiting) runs again on the next server, without an error.
    void lostQueryRunsAgainOnTheNextServer() {
        addRecord(QStringLiteral("a"), at(1));
        addRecord(QStringLiteral("b"), at(2));
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.readTimeoutSec = 1;
        // Gives the connection a second entry to turn to. It is the same server, so the named lock
        // is seen by both runs.
        s.moreServers.append({s.host, s.port});  // the same server once more
        Connection c(s);
        c.open();
        const qlonglong session = c.scalar({"select connection_id()", {}}).toLongLong();
        QVariant rows;
        QString failure;
        try {
            // The first run takes the lock and sleeps: get_lock gives 1 and sleep 0, so 1 >= 0
            // holds. The second finds the lock taken and compares 0 >= 0. The condition is true
            // either way, so the count is 2.
            rows = c.scalar(
                {"select count(*) from djmnl where (select if(is_free_lock('osvika-query-once'), "
                 "get_lock('osvika-query-once', 0) + sleep(1.6), 0)) >= 0",
                 {}});
        } catch (const DbError& e) {
            failure = e.message();
        }
        QElapsedTimer t;
        t.start();
        // Waits for the lost session to end, so that its lock does not reach into a later test.
        while (!scalar("select is_free_lock('osvika-query-once')").toBool() && !t.hasExpired(30000))
            QThread::msleep(20);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(rows.toLongLong(), 2);
        QVERIFY(c.scalar({"select connection_id()", {}}).toLongLong() != session);  // it was lost
    }

    // On a server whose sql_mode is lenient an overlong text would be cut
    // silently, possibly inside a GBK character: every connection is strict.
    void overlongTextIsRefusedOnALenientServer_data() {
        QTest::addColumn<QString>("globalMode");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("empty mode, sex") << ""
                                         << "xb" << QStringLiteral("男男男");
        // 21 characters of two GBK bytes each make 42 bytes. Cut at an odd or even byte, part of
        // the name would be gone without a word.
        QTest::newRow("empty mode, name cut inside a character") << ""
                                                                 << "hzxm" << QString(21, u'王');
        QTest::newRow("no strict flag, name") << "NO_ENGINE_SUBSTITUTION"
                                              << "hzxm" << QString(41, u'a');
    }
    void overlongTextIsRefusedOnALenientServer() {
        QFETCH(QString, globalMode);
        QFETCH(QString, field);
        QFETCH(QString, value);
        // Read before the change, so that the guard below can put the server back as it was.
        const QString saved = scalar("select @@global.sql_mode").toString();
        QVERIFY(TestServer::runSql(QStringLiteral("SET GLOBAL sql_mode = '%1';").arg(globalMode)));
        const auto restore = qScopeGuard(
            [&] { TestServer::runSql(QStringLiteral("SET GLOBAL sql_mode = '%1';").arg(saved)); });
        const qlonglong id = addRecord("a", at(1));
        // A global mode applies only to sessions opened after it was set, so pooled sessions from
        // before would make the test meaningless.
        Connection::clearPool();
        ConnectionSettings s = TestServer::settings(m_dbs->names().kvom);
        s.readTimeoutSec = 59;  // a fresh session, not one from before the change
        Connection c(s);
        c.open();
        // The global mode was set without this flag, so the connection must have set it for its
        // own session.
        QVERIFY(
            c.scalar({"select @@session.sql_mode", {}}).toString().contains("STRICT_ALL_TABLES"));
        DataSet ds(c, "ctsb");
        ds.setSql(kRecords);
        ds.setUpdateTable("djmnl");
        ds.setKeyField("id");
        ds.open();
        ds.setValue(field, value);
        QVERIFY_THROWS_EXCEPTION(DbError, ds.post());
        QCOMPARE(ds.state(), DataSet::State::Edit);
        QCOMPARE(ds.text(field), value);
        // The server still has the value from before: the name a, or NULL for xb, which reads as
        // an empty text. Nothing was stored cut short.
        QCOMPARE(scalar("select " + field + " from djmnl where id = :id", {{"id", id}}).toString(),
                 field == u"hzxm" ? QStringLiteral("a") : QString());
        ds.cancel();
        // An insert is refused the same way and keeps what was typed.
        ds.append();
        ds.setValue(field, value);
        QVERIFY_THROWS_EXCEPTION(DbError, ds.post());
        QCOMPARE(ds.state(), DataSet::State::Insert);
        QCOMPARE(ds.text(field), value);
        ds.cancel();
        // Only the record from the start is left, so the refused insert did not leave a row
        // behind.
        QCOMPARE(scalar("select count(*) from djmnl").toLongLong(), 1);
    }

    void badValuesAreRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("age letters") << "hzln" << QVariant("abc");
        QTest::newRow("date text") << "sssj" << QVariant("not a date");
        QTest::newRow("flag text") << "sftj" << QVariant("maybe");
    }
    void badValuesAreRefused() {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        addRecord("a", at(1));
        auto ds = records();
        ds->open();
        // The value is refused as soon as it is set, before anything is sent, so no post is needed
        // to find the mistake.
        QVERIFY_THROWS_EXCEPTION(common::Error, ds->setValue(field, value));
    }

    void hundredMegabyteBlobRoundTrip() {
        QTemporaryDir dir;
        const QString in = dir.filePath("big.pdf");
        // Left uninitialized because the loop below fills each byte of it before it is written.
        QByteArray block(1 << 20, Qt::Uninitialized);
        // Fed while the file is written, so the expected hash needs no second pass over the data.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        {
            QFile f(in);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A simple number sequence with a fixed start gives the same file on each run. x
            // carries on from block to block, so the blocks differ and a missing or swapped one
            // would change the hash.
            quint32 x = 12345;
            for (int i = 0; i < 100; ++i) {
                for (char& c : block) {
                    x = x * 1664525u + 1013904223u;
                    c = char(x >> 24);
                }
                f.write(block);
                hash.addData(block);
            }
        }
        const qlonglong id = addRecord("blob", at(1));
        auto attachment = attachments(id);
        DataSet& zp = *attachment;
        zp.open();
        zp.append();
        zp.setValue("id", id);
        zp.setValue("xrnb", "pdf");
        // Hands over a path rather than the bytes. The block above has closed the file by now, so
        // all of it is on disk.
        zp.setBlobFromFile("gzz_1", in);
        zp.post();
        // 100 blocks of 1 MiB, which is 104857600 bytes, counted by the server itself.
        QCOMPARE(scalar("select length(gzz_1) from grxp").toLongLong(), 100LL << 20);
        zp.reopen();
        QCOMPARE(zp.recordCount(), 1);
        const QString out = dir.filePath("out.pdf");
        {
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The blob goes into an open file. The end of the block closes it, so the data is
            // flushed before it is read back.
            zp.writeBlob("gzz_1", f);
        }
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256), hash.result());
        // A title edit leaves the stored file alone.
        zp.setValue("bt", QStringLiteral("报告一"));
        // Only bt was set, so the statement carries the title and not the 100 MB again.
        zp.post();
        QCOMPARE(zp.bytes("gzz_1").size(), 100LL << 20);
    }
};

// Makes a main() with a QCoreApplication, which the signals and QTest::qWait() work with, and
// without a display. The moc output is included after it because the Q_OBJECT class is defined in
// a .cpp file.
QTEST_GUILESS_MAIN(TestDataSet)
#include "tst_dataset.moc"
