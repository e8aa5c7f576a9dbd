#include <QApplication>
#include <QHeaderView>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include "GridFixture.h"

using namespace osvika;
using widgets::RowsView;

// Row heights, the footer and scrolling through rows of different heights,
// over rows the client holds.
class TestGridRows : public QObject, public test::GridFixture {
    Q_OBJECT
public:
    TestGridRows() = default;

private slots:
    void initTestCase() { startUp(); }
    void init() { makeGrid(); }
    void cleanup() { dropGrid(); }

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
            reopen();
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
        changeRecord(4, "sm", "a\nb\nc\nd");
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
};

QTEST_MAIN(TestGridRows)
#include "tst_gridrows.moc"
