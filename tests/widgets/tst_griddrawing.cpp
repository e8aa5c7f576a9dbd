#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include "GridFixture.h"

using namespace osvika;
using widgets::GridColumn;
using widgets::RowsView;

// What the grid draws: titles too wide for their columns, cell buttons, the
// current row's colours, line breaks, pick-list drop-downs and tool tips,
// over rows the client holds.
class TestGridDrawing : public QObject, public test::GridFixture {
    Q_OBJECT
public:
    TestGridDrawing() = default;

private slots:
    void initTestCase() { startUp(); }
    void init() { makeGrid(); }
    void cleanup() { dropGrid(); }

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
    // a text that would not fit even so gets all but that least (and is
    // cut as little as may be), not a full button over it.
    void cellButtonLeavesShortTextWhole_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("spare");  // column width beyond text + 2 margins of 3 + full button
        QTest::addColumn<bool>("narrowed");
        QTest::newRow("room for both") << int(Sex) << 0 << false;
        QTest::newRow("a little short") << int(Sex) << -4 << true;
        QTest::newRow("far too narrow") << int(No) << -16 << true;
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
            // The text beside it whole, or else the button at its least.
            QVERIFY2(b.left() - c.left() >= text + 2 || b.width() == 11,
                     qPrintable(QString::number(b.width())));
        }
        // Not the current row: no button, the cell's text has it all.
        QVERIFY(m_grid->cellButtonRect(at(1, column)).isEmpty());
    }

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
            changeRecord(3, "sm", remark);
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
        QTest::addColumn<QString>("field");  // empty: the record as it is
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("tip");  // empty: no tool tip
        QTest::newRow("number cut") << 1 << int(No) << "hzzyh"
                                    << "12345678901234567890"
                                    << "12345678901234567890";
        QTest::newRow("name that fits") << 1 << int(Name) << ""
                                        << ""
                                        << "";
        QTest::newRow("remark of three lines") << 3 << int(Remark) << ""
                                               << ""
                                               << "";
        QTest::newRow("remark beyond its lines") << 3 << int(Remark) << "sm"
                                                 << "one\ntwo\nthree\nfour\nfive\nsix"
                                                 << "six";
    }

    void cutTextShowsAsToolTip() {
        QFETCH(int, id);
        QFETCH(int, column);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, tip);
        if (!field.isEmpty()) changeRecord(id, field, value);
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

QTEST_MAIN(TestGridDrawing)
#include "tst_griddrawing.moc"
