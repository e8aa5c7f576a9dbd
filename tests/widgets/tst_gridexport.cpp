/*
 * Builds an export table from a grid over a real database table and checks its cells against the
 * grid's texts and the data set's values. The database, the connection and the rows with ids 1 to
 * 3 are set up once; every test then opens its own data set and grid on the shared connection. Two
 * tests rebuild the expected cells through madeFromTheDataSet, which replaces the table's direct
 * readers with plain calls to the model and the data set. Tests that add rows or leave an edit
 * pending must undo that, because the others count on the three rows as first stored.
 */
#include <QApplication>
#include <QScopeGuard>
#include <QTest>

#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/Statement.h"
#include "support/TestServer.h"
#include "widgets/GridExport.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using test::TestServer;
using widgets::DataGrid;
using widgets::GridColumn;
using Kind = exports::Table::Kind;

namespace {

// The table's cells as made from the grid's text and the data set's value
// of the field each column was made for, cell by cell.
exports::Table madeFromTheDataSet(const exports::Table& table, const widgets::DataSetModel& model,
                                  const db::DataSet& ds) {
    // The copy keeps titles, kinds and the row count; only the functions that fetch a cell are
    // replaced below. These hold references to the model and the data set, so the result must not
    // outlive either, and each cell is read when asked for, not now.
    exports::Table made = table;
    for (int c = 0; c < made.columnCount(); ++c) {
        exports::Table::Column& col = made.columns[c];
        // The table's column number is used as the grid's, which holds only while no column is
        // hidden or moved. A test that hides a column, as textsAsShown does, can't use this
        // helper.
        const int f = model.fieldOf(c);
        col.typed = {};
        col.gbk = {};
        col.text = [&model, c](int r) { return model.formatCell(r, c); };
        if (col.kind == Kind::Number) col.value = [&ds, f](int r) { return ds.value(r, f); };
        if (col.kind == Kind::Date)
            col.value = [&ds, f](int r) { return QVariant(ds.wallClock(r, f)); };
    }
    return made;
}

// Leaves isGbk and the stored bytes out, so it suits cells got from cell(), not those from
// storedCell().
bool sameCell(const exports::Cell& a, const exports::Cell& b) {
    return a.type == b.type && a.number == b.number && a.text == b.text && a.decimals == b.decimals;
}

}  // namespace

// A grid read into the export table: the visible columns in display order,
// each cell's text exactly as the grid shows it, dates and numbers typed.
class TestGridExport : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Declared after m_dbs so that it is destroyed first, while the databases it is connected to
    // still have their owner.
    std::unique_ptr<db::Connection> m_conn;

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("gridexport"));
        QVERIFY(m_dbs->ok());
        m_conn = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_conn->open();
        // In the order id, sssj, ssrq, hzxm, hzln. Id 2 has NULL in both time columns and id 3 a
        // NULL age; textsAsShown relies on the two times being NULL in the same row.
        const QList<QVariantList> rows{{1, "2025-03-01 08:05:09", "2024-12-31", "b", 40},
                                       {2, QVariant(), QVariant(), "a", 30},
                                       {3, "1999-12-31 23:59:59", "2000-01-01", "c", QVariant()}};
        for (const QVariantList& r : rows) {
            db::Statement(*m_conn,
                          "insert into djmnl (id, sssj, ssrq, hzxm, hzln) values (:v,:v,:v,:v,:v)")
                .executePositional(r);
        }
    }

    void textsAsShown_data() {
        QTest::addColumn<QString>("format");  // of the two time columns
        QTest::addColumn<bool>("editing");    // the first row has a pending time
        for (const char* format : {"yy-mm-dd ", "", "yyyy-mm-dd hh:nn:ss", "hh:nn", "dd.mm.yy"}) {
            QTest::addRow("format \"%s\"", format) << format << false;
            QTest::addRow("format \"%s\", editing", format) << format << true;
        }
    }
    void textsAsShown() {
        QFETCH(QString, format);
        QFETCH(bool, editing);
        db::DataSet ds(*m_conn, "list");
        // date() cuts the time off, so the data set has a field of kind Date beside the date and
        // time in sssj; the check after open() makes sure of it.
        ds.setSql("select id, sssj, date(ssrq) as day, hzxm, hzln from djmnl order by id");
        ds.setUpdateTable("djmnl");
        ds.setKeyField("id");
        std::vector<GridColumn> cols(5);
        const char* fields[] = {"hzxm", "sssj", "id", "day", "hzln"};
        for (size_t c = 0; c < cols.size(); ++c) {
            cols[c].field = fields[c];
            cols[c].title = QStringLiteral("列%1").arg(c);
        }
        cols[1].displayFormat = format;
        cols[3].displayFormat = format;
        DataGrid* grid = new DataGrid;
        // Declared after ds, so the container is destroyed before the data set the grid is
        // attached to.
        const std::unique_ptr<QWidget> frame(grid->container());
        grid->setDataSet(&ds);
        grid->setColumns(cols);
        // From here on the numbers differ: with grid column 2 (id) hidden, table column 2 is grid
        // column 3 (day) and table column 3 is grid column 4 (hzln). The list shown below maps one
        // to the other.
        grid->setColumnVisible(2, false);
        ds.open();
        QCOMPARE(ds.field(ds.fieldIndex("day")).kind, db::FieldKind::Date);
        const QDateTime pending(QDate(2026, 5, 6), QTime(7, 8, 9));
        // The edit is left unposted while the table is read, so row 0 must export the pending time
        // and not the one on the server.
        if (editing) {
            ds.moveTo(0);
            ds.edit();
            ds.setValue("sssj", pending);
        }

        const exports::Table table = widgets::exportTable(*grid);
        QCOMPARE(table.rowCount(), 3);
        const QList<int> shown{0, 1, 3, 4};  // the grid's columns in the table
        QCOMPARE(table.columnCount(), shown.size());
        const QList<Kind> kinds{Kind::Text, Kind::Date, Kind::Date, Kind::Number};
        for (int c = 0; c < table.columnCount(); ++c) {
            QCOMPARE(table.title(c), QStringLiteral("列%1").arg(shown[c]));
            QCOMPARE(table.columns[c].kind, kinds[c]);
            for (int r = 0; r < table.rowCount(); ++r) {
                QCOMPARE(table.text(r, c), grid->dataModel()->displayText(r, shown[c]));
                QCOMPARE(table.text(r, c), grid->dataModel()->formatCell(r, shown[c]));
            }
        }
        // A time cell is its value's serial day, a NULL one empty.
        const QList<QDateTime> times{
            editing ? pending : QDateTime(QDate(2025, 3, 1), QTime(8, 5, 9)),
            {},
            QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))};
        const QList<QDate> days{QDate(2024, 12, 31), {}, QDate(2000, 1, 1)};
        for (int r = 0; r < table.rowCount(); ++r) {
            const exports::Cell time = table.cell(r, 1);
            const exports::Cell day = table.cell(r, 2);
            // One test serves both columns, since row 1 is NULL in each of them.
            if (!times[r].isValid()) {
                QCOMPARE(time.type, exports::Cell::Type::Empty);
                QCOMPARE(day.type, exports::Cell::Type::Empty);
                continue;
            }
            QCOMPARE(time.type, exports::Cell::Type::Date);
            QCOMPARE(time.number, exports::serialDate(times[r]));
            QCOMPARE(day.type, exports::Cell::Type::Date);
            // A field without a time is expected as midnight of its day.
            QCOMPARE(day.number, exports::serialDate(QDateTime(days[r], QTime(0, 0))));
        }
        // Dropped, not posted: id 1 has to keep its stored time for the tests that follow.
        if (editing) ds.cancel();
    }

    // The cells as the writers read them (typed straight from the rows, a
    // text as its stored bytes) are the cells the grid's texts and the
    // data set's values make: NULLs, dates, whole numbers either side of
    // 10^15 (text from there), Chinese, an out-of-line text, a pending
    // edit; read row by row and column by column.
    void cellsReadFromTheRows_data() {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("byColumn");
        for (const bool editing : {false, true}) {
            for (const bool byColumn : {false, true}) {
                QTest::addRow("%s, %s", editing ? "editing" : "browsing",
                              byColumn ? "column by column" : "row by row")
                    << editing << byColumn;
            }
        }
    }
    void cellsReadFromTheRows() {
        QFETCH(bool, editing);
        QFETCH(bool, byColumn);
        const QList<QVariantList> rows{
            {10, "2025-03-01 08:05:09", "王小明", 40, QStringLiteral("复查").repeated(200)},
            {11, QVariant(), QVariant(), QVariant(), QVariant()},
            {12, "1999-12-31 23:59:59", "", 0, QString(40000, u'x')},
            {13, "2000-02-29 00:00:00", "Müller€", -5, "内科\t备注"},
            {14, "2024-01-01 00:00:00", "肾病", 120, ""}};
        for (const QVariantList& r : rows) {
            db::Statement(*m_conn,
                          "insert into djmnl (id, sssj, hzxm, hzln, sm) values "
                          "(:v,:v,:v,:v,:v)")
                .executePositional(r);
        }
        // Runs on every way out, a failed check included. Otherwise the next data row would insert
        // ids 10 to 14 a second time and other tests would find more than three rows. Being
        // declared before the data set and the grid, it deletes only after both are gone.
        const auto cleanUp = qScopeGuard([this] {
            db::Statement(*m_conn, "delete from djmnl where id >= 10").executePositional({});
        });
        db::DataSet ds(*m_conn, "list");
        // For ids 10 to 14 the factor runs from -2 to 2. So near ends at -999999999999998 and
        // 999999999999998, just inside 10^15, and far at exactly -10^15 and 10^15; id 12 gives 0
        // in both.
        ds.setSql(
            "select id, sssj, hzxm, hzln, sm, (id - 12) * 499999999999999 as near, "
            "(id - 12) * 500000000000000 as far from djmnl where id >= 10 order by id");
        ds.setUpdateTable("djmnl");
        ds.setKeyField("id");
        std::vector<GridColumn> cols(7);
        const char* fields[] = {"hzxm", "sssj", "id", "hzln", "sm", "near", "far"};
        for (size_t c = 0; c < cols.size(); ++c) {
            cols[c].field = fields[c];
            cols[c].title = QStringLiteral("列%1").arg(c);
        }
        cols[1].displayFormat = QStringLiteral("yy-mm-dd ");
        DataGrid* grid = new DataGrid;
        const std::unique_ptr<QWidget> frame(grid->container());
        grid->setDataSet(&ds);
        grid->setColumns(cols);
        ds.open();
        if (editing) {
            // Row 2 is id 12. Its name, age and time come from the edit while its 40000-character
            // text is untouched, so one row mixes pending and stored values.
            ds.moveTo(2);
            ds.edit();
            ds.setValue("hzxm", QStringLiteral("改过"));
            ds.setValue("hzln", 41);
            ds.setValue("sssj", QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)));
        }
        const widgets::DataSetModel* model = grid->dataModel();
        const exports::Table table = widgets::exportTable(*grid);
        QCOMPARE(table.columnCount(), 7);
        const exports::Table made = madeFromTheDataSet(table, *model, ds);
        // Pins the expected side first. Without these checks a mistake shared by both ways of
        // reading would let the comparison below pass.
        QCOMPARE(made.cell(0, 6).type, exports::Cell::Type::Text);  // -10^15
        QCOMPARE(made.cell(1, 6).type, exports::Cell::Type::Number);
        QCOMPARE(made.cell(0, 5).type, exports::Cell::Type::Number);  // -999999999999998
        QCOMPARE(made.cell(1, 3).type, exports::Cell::Type::Empty);   // NULL age
        const auto check = [&](int r, int c) {
            const QString at = QStringLiteral("row %1, column %2").arg(r).arg(c);
            const exports::Cell want = made.cell(r, c);
            const exports::Cell got = table.cell(r, c);
            QVERIFY2(got.type == want.type && got.number == want.number && got.text == want.text &&
                         got.decimals == want.decimals && !got.isGbk,
                     qPrintable(at));
            // cell() must give decoded text, while storedCell() may hand out the GBK bytes; those
            // are decoded here before they are compared.
            const exports::Cell stored = table.storedCell(r, c);
            if (stored.isGbk) {
                QVERIFY2(stored.type == exports::Cell::Type::Text, qPrintable(at));
                QVERIFY2(common::fromGbk(stored.gbk) == want.text, qPrintable(at));
            } else {
                QVERIFY2(stored.type == want.type && stored.number == want.number &&
                             stored.text == want.text,
                         qPrintable(at));
            }
            // Bytes are required exactly where a text column holds text. A number that turns into
            // text, such as -10^15 in far, must come as ordinary text, and an empty cell has no
            // bytes.
            QVERIFY2(stored.isGbk == (table.columns[c].kind == Kind::Text &&
                                      want.type == exports::Cell::Type::Text),
                     qPrintable(at));
        };
        // One counter walks the 5 by 7 cells in either order. For i = 7, row by row gives row 1,
        // column 0 (7 / 7, 7 % 7); column by column gives row 2, column 1 (7 % 5, 7 / 5).
        for (int i = 0; i < table.rowCount() * table.columnCount(); ++i) {
            const int r = byColumn ? i % table.rowCount() : i / table.columnCount();
            const int c = byColumn ? i / table.rowCount() : i % table.columnCount();
            check(r, c);
            // A failing QVERIFY2 inside the lambda returns from the lambda only, so the loop has
            // to stop itself.
            if (QTest::currentTestFailed()) return;
        }
        if (editing) ds.cancel();
    }

    // A data set opened anew with other fields while its table is read (an
    // event during the export's progress) is read through the data set,
    // field by field as before, never by the old layout's cell places.
    void reopenedWithOtherFields() {
        db::DataSet ds(*m_conn, "list");
        ds.setSql("select hzxm, hzln, sssj from djmnl order by id");
        std::vector<GridColumn> cols(3);
        const char* fields[] = {"hzxm", "hzln", "sssj"};
        for (size_t c = 0; c < cols.size(); ++c) {
            cols[c].field = fields[c];
            cols[c].title = QStringLiteral("列%1").arg(c);
        }
        DataGrid* grid = new DataGrid;
        const std::unique_ptr<QWidget> frame(grid->container());
        grid->setDataSet(&ds);
        grid->setColumns(cols);
        ds.open();
        const exports::Table table = widgets::exportTable(*grid);
        QCOMPARE(table.storedCell(0, 0).type, exports::Cell::Type::Text);
        QCOMPARE(table.cell(0, 1).type, exports::Cell::Type::Number);
        // Made before the data set is closed, so its value functions keep the field numbers of the
        // first select: 1 for hzln and 2 for sssj.
        const exports::Table made = madeFromTheDataSet(table, *grid->dataModel(), ds);

        ds.close();
        // The same rows with every field moved: number 0 is now id instead of hzxm, 1 is sssj
        // instead of hzln and 2 is ssrq instead of sssj. The table is not rebuilt, so its columns
        // keep their old kinds and numbers.
        ds.setSql(
            "select id, sssj, ssrq, hzln, hzxm, id * 1000 as a, id * 2000 as b from djmnl "
            "order by id");
        ds.open();
        for (int r = 0; r < table.rowCount(); ++r) {
            // The fields the columns were made for, at their former places.
            const QByteArray text = ds.rawBytes(r, 0);
            // Column 0 was made for field 0, so it must now give the bytes of id, not those of
            // hzxm, which has moved to field 4.
            const exports::Cell stored = table.storedCell(r, 0);
            QCOMPARE(QByteArray(stored.gbk.data(), stored.gbk.size()), text);
            for (int c = 0; c < table.columnCount(); ++c)
                QVERIFY2(sameCell(table.cell(r, c), made.cell(r, c)),
                         qPrintable(QStringLiteral("row %1, column %2").arg(r).arg(c)));
        }
    }
};

// Creates the QApplication the widgets need before the tests run. The moc file has to be included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestGridExport)
#include "tst_gridexport.moc"
