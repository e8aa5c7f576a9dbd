#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "GridFixture.h"
#include "support/RecordingPresenter.h"

using namespace osvika;
using test::RecordingPresenter;
using widgets::RowsView;

// Sorting by the titles, over a data set on the server (new and posted rows
// go where the order puts them).
class TestGridSort : public QObject, public test::GridFixture {
    Q_OBJECT
public:
    TestGridSort() : GridFixture(QStringLiteral("gridsort")) {}

private slots:
    void initTestCase() { startUp(); }
    void init() { makeGrid(); }
    void cleanup() { dropGrid(); }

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
};

QTEST_MAIN(TestGridSort)
#include "tst_gridsort.moc"
