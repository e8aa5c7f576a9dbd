#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "GridFixture.h"

using namespace osvika;
using widgets::GridColumn;
using widgets::RowsView;

// The frozen columns beside the scrolling ones, over rows the client holds.
class TestGridFrozen : public QObject, public test::GridFixture {
    Q_OBJECT
public:
    TestGridFrozen() = default;

private slots:
    void initTestCase() { startUp(); }
    void init() { makeGrid(); }
    void cleanup() { dropGrid(); }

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
};

QTEST_MAIN(TestGridFrozen)
#include "tst_gridfrozen.moc"
