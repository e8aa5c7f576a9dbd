#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/DataGrid.h"

using namespace osvika;
using test::RecordingPresenter;
using test::TestServer;
using widgets::DataGrid;
using widgets::GridColumn;

namespace {
enum Col { Time, No, Name, Sex, Remark, Done };
}

class TestDataGrid : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_conn;
    std::unique_ptr<db::DataSet> m_ds;
    std::unique_ptr<QWidget> m_frame;  // owns the grid
    DataGrid* m_grid = nullptr;

    static std::vector<GridColumn> columns() {
        std::vector<GridColumn> cols(6);
        cols[Time].field = "sssj";
        cols[Time].title = "时  间";
        cols[Time].displayFormat = "yy-mm-dd ";
        cols[Time].titleButton = true;
        cols[No].field = "hzzyh";
        cols[No].title = "住院号";
        cols[No].width = 100;
        cols[No].titleButton = true;
        cols[No].footer = GridColumn::Footer::Text;
        cols[No].footerText = "合计：";
        cols[Name].field = "hzxm";
        cols[Name].title = "患者名";
        cols[Name].titleButton = true;
        cols[Name].pickList = QStringList{"张三", "李四", ""};
        cols[Name].footer = GridColumn::Footer::Count;
        cols[Sex].field = "xb";
        cols[Sex].title = "性别";
        cols[Sex].titleButton = true;
        cols[Remark].field = "sm";
        cols[Remark].title = "备注";
        cols[Remark].multiLine = true;
        cols[Remark].width = 120;
        cols[Remark].fixedWidth = false;
        cols[Remark].footer = GridColumn::Footer::Sum;  // a text column sums to 0; hzln below
        cols[Done].field = "hzln";
        cols[Done].title = "年龄";
        cols[Done].footer = GridColumn::Footer::Sum;
        return cols;
    }
    QString cell(int row, int column) const {
        return m_grid->dataModel()->displayText(row, column);
    }
    QString stored(int id, const char* column) const {
        db::Statement st(
            *m_conn,
            QStringLiteral("select %1 from djmnl where id = :id").arg(QLatin1String(column)));
        st.execute({{"id", id}});
        return st.fetch() ? QString::fromLatin1(st.bytes(0)) : QStringLiteral("<none>");
    }

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("grid"));
        QVERIFY(m_dbs->ok());
        m_conn = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_conn->open();
    }
    void init() {
        db::Statement(*m_conn, "delete from djmnl").execute({});
        const QList<QVariantList> rows{
            {1, "2025-03-01 08:00:00", "300101", "b", "M", "one", 40},
            {2, "2025-01-15 09:00:00", "200202", "a", "F", "", 30},
            {3, "2025-02-10 10:00:00", "300303", "c", "F", "line one\nline two\nline three", 50},
            {4, "2025-04-20 11:00:00", "100404", "a", "M", "", 20}};
        for (const QVariantList& r : rows) {
            db::Statement(*m_conn,
                          "insert into djmnl (id, sssj, hzzyh, hzxm, xb, sm, hzln) values "
                          "(:v,:v,:v,:v,:v,:v,:v)")
                .executePositional(r);
        }
        m_ds = std::make_unique<db::DataSet>(*m_conn, "list");
        m_ds->setSql("select * from djmnl");
        m_ds->setUpdateTable("djmnl");
        m_ds->setKeyField("id");
        m_ds->setLocalOrder("sssj");
        m_grid = new DataGrid;
        m_grid->setDataSet(m_ds.get());
        m_grid->setColumns(columns());
        m_grid->setFooterRows(1);
        m_frame.reset(m_grid->container());
        m_grid->container()->resize(700, 300);
        m_ds->open();
        m_grid->container()->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_grid->container()));
    }
    void cleanup() {
        m_frame.reset();
        m_ds.reset();
    }

    // Cancelling a new row that the view had as current: the view follows
    // the data set to a neighbour, but must not move (and so post) the
    // half-removed row, which once wrote an empty record and dropped another.
    void cancelledRowLeavesEveryRecord() {
        m_ds->sortBy({{m_ds->fieldIndex("hzzyh"), false}});
        m_ds->setBeforeInsert({});
        m_ds->append();
        QCOMPARE(m_grid->currentIndex().row(), 4);
        m_ds->cancel();
        QStringList rows;
        for (int r = 0; r < m_ds->recordCount(); ++r) rows << cell(r, No);
        QCOMPARE(rows, (QStringList{"100404", "200202", "300101", "300303"}));
        QCOMPARE(m_grid->currentIndex().row(), m_ds->recNo());
        db::Statement st(*m_conn, "select count(*) from djmnl");
        st.execute({});
        QVERIFY(st.fetch());
        QCOMPARE(st.intValue(0), 4);
    }
    void modelFollowsTheDataSet() {
        QAbstractItemModelTester tester(m_grid->dataModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(m_grid->model()->rowCount(), 4);
        QCOMPARE(cell(0, Time),
                 QStringLiteral("25-01-15 "));  // local order by sssj, display format
        m_ds->sortBy({{m_ds->fieldIndex("hzzyh"), false}});
        QCOMPARE(cell(0, No), QStringLiteral("100404"));
        m_ds->setBeforeInsert({});
        m_ds->append();
        QCOMPARE(m_grid->model()->rowCount(), 5);
        m_ds->cancel();
        QCOMPARE(m_grid->model()->rowCount(), 4);
        m_ds->sortBy({});  // back to the local order by sssj
        // A post that changes the order key moves the row, and the view with it.
        m_ds->moveTo(0);
        m_ds->setValue(m_ds->fieldIndex("sssj"), QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
        m_ds->post();
        QCOMPARE(cell(3, No), QStringLiteral("200202"));
        QCOMPARE(m_ds->recNo(), 3);
        QCOMPARE(m_grid->currentIndex().row(), 3);
        m_ds->moveTo(2);
        QCOMPARE(m_grid->currentIndex().row(), 2);  // the view follows the data set
        m_grid->setCurrentIndex(m_grid->model()->index(3, No));
        QCOMPARE(m_ds->recNo(), 3);  // and the data set the view
        m_ds->close();
        QCOMPARE(m_grid->model()->rowCount(), 0);
    }

    void titleClickSorts() {
        QHeaderView* h = m_grid->horizontalHeader();
        const auto clickTitle = [&](int column, Qt::KeyboardModifiers mods = {}) {
            QTest::mouseClick(h->viewport(), Qt::LeftButton, mods,
                              QPoint(h->sectionViewportPosition(column) + 5, h->height() / 2));
        };
        const auto names = [&] {
            QStringList out;
            for (int r = 0; r < 4; ++r) out << cell(r, Name) + cell(r, Sex);
            return out;
        };
        clickTitle(Name);
        QCOMPARE(names(), (QStringList{"aF", "aM", "bM", "cF"}));
        QVERIFY(m_grid->model()->headerData(Name, Qt::Horizontal).toString().endsWith(u"▲"));
        clickTitle(Name);
        QCOMPARE(names().first(), QStringLiteral("cF"));
        QVERIFY(m_grid->model()->headerData(Name, Qt::Horizontal).toString().endsWith(u"▼"));
        clickTitle(Name);
        clickTitle(Sex, Qt::ControlModifier);  // added to the sort
        clickTitle(Sex, Qt::ControlModifier);  // and reversed there
        QCOMPARE(names(), (QStringList{"aM", "aF", "bM", "cF"}));
        QVERIFY(m_grid->model()->headerData(Name, Qt::Horizontal).toString().endsWith(u"▲1"));
        QVERIFY(m_grid->model()->headerData(Sex, Qt::Horizontal).toString().endsWith(u"▼2"));
        clickTitle(Remark);  // no title button
        QCOMPARE(m_grid->sortColumns().size(), size_t(2));
        m_ds->reopen();  // a fresh open forgets the sort
        QVERIFY(m_grid->sortColumns().empty());
        QCOMPARE(m_grid->model()->headerData(Name, Qt::Horizontal).toString(),
                 QStringLiteral("患者名"));
    }

    void incrementalSearchWhenReadOnly() {
        m_grid->setReadOnly(true);
        m_grid->setFocus();
        m_grid->setCurrentIndex(m_grid->model()->index(0, No));
        QTest::keyClicks(m_grid, "30");
        QCOMPARE(cell(m_grid->currentIndex().row(), No),
                 QStringLiteral("300303"));  // first from the current row
        QTest::keyClicks(m_grid, "01");
        QCOMPARE(cell(m_grid->currentIndex().row(), No), QStringLiteral("300101"));
        QCOMPARE(m_grid->incrementalSearchText(), QStringLiteral("3001"));
        QVERIFY(!m_ds->isEditing());
        QVERIFY(m_grid->findNext(Name, "A"));  // the find of Ctrl+F: contains, from the next row
        QCOMPARE(cell(m_grid->currentIndex().row(), Name), QStringLiteral("a"));
    }

    void enterMovesLikeTab() {
        m_grid->setFocus();
        m_grid->setCurrentIndex(m_grid->model()->index(0, Sex));
        QTest::keyClick(m_grid, Qt::Key_Return);
        QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, Remark));
        m_grid->setCurrentIndex(m_grid->model()->index(0, Done));
        QTest::keyClick(m_grid, Qt::Key_Enter);
        QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(1, Time));
        QCOMPARE(m_ds->recNo(), 1);
    }

    // A pick-list cell: typing puts the row in edit, moving to another row posts it.
    void pickListEditPosts() {
        m_grid->setFocus();
        const QModelIndex index = m_grid->model()->index(0, Name);  // id 2
        m_grid->setCurrentIndex(index);
        m_grid->edit(index);
        auto* box = m_grid->findChild<QComboBox*>();
        QVERIFY(box);
        QCOMPARE(box->count(), 3);
        box->setEditText("李四");
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QVERIFY(m_ds->isEditing());
        QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, Sex));
        QCOMPARE(stored(2, "hzxm"), QStringLiteral("a"));
        m_grid->setCurrentIndex(m_grid->model()->index(1, Name));
        QVERIFY(!m_ds->isEditing());
        QCOMPARE(m_ds->recNo(), 1);
        QCOMPARE(stored(2, "hzxm"),
                 QString::fromLatin1(common::toGbk(u"李四")));  // GBK bytes on the server
        m_ds->moveTo(0);
        QCOMPARE(m_ds->text("hzxm"), QStringLiteral("李四"));
        m_ds->reopen();
        QCOMPARE(cell(0, Name), QStringLiteral("李四"));
    }

    void escapeCancelsTheRow() {
        m_grid->setFocus();
        m_grid->model()->setData(m_grid->model()->index(1, No), "999");
        QVERIFY(m_ds->isEditing());
        QTest::keyClick(m_grid, Qt::Key_Escape);
        QVERIFY(!m_ds->isEditing());
        QCOMPARE(cell(1, No), QStringLiteral("300303"));
    }

    void gridNeverInsertsPastTheGuard() {
        m_ds->setBeforeInsert([](db::DataSet&) { return false; });
        m_grid->setFocus();
        m_grid->setCurrentIndex(m_grid->model()->index(3, No));
        QTest::keyClick(m_grid, Qt::Key_Down);
        QTest::keyClick(m_grid, Qt::Key_Insert);
        QCOMPARE(m_grid->model()->rowCount(), 4);
        QVERIFY(!m_ds->isEditing());
        // Typing into an empty list starts no row either.
        m_ds->setSql("select * from djmnl where id < 0");
        m_ds->open();
        QCOMPARE(m_grid->model()->rowCount(), 0);
        QCOMPARE(m_grid->footerText(Name), QStringLiteral("0"));
        QCOMPARE(m_grid->footerText(No), QStringLiteral("合计："));
        QTest::keyClicks(m_grid, "x");
        QTest::keyClick(m_grid, Qt::Key_Down);
        QCOMPARE(m_grid->model()->rowCount(), 0);

        m_ds->setBeforeInsert({});  // without a guard, moving below the last row appends
        QTest::keyClick(m_grid, Qt::Key_Down);
        QCOMPARE(m_grid->model()->rowCount(), 1);
        QVERIFY(m_ds->state() == db::DataSet::State::Insert);
    }

    // The server refuses the value: the error is shown, the row stays in
    // edit with what was typed and the grid stays on it.
    void failedPostKeepsTheRow() {
        RecordingPresenter rec;
        m_grid->setFocus();
        m_grid->setCurrentIndex(m_grid->model()->index(0, No));
        QVERIFY(m_grid->model()->setData(m_grid->model()->index(0, No),
                                         QString(30, u'9')));  // column holds 20
        m_grid->setCurrentIndex(m_grid->model()->index(2, No));
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].title, QStringLiteral("Osvika"));
        QVERIFY(m_ds->isEditing());
        QCOMPARE(m_ds->recNo(), 0);
        QTRY_COMPARE(m_grid->currentIndex().row(), 0);
        QCOMPARE(cell(0, No), QString(30, u'9'));
        m_grid->model()->setData(m_grid->model()->index(0, No), "12345");
        m_grid->setCurrentIndex(m_grid->model()->index(2, No));
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(!m_ds->isEditing());
        QCOMPARE(stored(2, "hzzyh"), QStringLiteral("12345"));
    }

    void footerAndRowHeights() {
        QCOMPARE(m_grid->footerText(Done), QStringLiteral("140"));
        QCOMPARE(m_grid->footerText(Sex), QString());
        m_grid->fitVisibleRows();
        const int plain = m_grid->rowHeight(0);
        QVERIFY(m_grid->rowHeight(1) > plain);  // three lines of remark
        QCOMPARE(m_grid->rowHeight(1), 3 * m_grid->fontMetrics().lineSpacing() + 4);
        m_grid->setMaxTextLines(2);
        m_grid->setColumnWidth(Remark,
                               m_grid->columnWidth(Remark) + 1);  // a width change measures again
        QCOMPARE(m_grid->rowHeight(1), 2 * m_grid->fontMetrics().lineSpacing() + 4);
    }

    void frozenColumnsStay() {
        m_grid->setFrozenColumns(2);
        m_grid->container()->resize(300, 300);
        QApplication::processEvents();
        auto* frozen = m_grid->findChild<QTableView*>();
        QVERIFY(frozen && frozen->isVisible());
        QVERIFY(!frozen->isColumnHidden(0) && !frozen->isColumnHidden(1) &&
                frozen->isColumnHidden(2));
        QCOMPARE(frozen->width(), m_grid->columnWidth(0) + m_grid->columnWidth(1));
        m_grid->horizontalScrollBar()->setValue(m_grid->horizontalScrollBar()->maximum());
        QVERIFY(m_grid->horizontalScrollBar()->value() > 0);
        QCOMPARE(frozen->x(), m_grid->frameWidth());
        QCOMPARE(frozen->verticalScrollBar()->value(), m_grid->verticalScrollBar()->value());
        // A cell of the frozen part opens its editor there, not under it.
        m_grid->setFocus();
        m_grid->setCurrentIndex(m_grid->model()->index(0, No));
        QTest::keyClick(m_grid, Qt::Key_F2);
        QVERIFY(frozen->findChild<QLineEdit*>());
    }
};

QTEST_MAIN(TestDataGrid)
#include "tst_datagrid.moc"
