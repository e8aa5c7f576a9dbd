#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using test::RecordingPresenter;
using test::TestServer;
using widgets::DataGrid;
using widgets::GridColumn;
using widgets::RowsView;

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

    // The open cell editor (of the grid or of its frozen columns), if any.
    QLineEdit* openEditor() const {
        for (QLineEdit* e : m_grid->findChildren<QLineEdit*>()) {
            if (e->isVisible()) return e;
        }
        return nullptr;
    }
    QModelIndex at(int row, int column) const { return m_grid->model()->index(row, column); }
    QLineEdit* typeInto(int row, int column, const QString& text) {
        m_grid->setCurrentIndex(at(row, column));
        QTest::keyClick(m_grid, Qt::Key_F2);
        QLineEdit* e = openEditor();
        if (e) e->setText(text);
        return e;
    }
    void activate() {
        QApplication::setActiveWindow(m_grid->container());
        QVERIFY(QTest::qWaitForWindowActive(m_grid->container()));
        m_grid->setFocus();
    }

    // Many rows, every third with a remark of three lines (rows that grow
    // once they are measured); with `tallBelow`, the rows before it instead.
    void fillRows(int n, int tallBelow = -1) {
        db::Statement(*m_conn, "delete from djmnl").execute({});
        for (int i = 0; i < n; ++i) {
            db::Statement(*m_conn,
                          "insert into djmnl (id, sssj, hzzyh, hzxm, sm) values (:v,:v,:v,:v,:v)")
                .executePositional({i + 1, QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addDays(i),
                                    QString::number(500000 + i), "p",
                                    (tallBelow < 0 ? i % 3 == 0 : i < tallBelow)
                                        ? QVariant("one\ntwo\nthree")
                                        : QVariant()});
        }
        m_ds->reopen();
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

    // A sort reorders the rows under the view, no reset: the current record
    // stays current, and each row keeps the height of its own text, in the
    // grid and in its frozen columns, sorted, turned round and after an
    // insert and a re-add.
    void sortKeepsTheCurrentRowAndHeights_data() {
        QTest::addColumn<QList<int>>("columns");  // negative: descending
        QTest::newRow("by name") << QList<int>{Name};
        QTest::newRow("by name, turned") << QList<int>{Name, -Name};
        QTest::newRow("by number, then time down") << QList<int>{No, -Time};
        QTest::newRow("by sex then name") << QList<int>{Sex, Sex * 100 + Name};
    }
    void sortKeepsTheCurrentRowAndHeights() {
        QFETCH(QList<int>, columns);
        m_grid->setFrozenColumns(2);
        auto* frozen = m_grid->findChild<RowsView*>();
        QVERIFY(frozen);
        const int id = m_ds->fieldIndex("id");
        const auto rowOf = [&](int record) {
            for (int r = 0; r < m_ds->recordCount(); ++r) {
                if (m_ds->value(r, id).toInt() == record) return r;
            }
            return -1;
        };
        const int plain = m_grid->verticalHeader()->defaultSectionSize();
        const int tall = 3 * m_grid->fontMetrics().lineSpacing() + 4;  // record 3
        m_grid->setCurrentIndex(at(rowOf(4), Name));
        QSignalSpy resets(m_grid->model(), &QAbstractItemModel::modelReset);
        const auto check = [&] {
            QCOMPARE(m_ds->intValue("id"), 4);
            QCOMPARE(m_grid->currentIndex().row(), m_ds->recNo());
            QCOMPARE(m_grid->currentIndex().column(), int(Name));
            for (int r = 0; r < m_ds->recordCount(); ++r) {
                const int h = m_ds->value(r, id).toInt() == 3 ? tall : plain;
                QCOMPARE(m_grid->rowHeight(r), h);
                QCOMPARE(frozen->rowHeight(r), h);
            }
        };
        check();
        for (const int c : columns) {
            std::vector<std::pair<int, bool>> keys;
            if (std::abs(c) >= 100)
                keys = {{std::abs(c) / 100, false}, {std::abs(c) % 100, c < 0}};
            else
                keys = {{std::abs(c), c < 0}};
            m_grid->sortByColumns(keys);
            check();
        }
        QCOMPARE(resets.count(), 0);
        // A new record goes where the order puts it; the heights stay with theirs.
        m_ds->setBeforeInsert({});
        m_ds->append();
        m_ds->setValue("hzzyh", QStringLiteral("150000"));
        m_ds->setValue("sssj", QDateTime(QDate(2025, 2, 1), QTime(0, 0)));
        m_ds->setValue("sm", QStringLiteral("eins\nzwei"));
        m_ds->post();
        const int added = m_ds->value(QStringLiteral("id")).toInt();
        m_ds->moveTo(rowOf(4));
        for (int r = 0; r < m_ds->recordCount(); ++r) {
            const int record = m_ds->value(r, id).toInt();
            const int h =
                record == 3
                    ? tall
                    : (record == added ? 2 * m_grid->fontMetrics().lineSpacing() + 4 : plain);
            QCOMPARE(m_grid->rowHeight(r), h);
            QCOMPARE(frozen->rowHeight(r), h);
        }
        m_grid->sortByColumns({{Time, true}});
        m_ds->reopen();  // the rows anew, in the local order
        m_grid->fitVisibleRows();
        QCOMPARE(m_grid->rowHeight(rowOf(3)), tall);
        QCOMPARE(m_grid->rowHeight(rowOf(added)), 2 * m_grid->fontMetrics().lineSpacing() + 4);
        QCOMPARE(m_grid->rowHeight(rowOf(1)), plain);
    }

    // After a sort of many rows the current record is still in view, whole,
    // wherever the sort put it.
    void sortKeepsTheCurrentRowInView_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::newRow("time down") << int(Time) << true;
        QTest::newRow("number down") << int(No) << true;
        QTest::newRow("time up") << int(Time) << false;
    }
    void sortKeepsTheCurrentRowInView() {
        QFETCH(int, column);
        QFETCH(bool, descending);
        fillRows(300);
        m_grid->setCurrentIndex(at(5, No));
        const QVariant record = m_ds->value(QStringLiteral("id"));
        m_grid->sortByColumns({{Name, false}});  // all names equal: the order stays
        m_grid->sortByColumns({{column, descending}});
        QCOMPARE(m_ds->value(QStringLiteral("id")), record);
        const int row = m_grid->currentIndex().row();
        QCOMPARE(row, m_ds->recNo());
        QCOMPARE(row, descending ? 294 : 5);
        const int top = m_grid->rowViewportPosition(row);
        QVERIFY2(top >= 0 && top + m_grid->rowHeight(row) <= m_grid->viewport()->height(),
                 qPrintable(QStringLiteral("row %1 at %2").arg(row).arg(top)));
    }

    // Typing in a read-only grid finds the next row starting with the text
    // from the current row on, round past the end; Ctrl+F's find looks
    // inside the texts from the row after the current one, round as well.
    // Text columns are searched in their bytes, the time by its shown text.
    void searchWrapsFromTheCurrentRow_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("from");  // row; the rows are in time order: ids 2, 3, 1, 4
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("typedRow");  // -1: nothing found, the row stays
        QTest::addColumn<QString>("found");
        QTest::addColumn<int>("foundRow");
        QTest::newRow("name from the row itself") << int(Name) << 3 << "a" << 3 << "a" << 0;
        QTest::newRow("name round the end") << int(Name) << 2 << "A" << 3 << "C" << 1;
        QTest::newRow("number round the end") << int(No) << 3 << "2002" << 0 << "404" << 3;
        QTest::newRow("no name starts so") << int(Name) << 1 << "x" << -1 << "B" << 2;
        QTest::newRow("number prefix") << int(No) << 3 << "3001" << 2 << "303" << 1;
        QTest::newRow("remark inside lines") << int(Remark) << 2 << "line" << 1 << "TWO" << 1;
        QTest::newRow("time as shown") << int(Time) << 3 << "25-03" << 2 << "-04-" << 3;
    }
    void searchWrapsFromTheCurrentRow() {
        QFETCH(int, column);
        QFETCH(int, from);
        QFETCH(QString, typed);
        QFETCH(int, typedRow);
        QFETCH(QString, found);
        QFETCH(int, foundRow);
        m_grid->setReadOnly(true);
        m_grid->setFocus();
        m_grid->setCurrentIndex(at(from, column));
        QTest::keyClicks(m_grid, typed);
        QCOMPARE(m_grid->currentIndex().row(), typedRow < 0 ? from : typedRow);
        QCOMPARE(m_ds->recNo(), m_grid->currentIndex().row());
        QVERIFY(m_grid->findNext(column, found));
        QCOMPARE(m_grid->currentIndex().row(), foundRow);
        QCOMPARE(m_grid->currentIndex().column(), column);
        QVERIFY(!m_grid->findNext(column, QStringLiteral("不在此")));
        QCOMPARE(m_grid->currentIndex().row(), foundRow);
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

    // Typing into a cell replaces its text, in a pick-list cell as in any other.
    void typingReplacesTheText_data() {
        QTest::addColumn<int>("column");
        QTest::newRow("plain cell") << int(No);
        QTest::newRow("pick-list cell") << int(Name);
    }
    void typingReplacesTheText() {
        QFETCH(int, column);
        activate();
        m_grid->setCurrentIndex(at(0, column));
        QTest::keyClick(m_grid, Qt::Key_X);  // opens the editor with the key
        QLineEdit* editor = openEditor();
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Y);
        QCOMPARE(editor->text(), QStringLiteral("xy"));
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
        auto* frozen = m_grid->findChild<RowsView*>();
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

    // --- typed values, editors and the cursor ---------------------------
    // A value the field cannot take: the error names the column as titled,
    // the editor stays with the text, the cursor and the row stay (nothing of
    // the row is written). A value that fits then goes in as usual.
    void refusedValueKeepsTheEditor_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QString>("good");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        const QString age = "cast(hzln as char)";
        const QString time = "cast(sssj as char)";
        QTest::newRow("letters into 年龄, Enter") << int(Done) << "abc"
                                                  << "enter"
                                                  << "41" << age << "41";
        QTest::newRow("letters into 年龄, Tab") << int(Done) << "abc"
                                                << "tab"
                                                << "41" << age << "41";
        QTest::newRow("letters into 年龄, Down") << int(Done) << "4x"
                                                 << "down"
                                                 << "41" << age << "41";
        QTest::newRow("letters into 年龄, click on another row") << int(Done) << "abc"
                                                                 << "click"
                                                                 << "41" << age << "41";
        QTest::newRow("no date, Enter") << int(Time) << "2025-02-30"
                                        << "enter"
                                        << "2025-01-16" << time << "2025-01-16 00:00:00";
        QTest::newRow("no date, Page Down") << int(Time) << "tomorrow"
                                            << "pagedown"
                                            << "2025-01-16" << time << "2025-01-16 00:00:00";
    }
    void refusedValueKeepsTheEditor() {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, leave);
        QFETCH(QString, good);
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        RecordingPresenter rec;
        activate();
        QVERIFY(m_grid->model()->setData(at(0, No), "555"));  // typed before, id 2
        QLineEdit* editor = typeInto(0, column, typed);
        QVERIFY(editor);
        const auto leaveBy = [&](QLineEdit* e) {
            if (leave == "enter") QTest::keyClick(e, Qt::Key_Return);
            if (leave == "tab") QTest::keyClick(e, Qt::Key_Tab);
            if (leave == "down") QTest::keyClick(e, Qt::Key_Down);
            if (leave == "pagedown") QTest::keyClick(e, Qt::Key_PageDown);
            if (leave == "click")
                QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {},
                                  m_grid->visualRect(at(2, No)).center());
            QApplication::processEvents();
        };
        leaveBy(editor);
        QCOMPARE(rec.shown().size(), 1);
        const QString title = columns()[size_t(column)].title;
        QVERIFY2(rec.shown()[0].text.contains(title), qPrintable(rec.shown()[0].text));
        QVERIFY(!rec.shown()[0].text.contains(columns()[size_t(column)].field));
        QCOMPARE(openEditor(), editor);
        QCOMPARE(editor->text(), typed);
        QCOMPARE(m_grid->currentIndex(), at(0, column));
        QCOMPARE(m_ds->recNo(), 0);
        QVERIFY(m_ds->isEditing());
        QCOMPARE(stored(2, "hzzyh"), QStringLiteral("200202"));  // nothing written yet

        editor->setText(good);
        QTest::keyClick(editor, Qt::Key_Down);
        QTRY_COMPARE(m_ds->recNo(), 1);
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(stored(2, qPrintable(expression)), expected);
        QCOMPARE(stored(2, "hzzyh"), QStringLiteral("555"));
    }

    // Enter and Tab go from cell to cell but not round to the first row.
    void noWrapFromTheLastCell_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("typed");  // empty: no editor open
        QTest::newRow("Enter") << 3 << int(Done) << int(Qt::Key_Return) << "";
        QTest::newRow("Tab") << 3 << int(Done) << int(Qt::Key_Tab) << "";
        QTest::newRow("Shift+Tab on the first cell")
            << 0 << int(Time) << int(Qt::Key_Backtab) << "";
        QTest::newRow("Enter in an editor") << 3 << int(Done) << int(Qt::Key_Return) << "77";
        QTest::newRow("Tab in an editor") << 3 << int(Done) << int(Qt::Key_Tab) << "77";
    }
    void noWrapFromTheLastCell() {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, key);
        QFETCH(QString, typed);
        RecordingPresenter rec;
        activate();
        m_grid->setCurrentIndex(at(row, column));
        if (typed.isEmpty()) {
            QTest::keyClick(m_grid, Qt::Key(key));
        } else {
            QLineEdit* editor = typeInto(row, column, typed);
            QVERIFY(editor);
            QTest::keyClick(editor, Qt::Key(key));
        }
        QApplication::processEvents();
        QCOMPARE(m_grid->currentIndex(), at(row, column));
        QCOMPARE(m_ds->recNo(), row);
        QCOMPARE(QApplication::focusWidget(), m_grid);
        QVERIFY(!openEditor());  // closed, not opened again on the same cell
        QVERIFY(rec.shown().isEmpty());
        if (!typed.isEmpty()) {
            QCOMPARE(cell(row, column), typed);
            QVERIFY(m_ds->isEditing());  // taken, posted when the row is left
        }
    }

    // A read-only grid, or a grid over a read-only data set, starts neither
    // a new row nor an edit, even where the data set has no insert guard.
    void readOnlyGridStartsNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("dataSet");  // read-only: the data set, not the grid
        const QList<std::pair<const char*, const char*>> ways{
            {"Down at the last row", "down"},
            {"Insert", "insert"},
            {"F2", "f2"},
            {"typing", "typing"},
            {"double click", "dblclick"},
            {"a value set through the model", "setdata"}};
        for (const bool dataSet : {false, true}) {
            for (const auto& [name, how] : ways) {
                QTest::addRow("%s: %s", dataSet ? "data set" : "grid", name)
                    << QString(how) << dataSet;
            }
        }
    }
    void readOnlyGridStartsNothing() {
        QFETCH(QString, how);
        QFETCH(bool, dataSet);
        RecordingPresenter rec;
        m_ds->setBeforeInsert({});
        if (dataSet)
            m_ds->setReadOnly(true);
        else
            m_grid->setReadOnly(true);
        activate();
        m_grid->setCurrentIndex(at(3, No));
        if (how == "down") QTest::keyClick(m_grid, Qt::Key_Down);
        if (how == "insert") QTest::keyClick(m_grid, Qt::Key_Insert);
        if (how == "f2") QTest::keyClick(m_grid, Qt::Key_F2);
        if (how == "typing") QTest::keyClicks(m_grid, "9");
        if (how == "dblclick") {
            const QPoint p = m_grid->visualRect(at(3, No)).center();
            QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, p);
        }
        if (how == "setdata") QVERIFY(!m_grid->model()->setData(at(3, No), "1"));
        QApplication::processEvents();
        QCOMPARE(m_grid->model()->rowCount(), 4);
        QCOMPARE(m_ds->recordCount(), 4);
        QVERIFY(!m_ds->isEditing());
        QVERIFY(!openEditor());
        QVERIFY(rec.shown().isEmpty());
        QCOMPARE(cell(3, No), QStringLiteral("100404"));
    }

    // A title click with a cell editor open: the text goes into the row and
    // the row to the server before the rows are sorted. Refused by the
    // field or by the server: nothing is sorted, the editor keeps the text.
    void sortTakesTheEditorFirst_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sorted");
        QTest::newRow("a name") << int(Name) << "zz" << true;
        QTest::newRow("letters into 年龄") << int(Done) << "abc" << false;
        QTest::newRow("longer than the server takes") << int(No) << QString(30, u'9') << false;
    }
    void sortTakesTheEditorFirst() {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(bool, sorted);
        RecordingPresenter rec;
        activate();
        QLineEdit* editor = typeInto(0, column, typed);  // id 2
        QVERIFY(editor);
        QHeaderView* h = m_grid->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(Sex) + 5, h->height() / 2));
        QApplication::processEvents();
        if (sorted) {
            QVERIFY(rec.shown().isEmpty());
            QVERIFY(!openEditor());
            QCOMPARE(m_grid->sortColumns().size(), size_t(1));
            QCOMPARE(stored(2, "hzxm"), typed);
            QVERIFY(!m_ds->isEditing());
            QStringList sexes;
            for (int r = 0; r < 4; ++r) sexes << cell(r, Sex);
            QCOMPARE(sexes, (QStringList{"F", "F", "M", "M"}));
            return;
        }
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(m_grid->sortColumns().empty());
        QCOMPARE(openEditor(), editor);
        QCOMPARE(editor->text(), typed);
        QCOMPARE(m_grid->currentIndex(), at(0, column));
        QCOMPARE(cell(0, Time), QStringLiteral("25-01-15 "));  // the order as it was
        QCOMPARE(stored(2, "hzzyh"), QStringLiteral("200202"));
    }

    // --- frozen columns -------------------------------------------------

    // A column dragged by its title onto the frozen area is frozen there;
    // the one it pushes out scrolls with the rest. Every column can be
    // brought into view, and frozen ones are resized by their titles.
    void frozenAreaTakesADraggedColumn() {
        m_grid->setFrozenColumns(2);
        m_grid->container()->resize(300, 300);
        QApplication::processEvents();
        auto* frozen = m_grid->findChild<RowsView*>();
        QVERIFY(frozen);
        QHeaderView* h = m_grid->horizontalHeader();
        m_grid->scrollTo(at(0, Sex));
        const int y = h->height() / 2;
        const QPoint from(h->sectionViewportPosition(Sex) + h->sectionSize(Sex) / 2, y);
        const QPoint to(frozen->width() / 4, y);
        QTest::mousePress(h->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(h->viewport(), from - QPoint(20, 0));
        QTest::mouseMove(h->viewport(), to);
        QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, to);
        QVERIFY(h->visualIndex(Sex) < 2);
        QVERIFY(m_grid->isFrozenColumn(Sex));
        const int stays = h->logicalIndex(h->visualIndex(Sex) == 0 ? 1 : 0);
        const int pushed = h->logicalIndex(2);
        QVERIFY(m_grid->isFrozenColumn(stays) && !m_grid->isFrozenColumn(pushed));
        QVERIFY(!frozen->isColumnHidden(Sex) && frozen->isColumnHidden(pushed));
        QCOMPARE(frozen->width(), m_grid->columnWidth(Sex) + m_grid->columnWidth(stays));
        for (int c = 0; c < m_grid->model()->columnCount(); ++c) {
            m_grid->scrollTo(at(0, c));
            if (m_grid->isFrozenColumn(c)) {
                const QRect r = frozen->visualRect(at(0, c));
                QVERIFY2(r.left() >= 0 && r.right() < frozen->width(),
                         qPrintable(QString::number(c)));
            } else {
                const QRect r = m_grid->visualRect(at(0, c));
                QVERIFY2(r.left() >= frozen->width() && r.left() < m_grid->viewport()->width(),
                         qPrintable(QString::number(c)));
            }
        }

        // Resizing a frozen column by the edge of its title.
        QHeaderView* fh = frozen->horizontalHeader();
        const int before = m_grid->columnWidth(stays);
        const int edge = fh->sectionViewportPosition(stays) + fh->sectionSize(stays) - 1;
        QTest::mousePress(fh->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
        QTest::mouseMove(fh->viewport(), QPoint(edge + 10, y));
        QTest::mouseMove(fh->viewport(), QPoint(edge + 25, y));
        QTest::mouseRelease(fh->viewport(), Qt::LeftButton, {}, QPoint(edge + 25, y));
        QCOMPARE(m_grid->columnWidth(stays), before + 25);
        QCOMPARE(frozen->columnWidth(stays), before + 25);
        QCOMPARE(frozen->width(), m_grid->columnWidth(Sex) + m_grid->columnWidth(stays));
    }

    // The first scrolling column always starts right where the frozen ones
    // end: with the grid narrower than its frozen part when the rows come
    // (as before the window is laid out), scrolled to the end, after the
    // window grows or shrinks, and with each column brought into view. Fonts
    // and widths as at desktop scales of 1, 1.25 and 1.5.
    void firstScrollingColumnMeetsTheFrozenOnes_data() {
        QTest::addColumn<int>("pixels");  // font size
        QTest::addColumn<int>("width");   // of the grid's frame
        QTest::newRow("12 px, 380 wide") << 12 << 380;
        QTest::newRow("13 px, 300 wide") << 13 << 300;
        QTest::newRow("15 px (1.25), 410 wide") << 15 << 410;
        QTest::newRow("18 px (1.5), 455 wide") << 18 << 455;
        QTest::newRow("18 px (1.5), 333 wide") << 18 << 333;
    }
    void firstScrollingColumnMeetsTheFrozenOnes() {
        QFETCH(int, pixels);
        QFETCH(int, width);
        QFont font = m_grid->font();
        font.setPixelSize(pixels);
        m_grid->setFont(font);
        m_grid->setColumns(columns());
        m_grid->setFrozenColumns(2);
        auto* frozen = m_grid->findChild<RowsView*>();
        QVERIFY(frozen);
        QScrollBar* bar = m_grid->horizontalScrollBar();
        const auto check = [&](const char* when) {
            QApplication::processEvents();
            const int fw = frozen->width();
            const QString what = QStringLiteral("%1: frozen %2, value %3 of %4, viewport %5")
                                     .arg(when)
                                     .arg(fw)
                                     .arg(bar->value())
                                     .arg(bar->maximum())
                                     .arg(m_grid->viewport()->width());
            QVERIFY2(fw == m_grid->columnWidth(Time) + m_grid->columnWidth(No), qPrintable(what));
            const int first = m_grid->columnAt(fw);
            QVERIFY2(first >= 0 && !m_grid->isFrozenColumn(first), qPrintable(what));
            QVERIFY2(m_grid->columnViewportPosition(first) == fw,
                     qPrintable(what + QStringLiteral(", column %1 at %2")
                                           .arg(first)
                                           .arg(m_grid->columnViewportPosition(first))));
            // The footer's cells follow the same columns.
            QVERIFY2(m_grid->horizontalHeader()->sectionViewportPosition(first) == fw,
                     qPrintable(what));
        };

        m_grid->container()->resize(120, 300);
        QApplication::processEvents();
        m_ds->last();
        m_ds->first();
        m_grid->container()->resize(width, 300);
        check("widened after the rows came");
        QVERIFY2(bar->maximum() > 0, "the columns are meant to need scrolling");
        QCOMPARE(bar->value(), 0);

        bar->setValue(bar->maximum());
        check("scrolled to the end");
        // The last column whole, where it fits beside the frozen ones.
        const int last = m_grid->edgeColumn(true);
        const auto fits = [&](int c) {
            return m_grid->columnWidth(c) <= m_grid->viewport()->width() - frozen->width();
        };
        QVERIFY(!fits(last) || m_grid->columnViewportPosition(last) + m_grid->columnWidth(last) <=
                                   m_grid->viewport()->width());
        m_grid->container()->resize(width + 150, 300);
        check("wider at the end");
        m_grid->container()->resize(width - 60, 300);
        check("narrower");
        bar->setValue(bar->maximum());
        m_grid->container()->resize(width + 40, 300);
        check("narrower, then at the end and wider");

        for (int c = m_grid->model()->columnCount() - 1; c >= 0; --c) {
            m_grid->setCurrentIndex(at(0, c));
            check(qPrintable(QStringLiteral("column %1 current").arg(c)));
            const QRect r = (m_grid->isFrozenColumn(c) ? frozen : m_grid)->visualRect(at(0, c));
            QVERIFY2(r.left() >= (m_grid->isFrozenColumn(c) ? 0 : frozen->width()) &&
                         (!fits(c) || r.right() < m_grid->viewport()->width()),
                     qPrintable(QString::number(c)));
        }
    }

    // A title too wide for its column goes on two lines (the titles are
    // then two lines high), and only then ends in an ellipsis, its sort
    // marker kept; a cut one shows whole (with its hint) as the title's tool
    // tip. A title that fits is drawn as it is.
    void titleTooWideForItsColumn_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("room");   // "wide", "narrow", or a text the column is as wide as
        QTest::addColumn<int>("sort");       // 0 none, 1 ascending, 2 descending
        QTest::addColumn<QString>("shown");  // exactly; "…": cut; "▲": cut, the marker kept
        QTest::addColumn<QString>("tip");    // empty: none but the hint
        QTest::newRow("fits") << int(Name) << "患者名"
                              << "患者姓名"
                              << "wide" << 0 << "患者名"
                              << "";
        QTest::newRow("fits, sorted down") << int(Name) << "患者名"
                                           << "患者姓名"
                                           << "wide" << 2 << "患者名 ▼"
                                           << "";
        QTest::newRow("two lines") << int(Name) << "患者名"
                                   << "患者姓名"
                                   << "患者" << 0 << "患者\n名"
                                   << "";
        QTest::newRow("two lines, sorted") << int(Name) << "患者名"
                                           << "患者姓名"
                                           << "患者" << 1 << "患者\n名▲"
                                           << "";
        QTest::newRow("cut") << int(Name) << "局灶节段硬化"
                             << "病理诊断"
                             << "局灶" << 0 << "…"
                             << "局灶节段硬化\n病理诊断";
        QTest::newRow("cut, sorted") << int(Name) << "局灶节段硬化"
                                     << "病理诊断"
                                     << "局灶" << 1 << "…"
                                     << "局灶节段硬化\n病理诊断";
        QTest::newRow("narrowest, sorted down: the marker stays") << int(Name) << "局灶节段硬化"
                                                                  << "病理诊断"
                                                                  << "narrow" << 2 << "▲"
                                                                  << "局灶节段硬化\n病理诊断";
        QTest::newRow("spaced title loses its spaces first") << int(Time) << "时  间"
                                                             << ""
                                                             << "时间" << 0 << "时间"
                                                             << "";
        QTest::newRow("no hint") << int(Sex) << "并发症状态"
                                 << ""
                                 << "并发" << 0 << "…"
                                 << "并发症状态";
    }
    void titleTooWideForItsColumn() {
        QFETCH(int, column);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        QFETCH(QString, room);
        QFETCH(int, sort);
        QFETCH(QString, shown);
        QFETCH(QString, tip);
        std::vector<GridColumn> cols = columns();
        cols[size_t(column)].title = title;
        cols[size_t(column)].hint = hint;
        m_grid->setColumns(cols);
        if (sort > 0) m_grid->sortByColumns({{column, sort == 2}});
        QHeaderView* h = m_grid->horizontalHeader();
        const QFontMetrics fm(h->font());
        const QString full = m_grid->model()->headerData(column, Qt::Horizontal).toString();
        m_grid->setColumnWidth(column, fm.horizontalAdvance(full) + 30);
        QApplication::processEvents();
        const int oneLine = h->height();
        // Titles have 1 px on each side.
        m_grid->setColumnWidth(column, room == "wide"     ? fm.horizontalAdvance(full) + 30
                                       : room == "narrow" ? 1
                                                          : fm.horizontalAdvance(room) + 2);
        QApplication::processEvents();
        const int width = m_grid->columnWidth(column);  // no less than a title's least

        const QString text = m_grid->shownTitle(column);
        if (shown == "…" || shown == "▲") {
            QVERIFY2(shown == "▲" || (text.startsWith(title.left(1)) && text.contains("…")),
                     qPrintable(text));
            for (const QString& line : text.split('\n'))
                QVERIFY2(fm.horizontalAdvance(line) <= width - 2, qPrintable(text));
        } else {
            QCOMPARE(text, shown);
        }
        if (sort > 0) QVERIFY2(text.endsWith(sort == 2 ? "▼" : "▲"), qPrintable(text));
        // Two lines high when a title takes two; the frozen part's titles too.
        if (text.contains('\n')) {
            QVERIFY(h->height() >= oneLine + fm.lineSpacing());
            m_grid->setFrozenColumns(1);
            QApplication::processEvents();
            auto* frozen = m_grid->findChild<RowsView*>();
            QVERIFY(frozen);
            QCOMPARE(frozen->horizontalHeader()->height(), h->height());
        }

        // Drawn: dark text pixels inside the section.
        const QRect section(h->sectionViewportPosition(column), 0, width, h->height());
        const QImage image = h->viewport()->grab(section).toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 90;
        }
        QVERIFY2(dark > 5, qPrintable(QString::number(dark)));

        activate();
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const QPoint p = section.center();
        QHelpEvent help(QEvent::ToolTip, p, h->viewport()->mapToGlobal(p));
        QApplication::sendEvent(h->viewport(), &help);
        if (tip.isEmpty()) {
            QTest::qWait(50);
            QVERIFY2(!QToolTip::isVisible() || QToolTip::text() == hint,
                     qPrintable(QToolTip::text()));
            return;
        }
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tip);
    }

    // In the current row a cell button gives up width to a short text
    // beside it (a mark such as 报告 in a narrow column), down to a least;
    // a text that would not fit even so keeps the full button (and is cut).
    void cellButtonLeavesShortTextWhole_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("spare");  // column width beyond text + 2 margins of 3 + full button
        QTest::addColumn<bool>("narrowed");
        QTest::newRow("room for both") << int(Sex) << 0 << false;
        QTest::newRow("a little short") << int(Sex) << -4 << true;
        QTest::newRow("far too narrow") << int(No) << -16 << false;
    }
    void cellButtonLeavesShortTextWhole() {
        QFETCH(int, column);
        QFETCH(int, spare);
        QFETCH(bool, narrowed);
        std::vector<GridColumn> cols = columns();
        cols[size_t(column)].button = GridColumn::Button::Ellipsis;
        m_grid->setColumns(cols);
        m_grid->setCurrentIndex(at(0, Time));
        const QFontMetrics fm(m_grid->font());
        const int text = fm.horizontalAdvance(cell(0, column));
        m_grid->setColumnWidth(column, text + 6 + 17 + spare);
        QApplication::processEvents();
        const QRect c = m_grid->visualRect(at(0, column));
        const QRect b = m_grid->cellButtonRect(at(0, column));
        QVERIFY(!b.isEmpty());
        QCOMPARE(b.right(), c.right());
        QCOMPARE(b.width() < 17, narrowed);
        if (narrowed) {
            QVERIFY2(b.width() >= 11, qPrintable(QString::number(b.width())));
            QVERIFY2(b.left() - c.left() >= text + 2, qPrintable(QString::number(b.width())));
        }
        // Not the current row: no button, the cell's text has it all.
        QVERIFY(m_grid->cellButtonRect(at(1, column)).isEmpty());
    }

    // A column with a cell button moved onto the frozen area: its button is
    // drawn at the frozen cell's edge and works there, scrolled sideways too.
    void frozenCellButtonWorks() {
        int pressed = 0;
        std::vector<GridColumn> cols = columns();
        cols[Sex].button = GridColumn::Button::Ellipsis;
        cols[Sex].onButton = [&] { ++pressed; };
        m_grid->setColumns(cols);
        m_grid->horizontalHeader()->moveSection(m_grid->horizontalHeader()->visualIndex(Sex), 0);
        m_grid->setFrozenColumns(2);
        m_grid->container()->resize(300, 300);
        m_grid->horizontalScrollBar()->setValue(m_grid->horizontalScrollBar()->maximum());
        QVERIFY(m_grid->horizontalScrollBar()->value() > 0);
        m_grid->setCurrentIndex(at(0, Time));
        QApplication::processEvents();
        auto* frozen = m_grid->findChild<RowsView*>();
        QVERIFY(frozen && m_grid->isFrozenColumn(Sex));
        const QRect cell = frozen->visualRect(at(0, Sex));
        const QRect button = m_grid->cellButtonRect(at(0, Sex), cell);
        QVERIFY(!button.isEmpty() && cell.contains(button));
        QCOMPARE(button.right(), cell.right());
        QTest::mouseClick(frozen->viewport(), Qt::LeftButton, {}, button.center());
        QCOMPARE(pressed, 1);
        QTest::mouseClick(frozen->viewport(), Qt::LeftButton, {}, cell.topLeft() + QPoint(2, 2));
        QCOMPARE(pressed, 1);
    }

    // --- scrolling ------------------------------------------------------

    // The current row is always shown whole, above the footer, and the top
    // row is never cut; the frozen columns show the same rows.
    void currentRowShownWhole_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+End") << "ctrl+end";
        QTest::newRow("reopen, then the last row") << "reopen";
        QTest::newRow("Page Down to the end") << "pagedown";
        QTest::newRow("Ctrl+End, then Ctrl+Home") << "home";
        QTest::newRow("Up from the end") << "up";
        QTest::newRow("Ctrl+End, then the window shrinks") << "shrink";
    }
    void currentRowShownWhole() {
        QFETCH(QString, how);
        m_grid->setFrozenColumns(2);
        fillRows(90);
        activate();
        m_grid->setCurrentIndex(at(0, Name));
        if (how == "ctrl+end" || how == "home" || how == "up" || how == "shrink")
            QTest::keyClick(m_grid, Qt::Key_End, Qt::ControlModifier);
        if (how == "home") QTest::keyClick(m_grid, Qt::Key_Home, Qt::ControlModifier);
        if (how == "up") {
            for (int i = 0; i < 12; ++i) QTest::keyClick(m_grid, Qt::Key_Up);
        }
        if (how == "shrink") m_grid->container()->resize(700, 180);
        if (how == "reopen") {
            m_ds->reopen();
            m_ds->last();
        }
        if (how == "pagedown") {
            for (int i = 0; i < 20; ++i) QTest::keyClick(m_grid, Qt::Key_PageDown);
        }
        QApplication::processEvents();
        const int r = m_grid->currentIndex().row();
        const int expected = how == "home" ? 0 : how == "up" ? 77 : 89;
        QCOMPARE(r, expected);
        const int top = m_grid->rowViewportPosition(r);
        QVERIFY2(top >= 0, qPrintable(QString::number(top)));
        QVERIFY2(top + m_grid->rowHeight(r) <= m_grid->viewport()->height(),
                 qPrintable(QStringLiteral("%1 + %2 > %3")
                                .arg(top)
                                .arg(m_grid->rowHeight(r))
                                .arg(m_grid->viewport()->height())));
        QCOMPARE(m_grid->rowViewportPosition(m_grid->rowAt(0)), 0);
        auto* frozen = m_grid->findChild<RowsView*>();
        QCOMPARE(frozen->rowViewportPosition(r), top);
        QCOMPARE(frozen->rowHeight(r), m_grid->rowHeight(r));
        QCOMPARE(frozen->rowAt(0), m_grid->rowAt(0));
    }

    // The grid and its frozen columns lay their rows out from one store of
    // heights: however the list was scrolled, each row in view lies at the
    // same pixels in both, a click finds the row drawn there, its grid line
    // is drawn at its bottom, and at the end the last row is whole.
    void rowsLieWhereTheyAreDrawn_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("at the top") << "top";
        QTest::newRow("wheel on the grid") << "wheel";
        QTest::newRow("wheel on the frozen columns") << "frozenwheel";
        QTest::newRow("Page Down five times") << "pagedown";
        QTest::newRow("Ctrl+End") << "end";
    }
    void rowsLieWhereTheyAreDrawn() {
        QFETCH(QString, how);
        m_grid->setFrozenColumns(2);
        fillRows(90);
        activate();
        m_grid->setCurrentIndex(at(0, Name));
        auto* frozen = m_grid->findChild<RowsView*>();
        QVERIFY(frozen && frozen->isVisible());
        const auto wheel = [](QWidget* w) {
            const QPointF p(10, 10);
            QWheelEvent e(p, w->mapToGlobal(p), QPoint(), QPoint(0, -4 * 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &e);
        };
        if (how == "wheel") wheel(m_grid->viewport());
        if (how == "frozenwheel") wheel(frozen->viewport());
        for (int i = 0; how == "pagedown" && i < 5; ++i) QTest::keyClick(m_grid, Qt::Key_PageDown);
        if (how == "end") QTest::keyClick(m_grid, Qt::Key_End, Qt::ControlModifier);
        QApplication::processEvents();

        const int top = m_grid->topRow();
        QCOMPARE(top > 0, how != "top");
        QCOMPARE(frozen->topRow(), top);
        const int space = m_grid->viewport()->height();
        const int plain = m_grid->verticalHeader()->defaultSectionSize();
        struct Shown {
            int row, y, height;
        };
        std::vector<Shown> shown;
        for (int r = top, y = 0; r < m_ds->recordCount() && y < space; ++r) {
            const int h = m_grid->rowHeight(r);
            QCOMPARE(h, r % 3 == 0 ? 3 * m_grid->fontMetrics().lineSpacing() + 4 : plain);
            QCOMPARE(m_grid->rowViewportPosition(r), y);
            QCOMPARE(frozen->rowViewportPosition(r), y);
            QCOMPARE(frozen->rowHeight(r), h);
            QCOMPARE(m_grid->rowAt(y + h - 1), r);
            if (y + h <= space) shown.push_back({r, y, h});
            y += h;
        }
        QVERIFY(shown.size() >= 3);
        if (how == "end") {
            // The range counts the rows' own heights: the last row is whole,
            // and one more row above would push it out.
            QCOMPARE(shown.back().row, 89);
            QVERIFY(shown.back().y + shown.back().height + m_grid->rowHeight(top - 1) > space);
        }

        // The grid line under each row, in both views.
        QStyleOptionViewItem option;
        option.initFrom(m_grid);
        const QColor line = QColor::fromRgba(
            QRgb(m_grid->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, m_grid)));
        const QImage gridImage = m_grid->viewport()->grab().toImage();
        const QImage frozenImage = frozen->viewport()->grab().toImage();
        const int gx = m_grid->columnViewportPosition(Remark) + 20;
        const int current = m_grid->currentIndex().row();
        for (const Shown& s : shown) {
            if (std::abs(s.row - current) <= 1) continue;  // the current row's frame
            const int y = s.y + s.height - 1;
            QCOMPARE(QColor(gridImage.pixel(gx, y)), line);
            QCOMPARE(QColor(frozenImage.pixel(5, y)), line);
            QVERIFY(QColor(gridImage.pixel(gx, y - 2)) != line);
        }

        // A click low in a tall row, in either view, makes that row current.
        std::vector<Shown> tall;
        std::copy_if(shown.begin(), shown.end(), std::back_inserter(tall),
                     [&](const Shown& s) { return s.height > plain; });
        QVERIFY(tall.size() >= 2);
        QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {},
                          QPoint(gx, tall[0].y + tall[0].height - 3));
        QCOMPARE(m_grid->currentIndex().row(), tall[0].row);
        QCOMPARE(m_ds->recNo(), tall[0].row);
        QTest::mouseClick(frozen->viewport(), Qt::LeftButton, {},
                          QPoint(5, tall[1].y + tall[1].height - 3));
        QCOMPARE(m_grid->currentIndex().row(), tall[1].row);
        QCOMPARE(m_grid->topRow(), top);  // both were in view: nothing scrolled
    }

    // Scrolled away from the current row: a move key that keeps it (Ctrl+Home
    // on the first row, Ctrl+End on the last) brings it back into view; a
    // window growing or shrinking leaves the rows the user scrolled to.
    void scrolledAwayFromTheCurrentRow_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("row");
        QTest::newRow("Ctrl+Home on the first row") << "home" << 0;
        QTest::newRow("Ctrl+End on the last row") << "end" << 89;
        QTest::newRow("window taller") << "taller" << 0;
        QTest::newRow("window shorter") << "shorter" << 0;
        QTest::newRow("window narrower") << "narrower" << 0;
    }
    void scrolledAwayFromTheCurrentRow() {
        QFETCH(QString, how);
        QFETCH(int, row);
        fillRows(90);
        activate();
        // Ctrl+Home and Ctrl+End go to the first and the last cell: be there already.
        m_grid->setCurrentIndex(at(row, how == "end" ? int(Done) : int(Time)));
        QApplication::processEvents();
        QScrollBar* bar = m_grid->verticalScrollBar();
        bar->setValue(row == 0 ? 40 : 10);
        QApplication::processEvents();
        const int top = m_grid->topRow();
        QVERIFY(m_grid->rowViewportPosition(row) < 0 ||
                m_grid->rowViewportPosition(row) >= m_grid->viewport()->height());
        QWidget* frame = m_grid->container();
        if (how == "home") QTest::keyClick(m_grid, Qt::Key_Home, Qt::ControlModifier);
        if (how == "end") QTest::keyClick(m_grid, Qt::Key_End, Qt::ControlModifier);
        if (how == "taller") frame->resize(frame->width(), frame->height() + 40);
        if (how == "shorter") frame->resize(frame->width(), frame->height() - 40);
        if (how == "narrower") frame->resize(frame->width() - 30, frame->height());
        QApplication::processEvents();
        QCOMPARE(m_grid->currentIndex().row(), row);
        if (how == "home" || how == "end") {
            const int y = m_grid->rowViewportPosition(row);
            QVERIFY2(y >= 0 && y + m_grid->rowHeight(row) <= m_grid->viewport()->height(),
                     qPrintable(QString::number(y)));
        } else {
            QCOMPARE(m_grid->topRow(), top);
        }
    }

    // A long text typed into a cell stays in the cell's editor, which keeps
    // to its cell instead of covering the cells to its right.
    void editorKeepsToItsCell() {
        activate();
        QLineEdit* e = typeInto(1, Remark, QString(60, QChar(0x5B57)));
        QVERIFY(e);
        QApplication::processEvents();
        const int right = m_grid->columnViewportPosition(Remark) + m_grid->columnWidth(Remark);
        QVERIFY2(e->geometry().right() < right,
                 qPrintable(QStringLiteral("%1 >= %2").arg(e->geometry().right()).arg(right)));
        QTest::keyClick(e, Qt::Key_Return);
        QCOMPARE(cell(1, Remark), QString(60, QChar(0x5B57)));
    }

    // In a sorted list a new row, and the row posted, go where the order
    // puts them; the view follows the current row there.
    void sortedListShowsTheNewRow() {
        fillRows(90);
        activate();
        m_grid->sortByColumns({{No, true}});  // 500089 first
        m_grid->setCurrentIndex(at(3, No));
        QApplication::processEvents();
        const auto shown = [&] {
            const int r = m_grid->currentIndex().row();
            const int y = m_grid->rowViewportPosition(r);
            return y >= 0 && y + m_grid->rowHeight(r) <= m_grid->viewport()->height();
        };
        m_ds->setBeforeInsert({});
        m_ds->append();
        QApplication::processEvents();
        QCOMPARE(m_grid->currentIndex().row(), m_ds->recNo());
        QVERIFY2(shown(), qPrintable(QString::number(m_grid->currentIndex().row())));
        m_ds->setValue("hzzyh", QStringLiteral("500045x"));
        m_ds->setValue("sssj", QDateTime(QDate(2025, 2, 1), QTime(0, 0)));
        m_ds->post();
        QApplication::processEvents();
        QCOMPARE(m_ds->value(m_ds->recNo(), m_ds->fieldIndex("hzzyh")).toString(),
                 QStringLiteral("500045x"));
        QCOMPARE(m_grid->currentIndex().row(), m_ds->recNo());
        QVERIFY2(shown(), qPrintable(QString::number(m_grid->currentIndex().row())));
    }

    // A click in the scroll bar's trough pages by a screen of rows as tall
    // as they are: up, the old top row comes right under the new screen
    // (tall rows above short ones: fewer of them fit), down, the first row
    // not whole on the old screen comes to the top.
    void troughPagesByWholeScreens() {
        fillRows(90, 40);
        activate();
        QScrollBar* bar = m_grid->verticalScrollBar();
        bar->setValue(45);
        QApplication::processEvents();
        const int space = m_grid->viewport()->height();
        const auto clickTrough = [&](bool up) {
            QStyleOptionSlider opt;
            opt.initFrom(bar);
            opt.orientation = Qt::Vertical;
            opt.minimum = bar->minimum();
            opt.maximum = bar->maximum();
            opt.sliderPosition = opt.sliderValue = bar->value();
            opt.singleStep = bar->singleStep();
            opt.pageStep = bar->pageStep();
            opt.subControls = QStyle::SC_All;
            const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt,
                                                              QStyle::SC_ScrollBarSlider, bar);
            QTest::mouseClick(
                bar, Qt::LeftButton, {},
                QPoint(bar->width() / 2, up ? handle.top() - 2 : handle.bottom() + 2));
            QApplication::processEvents();
        };
        const auto heights = [&](int from, int to) {
            int y = 0;
            for (int r = from; r < to; ++r) y += m_grid->rowHeight(r);
            return y;
        };
        for (const int start : {45, 20}) {
            bar->setValue(start);
            QApplication::processEvents();
            clickTrough(true);
            const int up = m_grid->topRow();
            QVERIFY2(up < start && heights(up, start) <= space,
                     qPrintable(QStringLiteral("%1 -> %2").arg(start).arg(up)));
            QVERIFY(up == 0 || heights(up - 1, start) > space);
            clickTrough(false);
            const int down = m_grid->topRow();
            QVERIFY2(heights(up, down) <= space && heights(up, down + 1) > space,
                     qPrintable(QStringLiteral("%1 -> %2").arg(up).arg(down)));
        }
    }

    // The frozen columns' titles sort like the others.
    void frozenTitleClickSorts() {
        m_grid->setFrozenColumns(2);
        auto* frozen = m_grid->findChild<RowsView*>();
        QHeaderView* h = frozen->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(No) + 5, h->height() / 2));
        QStringList numbers;
        for (int r = 0; r < 4; ++r) numbers << cell(r, No);
        QCOMPARE(numbers, (QStringList{"100404", "200202", "300101", "300303"}));
        QVERIFY(m_grid->model()->headerData(No, Qt::Horizontal).toString().endsWith(u"▲"));
    }

    // A row the model reports changed while the list is scrolled down is
    // drawn again where the view shows it (the view's own update for a
    // range of cells asks the vertical header, which does not know).
    void changedRowIsDrawnAgain() {
        QStandardItemModel model(200, 3);
        RowsView view;
        view.setModel(&model);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.verticalScrollBar()->setValue(50);
        QApplication::processEvents();
        struct PaintLog : QObject {
            QRegion painted;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
                return false;
            }
        } log;
        view.viewport()->installEventFilter(&log);
        const QRect shown = view.visualRect(model.index(52, 1));
        QVERIFY(view.viewport()->rect().contains(shown));
        emit model.dataChanged(model.index(52, 0), model.index(52, 2));
        QTRY_VERIFY(log.painted.contains(shown.center()));
    }

    // Page Down and Page Up move on from a row taller than the screen.
    void pageKeysLeaveARowTallerThanTheScreen() {
        fillRows(30);
        db::Statement(*m_conn, "update djmnl set sm = 'a\nb\nc\nd' where id = 4").execute({});
        m_ds->reopen();
        m_grid->container()->resize(700, 90);
        activate();
        m_grid->setCurrentIndex(at(3, Name));
        QApplication::processEvents();
        QVERIFY2(m_grid->rowHeight(3) > m_grid->viewport()->height(),
                 qPrintable(QStringLiteral("%1 <= %2")
                                .arg(m_grid->rowHeight(3))
                                .arg(m_grid->viewport()->height())));
        QTest::keyClick(m_grid, Qt::Key_PageDown);
        QVERIFY(m_grid->currentIndex().row() > 3);
        m_grid->setCurrentIndex(at(3, Name));
        QTest::keyClick(m_grid, Qt::Key_PageUp);
        QVERIFY(m_grid->currentIndex().row() < 3);
    }

    // The row indicator beside tall rows: a press selects the row drawn
    // beside it.
    void rowIndicatorFollowsTallRows() {
        m_grid->setRowIndicator(true);
        fillRows(30);
        activate();
        m_grid->setCurrentIndex(at(1, Name));
        QHeaderView* indicator = m_grid->verticalHeader();
        QVERIFY(indicator->isVisible());
        const int y = m_grid->rowViewportPosition(3) + m_grid->rowHeight(3) - 2;
        QVERIFY(m_grid->rowHeight(3) > indicator->defaultSectionSize());
        QTest::mousePress(indicator->viewport(), Qt::LeftButton, {}, QPoint(4, y));
        QTest::mouseRelease(indicator->viewport(), Qt::LeftButton, {}, QPoint(4, y));
        QCOMPARE(m_grid->currentIndex().row(), 3);
        QCOMPARE(m_ds->recNo(), 3);
    }

    // --- drawing --------------------------------------------------------

    // The current row keeps the colours of its cells (a marked cell, a
    // submitted row) under a tint, and is framed in the highlight colour.
    void currentRowKeepsItsColours() {
        const QColor grey(0xc8, 0xd0, 0xd4);
        const QColor lime(0x00, 0xff, 0x00);
        m_grid->setRowColorRule(
            [&](int row, int) -> std::optional<QColor> { return row == 1 ? grey : Qt::white; });
        m_grid->setColumnColorRule(Sex, [this, lime](int row, int column) -> std::optional<QColor> {
            if (cell(row, column) == "M") return lime;
            return std::nullopt;
        });
        activate();
        const auto pixel = [&](int row, int column, bool top = false) {
            const QImage image = m_grid->viewport()->grab().toImage();
            const QRect r = m_grid->visualRect(at(row, column));
            return image.pixelColor(r.right() - 8, top ? r.top() : r.center().y());
        };
        const QColor highlight = m_grid->palette().color(QPalette::Active, QPalette::Highlight);
        const auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <
                   24;
        };
        m_grid->setCurrentIndex(at(2, Name));  // Sex "M": lime
        const QColor marked = pixel(2, Sex);
        QVERIFY2(marked.green() > marked.red() + 80 && marked.green() > marked.blue() + 80,
                 qPrintable(marked.name()));
        const QColor plainCurrent = pixel(2, No);
        QVERIFY(!near(plainCurrent, Qt::white));       // still marked as current
        QVERIFY(near(pixel(2, No, true), highlight));  // the frame
        m_grid->setCurrentIndex(at(1, Name));          // the grey row
        const QColor greyCurrent = pixel(1, No);
        QVERIFY2(!near(greyCurrent, plainCurrent),
                 qPrintable(greyCurrent.name() + " " + plainCurrent.name()));
        QVERIFY(!near(greyCurrent, highlight));
        QVERIFY(near(pixel(2, Sex), lime));  // no longer current: its own colour
    }

    // A remark stored with CR LF line breaks reads as one with LF: no blank
    // line between its lines.
    void remarkWithCrLfDrawsLikeLf() {
        const auto image = [&](const char* remark) {
            db::Statement(*m_conn, "update djmnl set sm = :v where id = 3")
                .execute({{"v", remark}});
            m_ds->reopen();
            m_grid->fitVisibleRows();
            QApplication::processEvents();
            const int row = 1;  // id 3
            return m_grid->viewport()->grab(m_grid->visualRect(at(row, Remark))).toImage();
        };
        const QImage lf = image("first\nsecond\nthird");
        const QImage crLf = image("first\r\nsecond\r\nthird");
        QCOMPARE(crLf, lf);
    }

    // A pick list's drop-down is as wide as its longest entry, inside the
    // screen.
    void pickListAsWideAsItsEntries_data() {
        QTest::addColumn<QString>("longest");
        QTest::addColumn<bool>("rightEdge");  // the grid at the right edge of the screen
        const QString diagnosis = "局灶节段性肾小球硬化（非特指型）伴足细胞病变";
        QTest::newRow("a long diagnosis") << diagnosis << false;
        QTest::newRow("a long diagnosis, grid at the right edge") << diagnosis << true;
        QTest::newRow("longer than the screen") << QString(200, u'肾') << false;
    }
    void pickListAsWideAsItsEntries() {
        QFETCH(QString, longest);
        QFETCH(bool, rightEdge);
        m_grid->setPickList(Name, {"张三", longest, "李四"});
        const QRect screen = m_grid->screen()->availableGeometry();
        if (rightEdge) m_grid->container()->move(screen.right() - m_grid->container()->width(), 0);
        activate();
        QTest::keyClick(m_grid, Qt::Key_Escape);
        m_grid->setCurrentIndex(at(0, Name));
        QTest::keyClick(m_grid, Qt::Key_F2);
        auto* box = m_grid->findChild<QComboBox*>();
        QVERIFY(box);
        box->showPopup();
        QWidget* popup = box->view()->window();
        QTRY_VERIFY(popup->isVisible());
        const QRect g = popup->geometry();
        const int wanted = box->view()->fontMetrics().horizontalAdvance(longest);
        QVERIFY2(g.width() >= std::min(wanted, screen.width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(g.width()).arg(wanted)));
        QVERIFY(screen.contains(g));
        QVERIFY(g.width() > m_grid->columnWidth(Name));
        box->hidePopup();
    }

    // A cell whose text is cut shows it whole as a tool tip; one that fits
    // shows none.
    void cutTextShowsAsToolTip_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("update");
        QTest::addColumn<QString>("tip");  // empty: no tool tip
        QTest::newRow("number cut") << 1 << int(No) << "hzzyh = '12345678901234567890'"
                                    << "12345678901234567890";
        QTest::newRow("name that fits") << 1 << int(Name) << ""
                                        << "";
        QTest::newRow("remark of three lines") << 3 << int(Remark) << ""
                                               << "";
        QTest::newRow("remark beyond its lines")
            << 3 << int(Remark) << "sm = 'one\\ntwo\\nthree\\nfour\\nfive\\nsix'"
            << "six";
    }
    void cutTextShowsAsToolTip() {
        QFETCH(int, id);
        QFETCH(int, column);
        QFETCH(QString, update);
        QFETCH(QString, tip);
        if (!update.isEmpty()) {
            db::Statement(*m_conn, "update djmnl set " + update + " where id = :id")
                .execute({{"id", id}});
            m_ds->reopen();
        }
        activate();
        m_grid->fitVisibleRows();
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        int row = -1;
        for (int r = 0; r < m_ds->recordCount(); ++r) {
            if (m_ds->value(r, m_ds->fieldIndex("id")).toInt() == id) row = r;
        }
        const QPoint p = m_grid->visualRect(at(row, column)).center();
        QHelpEvent help(QEvent::ToolTip, p, m_grid->viewport()->mapToGlobal(p));
        QApplication::sendEvent(m_grid->viewport(), &help);
        if (tip.isEmpty()) {
            QTest::qWait(50);
            QVERIFY(!QToolTip::isVisible());
            return;
        }
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(QToolTip::text().contains(tip), qPrintable(QToolTip::text()));
    }
};

QTEST_MAIN(TestDataGrid)
#include "tst_datagrid.moc"
