#include <QApplication>
#include <QTest>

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

// A grid read into the export table: the visible columns in display order,
// each cell's text exactly as the grid shows it, dates and numbers typed.
class TestGridExport : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_conn;

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("gridexport"));
        QVERIFY(m_dbs->ok());
        m_conn = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_conn->open();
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
        const std::unique_ptr<QWidget> frame(grid->container());
        grid->setDataSet(&ds);
        grid->setColumns(cols);
        grid->setColumnVisible(2, false);
        ds.open();
        QCOMPARE(ds.field(ds.fieldIndex("day")).kind, db::FieldKind::Date);
        const QDateTime pending(QDate(2026, 5, 6), QTime(7, 8, 9));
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
            if (!times[r].isValid()) {
                QCOMPARE(time.type, exports::Cell::Type::Empty);
                QCOMPARE(day.type, exports::Cell::Type::Empty);
                continue;
            }
            QCOMPARE(time.type, exports::Cell::Type::Date);
            QCOMPARE(time.number, exports::serialDate(times[r]));
            QCOMPARE(day.type, exports::Cell::Type::Date);
            QCOMPARE(day.number, exports::serialDate(QDateTime(days[r], QTime(0, 0))));
        }
        if (editing) ds.cancel();
    }
};

QTEST_MAIN(TestGridExport)
#include "tst_gridexport.moc"
