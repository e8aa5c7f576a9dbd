#include <QApplication>
#include <QTest>

#include "GridFixture.h"

using namespace osvika;

// Finding rows: the incremental search of a read-only grid and Ctrl+F's
// find, over rows the client holds.
class TestGridFind : public QObject, public test::GridFixture {
    Q_OBJECT
public:
    TestGridFind() = default;

private slots:
    void initTestCase() { startUp(); }
    void init() { makeGrid(); }
    void cleanup() { dropGrid(); }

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

    // The grid is read-only on one row only, as a submitted record makes
    // it: a search that starts there and lands on a row that can be edited
    // goes on with the keys that keep coming, and edits nothing; once it
    // ends (Esc, a click, a pause) a key edits the row found.
    void searchGoesOnOnARowThatCanBeEdited_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("Esc") << "esc";
        QTest::newRow("a click on the cell") << "click";
        QTest::newRow("a pause") << "pause";
    }
    void searchGoesOnOnARowThatCanBeEdited() {
        QFETCH(QString, end);
        // Rows by time: 200202, 300303, 300101, 100404; the last is read-only.
        connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, m_grid,
                [this](const QModelIndex& current) { m_grid->setReadOnly(current.row() == 3); });
        m_grid->setFocus();
        m_grid->setCurrentIndex(at(3, No));
        QVERIFY(m_grid->isReadOnly());
        QTest::keyClicks(m_grid, "3");
        QCOMPARE(m_grid->currentIndex().row(), 1);
        QVERIFY(!m_grid->isReadOnly());
        QTest::keyClicks(m_grid, "001");
        QCOMPARE(m_grid->currentIndex().row(), 2);
        QCOMPARE(m_grid->incrementalSearchText(), QStringLiteral("3001"));
        QVERIFY(!m_ds->isEditing());
        QVERIFY(!openEditor());
        QCOMPARE(cell(1, No), QStringLiteral("300303"));
        QCOMPARE(cell(2, No), QStringLiteral("300101"));
        if (end == "esc") {
            QTest::keyClick(m_grid, Qt::Key_Escape);
        } else if (end == "click") {
            QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {},
                              m_grid->visualRect(at(2, No)).center());
        } else {
            // The search's own pause, waited out on the clock.
            QTest::qWait(1800);
        }
        QTest::keyClicks(m_grid, "9");
        QCOMPARE(m_grid->currentIndex().row(), 2);
        QLineEdit* editor = openEditor();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("9"));
    }
};

QTEST_MAIN(TestGridFind)
#include "tst_gridfind.moc"
