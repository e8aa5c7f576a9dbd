/*
 * Prints a table model in two phases: measuring against the printer fixes column edges, row
 * heights and page breaks, then painting draws a page from those stored results. beginLayout()
 * measures everything but the rows, continueLayout() assigns rows to pages, and both must have run
 * before a page can be painted; layout() runs them to the end and paint() starts with it.
 * Coordinates are printer pixels from the corner of the paint rectangle, with millimetres
 * converted by mm(). While a page is painted, the table's parts each return the y where the next
 * one starts.
 */
#include "widgets/GridPrinter.h"

#include <QAbstractItemModel>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPainter>
#include <QPrinter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/Error.h"
#include "widgets/PrintPreview.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::widgets {

namespace {

// Sizes as the users' grids print them: text heights in screen pixels of
// 96 per inch, the body at the grid's size before it is fitted to the page.
constexpr double kScreenDpi = 96.0;
constexpr double kHeaderPx = 19.0;
constexpr double kPageFooterPx = 14.0;
constexpr double kBodyPt = 9.0;
constexpr double kLeastBodyPt = 5.0;
constexpr double kGapMm = 3.0;
const QColor kTitleColor(0xf0, 0xf0, 0xf0);

// The size is in points, so the same font takes more pixels on a finer device.
QFont makeFont(const QString& family, double points) {
    QFont f(family);
    f.setPointSizeF(points);
    return f;
}

// A model may answer a colour role with a brush or with a plain colour; the brush branch wants the
// exact type. Other values give an invalid colour, which paintRow() and paintCell() take as none
// given.
QColor colorOf(const QVariant& v) {
    if (v.canConvert<QBrush>() && v.metaType().id() == QMetaType::QBrush)
        return v.value<QBrush>().color();
    if (v.canConvert<QColor>()) return v.value<QColor>();
    return {};
}

// The lines `text` takes at `width` on `device` (every line when `wrap`,
// else the first, cut with an ellipsis when too wide).
QStringList linesOf(QString text, const QFont& font, double width, bool wrap,
                    QPaintDevice* device) {
    // The pair is replaced before the lone carriage return, otherwise "\r\n" would count as two
    // line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    if (text.isEmpty()) return {};
    const QFontMetricsF fm(font, device);
    if (!wrap) {
        // Only the first line is shown, and an ellipsis also marks dropped lines: "ab\ncd" gives
        // "ab…" even when "ab" fits. When elidedText() has already shortened the line, no second
        // ellipsis is added.
        const QString first = text.section(u'\n', 0, 0);
        const QString shown = fm.elidedText(first, Qt::ElideRight, width);
        return {shown.size() < text.size() && shown == first ? first + u'…' : shown};
    }
    QStringList out;
    // QTextLayout breaks at a line separator but not at '\n'. The swap is one character for one,
    // so the layout's positions still index into `text`.
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font, device);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The separator that ended the line is taken out, so that the returned piece holds no
        // break of its own.
        out << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
    }
    layout.endLayout();
    return out;
}

}  // namespace

GridPrinter::GridPrinter(const QAbstractItemModel& model, QList<PrintColumn> columns,
                         QStringList footer)
    : m_model(&model), m_columns(std::move(columns)), m_footer(std::move(footer)) {}

GridPrinter GridPrinter::forGrid(const DataGrid& grid) {
    const QHeaderView* h = grid.horizontalHeader();
    const DataSetModel* model = grid.dataModel();
    QList<PrintColumn> columns;
    QStringList footer;
    QList<int> multiLine;
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        // Title, width and footer text are taken in the same pass, so a hidden column drops out of
        // both lists and footer entry c belongs to printed column c.
        if (h->isSectionHidden(logical)) continue;
        columns.append({logical, grid.columnWidth(logical)});
        footer << grid.footerText(logical);
        // Kept by model column, not by printed position, because rowHeight() and paintRow() look
        // it up that way.
        if (model->columns()[size_t(logical)].multiLine) multiLine << logical;
    }
    // An empty list, unlike a list of empty texts, leaves out the footer row altogether.
    if (grid.footerRows() == 0) footer.clear();
    GridPrinter printer(*model, std::move(columns), std::move(footer));
    printer.setMultiLineColumns(std::move(multiLine));
    if (grid.alternatingRowColors())
        printer.setOddRowColor(grid.palette().color(QPalette::AlternateBase));
    printer.setFooterColor(grid.footerColor());
    return printer;
}

void GridPrinter::setHeaderCentre(const QString& text) {
    m_headerCentre = text;
}

void GridPrinter::setFooterCentre(const QString& text) {
    m_footerCentre = text;
}

void GridPrinter::setFitToContent(bool on) {
    m_fitToContent = on;
    // Cleared metrics have 0 dots per inch and so match no real printer: the next beginLayout()
    // measures again. The setters for colours and centre texts leave them alone, since these
    // change no size.
    m_metrics = {};
}

void GridPrinter::setColoured(bool on) {
    m_coloured = on;
}

void GridPrinter::setTrailer(std::function<void(QPainter&, const QRectF&)> paint, QSizeF sizeMm) {
    m_trailer = std::move(paint);
    m_trailerMm = sizeMm;
    m_metrics = {};
}

void GridPrinter::setMultiLineColumns(QList<int> modelColumns) {
    m_multiLine = std::move(modelColumns);
    m_metrics = {};
}

QString GridPrinter::pageNumberText(int page) const {
    // Until the last step is done pageCount() covers only the pages closed so far, so no total is
    // given.
    if (!m_done) return QStringLiteral("第%1页").arg(page + 1);
    return QStringLiteral("第%1页 共%2页").arg(page + 1).arg(pageCount());
}

QString GridPrinter::cellText(int row, int column) const {
    const QModelIndex i = m_model->index(row, column);
    QString text = m_model->data(i, Qt::DisplayRole).toString();
    // A cell with no text but a checked state prints a tick; unchecked and partly checked cells
    // stay blank.
    if (text.isEmpty()) {
        const QVariant check = m_model->data(i, Qt::CheckStateRole);
        if (check.isValid() && check.toInt() == Qt::Checked) text = QStringLiteral("√");
    }
    return text;
}

void GridPrinter::layoutColumns(QPaintDevice* device) {
    const double pageWidth = m_metrics.page.width();
    std::vector<double> widths;
    if (m_fitToContent) {
        // Widest text of each column at the body size, titles included.
        const QFontMetricsF fm(makeFont(QStringLiteral("宋体"), kBodyPt), device);
        // This reads every row of the model at once, so with fitted columns beginLayout() already
        // takes time in proportion to the row count.
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            const int mc = m_columns[c].modelColumn;
            double w = fm.horizontalAdvance(
                m_model->headerData(mc, Qt::Horizontal, Qt::DisplayRole).toString());
            for (int r = 0; r < m_model->rowCount(); ++r)
                w = std::max(w, fm.horizontalAdvance(cellText(r, mc)));
            if (c < m_footer.size()) w = std::max(w, fm.horizontalAdvance(m_footer[c]));
            // One millimetre of room on each side, then converted to screen pixels so that both
            // branches give the same unit. At 600 dpi a text 600 pixels wide gives (600 + 47.2) /
            // 600 * 96, about 103.6.
            widths.push_back((w + 2 * mm(1)) / m_metrics.dpi * kScreenDpi);
        }
    } else {
        // A column of width 0 counts as 1, so it keeps a sliver of the page.
        for (const PrintColumn& c : m_columns) widths.push_back(std::max(1, c.width));
    }
    double total = 0;
    for (double w : widths) total += w;
    if (total <= 0) total = 1;
    // The table as wide as the page, whichever widths it takes its
    // proportions from; its text shrinks with it, as the grid would look
    // printed that small, but never below a legible size nor above the
    // grid's own.
    const double screenPage = pageWidth / m_metrics.dpi * kScreenDpi;
    // With a page of 720 screen pixels, a table of 1080 gives 0.67 and a 6 pt body; one of 1800
    // gives 3.6 pt, raised to 5; one of 500 would give about 13 pt, held at 9.
    const double shrink = screenPage / total;
    m_bodyFont =
        makeFont(QStringLiteral("宋体"), std::clamp(kBodyPt * shrink, kLeastBodyPt, kBodyPt));
    // One entry more than there are columns: column c runs from m_x[c] to m_x[c + 1], and the last
    // edge is the page width.
    m_x.assign(1, 0.0);
    for (double w : widths) m_x.push_back(m_x.back() + w / total * pageWidth);
}

// Only wrapping columns can make a row higher than one line. The width and linesOf() call match
// those in paintCell(), so the height reserved here is the height the text takes when drawn;
// change both together.
double GridPrinter::rowHeight(int row, const QFontMetricsF& fm, QPaintDevice* device) const {
    int lines = 1;
    for (qsizetype c = 0; c < m_columns.size(); ++c) {
        const int mc = m_columns[c].modelColumn;
        if (!m_multiLine.contains(mc)) continue;
        const QString text = cellText(row, mc);
        const double w = m_x[size_t(c) + 1] - m_x[size_t(c)] - 2 * m_padding;
        // Most cells take one line: laid out only when they may take more.
        if (text.isEmpty() ||
            (!text.contains(u'\n') && !text.contains(u'\r') && fm.horizontalAdvance(text) <= w))
            continue;
        lines = std::max<int>(lines, int(linesOf(text, m_bodyFont, w, true, device).size()));
    }
    return lines * m_lineHeight + 2 * m_padding;
}

double GridPrinter::tableTop() const {
    return m_headerHeight + mm(kGapMm);
}

double GridPrinter::bodyBottom() const {
    return m_metrics.page.height() - m_pageFooterHeight - mm(kGapMm);
}

GridPrinter::Metrics GridPrinter::metricsOf(QPrinter& printer) const {
    // The row count is part of the comparison in beginLayout(), so a model that has grown or
    // shrunk is laid out anew.
    return {printer.pageLayout().paintRectPixels(printer.resolution()).size(),
            double(printer.resolution()), m_model->rowCount()};
}

int GridPrinter::layout(QPrinter& printer) {
    beginLayout(printer);
    while (!continueLayout(std::numeric_limits<int>::max())) {
    }
    return pageCount();
}

void GridPrinter::beginLayout(QPrinter& printer) {
    const Metrics metrics = metricsOf(printer);
    // The same page, resolution and row count keep what has been measured, finished or not, so
    // calling this again loses no progress.
    if (metrics == m_metrics && m_begun) return;
    m_metrics = metrics;
    // Pixels of 96 per inch become points of 72: 19 px is 14.25 pt and 14 px is 10.5 pt.
    m_headerFont = makeFont(QStringLiteral("黑体"), kHeaderPx * 72.0 / kScreenDpi);
    m_pageFooterFont = makeFont(QStringLiteral("黑体"), kPageFooterPx * 72.0 / kScreenDpi);
    // Measured on the printer itself: text takes the room there that it
    // takes on paper.
    QPaintDevice* device = &printer;
    m_headerHeight = QFontMetricsF(m_headerFont, device).height();
    m_pageFooterHeight = QFontMetricsF(m_pageFooterFont, device).height();
    // Needs m_metrics set, and sets the body font and column edges on which the line height, title
    // height and row heights below depend.
    layoutColumns(device);
    m_lineHeight = QFontMetricsF(m_bodyFont, device).lineSpacing();
    m_padding = mm(0.8);

    int titleLines = 1;
    for (qsizetype c = 0; c < m_columns.size(); ++c) {
        const QString title =
            m_model->headerData(m_columns[c].modelColumn, Qt::Horizontal, Qt::DisplayRole)
                .toString();
        const double w = m_x[size_t(c) + 1] - m_x[size_t(c)] - 2 * m_padding;
        titleLines =
            std::max<int>(titleLines, int(linesOf(title, m_bodyFont, w, true, device).size()));
    }
    // All titles share one height, that of the title wrapping onto the most lines.
    m_titleHeight = titleLines * m_lineHeight + 2 * m_padding;
    m_footerRowHeight = m_footer.isEmpty() ? 0 : m_lineHeight + 2 * m_padding;

    m_heights.assign(size_t(m_metrics.rows), 0.0);
    m_pages.clear();
    m_open = Page{};
    // Titles are repeated on each page with rows, so rows start below them; continueLayout() uses
    // the same start for later pages.
    m_y = tableTop() + m_titleHeight;
    m_nextRow = 0;
    m_done = false;
    m_begun = true;
    m_device = device;
}

bool GridPrinter::continueLayout(int rows) {
    if (m_done) return true;
    const int total = m_metrics.rows;
    // Compared by subtraction because layout() passes the largest int, and adding that to
    // m_nextRow would overflow. With 1000 rows and 300 done, a step of 200 ends at 500, a step of
    // 700 or more at 1000.
    const int end = total - m_nextRow <= rows ? total : m_nextRow + rows;
    const QFontMetricsF bodyMetrics(m_bodyFont, m_device);
    const double top = tableTop() + m_titleHeight;
    const double bottom = bodyBottom();
    for (int r = m_nextRow; r < end; ++r) {
        const double h = rowHeight(r, bodyMetrics, m_device);
        m_heights[size_t(r)] = h;
        // A row never splits: it moves whole to the next page (one taller
        // than a page is cut there).
        if (m_y + h > bottom && m_open.endRow > m_open.firstRow) {
            // Reached only when the open page already holds a row. Without that condition a row
            // taller than the page would close an empty page before it.
            m_pages.push_back(m_open);
            m_open = Page{r, r, false, false};
            m_y = top;
        }
        m_y += h;
        m_open.endRow = r + 1;
    }
    m_nextRow = end;
    if (end < total) return false;

    if (!m_footer.isEmpty()) {
        // The footer row moves to a new page only if the open one has rows; that page then has an
        // empty row range and shows titles and footer. In a table without rows the footer stays
        // under the first titles.
        if (m_y + m_footerRowHeight > bottom && m_open.endRow > m_open.firstRow) {
            m_pages.push_back(m_open);
            m_open = Page{total, total, false, false};
            m_y = top;
        }
        m_open.footerRow = true;
        m_y += m_footerRowHeight;
    }
    if (m_trailer) {
        // The gap above the trailer counts too. One that doesn't fit gets a page with neither rows
        // nor footer, which paintPage() recognises and prints without titles.
        const double h = mm(m_trailerMm.height()) + mm(kGapMm);
        if (m_y + h > bottom) {
            m_pages.push_back(m_open);
            m_open = Page{total, total, false, false};
        }
        m_open.trailer = true;
    }
    // The open page is added even when it has no rows, so a finished layout has at least one page;
    // the clamping in paint() relies on that.
    m_pages.push_back(m_open);
    m_done = true;
    return true;
}

void GridPrinter::paint(QPrinter& printer) {
    layout(printer);
    QPainter p;
    if (!p.begin(&printer))
        throw common::Error(QStringLiteral("不能打印到“%1”")
                                .arg(printer.outputFileName().isEmpty()
                                         ? printer.printerName()
                                         : printer.outputFileName()));
    // The printer counts pages from 1 and uses 0 for no limit. Of 5 pages, 2 to 3 becomes indexes
    // 1 to 2, and a start at 9 is pulled back to index 4.
    int first = printer.fromPage() > 0 ? printer.fromPage() - 1 : 0;
    int last = printer.toPage() > 0 ? printer.toPage() - 1 : pageCount() - 1;
    first = std::clamp(first, 0, pageCount() - 1);
    last = std::clamp(last, first, pageCount() - 1);
    for (int i = first; i <= last; ++i) {
        // QPainter::begin() has already opened the first sheet, so a new one is asked for only
        // between pages.
        if (i > first) printer.newPage();
        paintPage(p, i);
    }
}

void GridPrinter::paintPage(QPainter& p, int page) const {
    if (page < 0 || page >= pageCount()) return;
    const Page& pg = m_pages[size_t(page)];
    paintHeaderAndFooter(p, page);
    double y = tableTop();
    // The last condition keeps the titles on the page of an empty table; only a page holding
    // nothing but the trailer goes without them.
    const bool table = pg.endRow > pg.firstRow || pg.footerRow || !pg.trailer;
    if (table) y = paintTitles(p, y);
    for (int r = pg.firstRow; r < pg.endRow; ++r) y = paintRow(p, r, y);
    if (pg.footerRow) y = paintFooterRow(p, y);
    if (pg.trailer && m_trailer) {
        if (table) y += mm(kGapMm);
        // Cut down to the page width and to the height left above the page footer, then centred
        // across the page.
        const QSizeF size(std::min(mm(m_trailerMm.width()), m_metrics.page.width()),
                          std::min(mm(m_trailerMm.height()), bodyBottom() - y));
        const QRectF target(QPointF((m_metrics.page.width() - size.width()) / 2, y), size);
        // Whatever pen, font or transform the callback sets is undone afterwards.
        p.save();
        m_trailer(p, target);
        p.restore();
    }
}

void GridPrinter::paintHeaderAndFooter(QPainter& p, int page) const {
    const double w = m_metrics.page.width();
    p.setPen(Qt::black);
    p.setFont(m_headerFont);
    p.drawText(QRectF(0, 0, w, m_headerHeight), Qt::AlignHCenter | Qt::AlignTop, m_headerCentre);

    // The rule runs through the middle of the gap that bodyBottom() keeps free above the page
    // footer.
    const double lineY = bodyBottom() + mm(kGapMm) / 2;
    QPen pen(Qt::black);
    pen.setWidthF(mm(0.25));
    p.setPen(pen);
    p.drawLine(QPointF(0, lineY), QPointF(w, lineY));
    p.setPen(Qt::black);
    p.setFont(m_pageFooterFont);
    const QRectF band(0, m_metrics.page.height() - m_pageFooterHeight, w, m_pageFooterHeight);
    p.drawText(band, Qt::AlignHCenter | Qt::AlignVCenter, m_footerCentre);
    p.drawText(band, Qt::AlignRight | Qt::AlignVCenter, pageNumberText(page));
}

void GridPrinter::paintCell(QPainter& p, const QRectF& r, const QString& text, Qt::Alignment align,
                            const QColor& background, const QColor& foreground, bool wrap) const {
    // Filled before the frame is drawn, as the fill would otherwise cover the inner half of the
    // lines.
    if (m_coloured && background.isValid()) p.fillRect(r, background);
    QPen grid(Qt::black);
    grid.setWidthF(mm(0.15));
    p.setPen(grid);
    p.drawRect(r);
    if (text.isEmpty()) return;
    p.setPen(m_coloured && foreground.isValid() ? foreground : QColor(Qt::black));
    const QRectF inner = r.adjusted(m_padding, m_padding, -m_padding, -m_padding);
    const QStringList lines = linesOf(text, m_bodyFont, inner.width(), wrap, p.device());
    // Two lines of 20 in an inner height of 60 leave 20, so centred text starts 10 down. Text
    // taller than the cell starts at its top instead of above it.
    const double h = double(lines.size()) * m_lineHeight;
    double y = inner.top();
    if (align & Qt::AlignVCenter) y += std::max(0.0, (inner.height() - h) / 2);
    if (align & Qt::AlignBottom) y += std::max(0.0, inner.height() - h);
    const Qt::Alignment horizontal = align & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        // Each line gets its own strip of m_lineHeight, the same step that rowHeight() counts
        // with.
        p.drawText(QRectF(inner.left(), y, inner.width(), m_lineHeight),
                   int(horizontal | Qt::AlignVCenter), line);
        y += m_lineHeight;
    }
}

double GridPrinter::paintTitles(QPainter& p, double y) const {
    p.setFont(m_bodyFont);
    for (qsizetype c = 0; c < m_columns.size(); ++c) {
        const QRectF r(m_x[size_t(c)], y, m_x[size_t(c) + 1] - m_x[size_t(c)], m_titleHeight);
        const QString title =
            m_model->headerData(m_columns[c].modelColumn, Qt::Horizontal, Qt::DisplayRole)
                .toString();
        paintCell(p, r, title, Qt::AlignCenter, kTitleColor, {}, true);
    }
    return y + m_titleHeight;
}

double GridPrinter::paintRow(QPainter& p, int row, double y) const {
    p.setFont(m_bodyFont);
    // The stored height, not a new measurement, so that the rows fill the page just as the page
    // breaks assumed.
    const double h = m_heights[size_t(row)];
    for (qsizetype c = 0; c < m_columns.size(); ++c) {
        const int mc = m_columns[c].modelColumn;
        const QModelIndex i = m_model->index(row, mc);
        const QRectF r(m_x[size_t(c)], y, m_x[size_t(c) + 1] - m_x[size_t(c)], h);
        QColor background = colorOf(m_model->data(i, Qt::BackgroundRole));
        // Counted by model row from 0, so rows 1, 3 and 5 are tinted, and the alternation carries
        // on across page breaks.
        if (!background.isValid() && row % 2 == 1) background = m_oddRowColor;
        const QVariant a = m_model->data(i, Qt::TextAlignmentRole);
        const Qt::Alignment align =
            a.isValid() ? Qt::Alignment(a.toInt()) : (Qt::AlignLeft | Qt::AlignVCenter);
        paintCell(p, r, cellText(row, mc), align, background,
                  colorOf(m_model->data(i, Qt::ForegroundRole)), m_multiLine.contains(mc));
    }
    return y + h;
}

double GridPrinter::paintFooterRow(QPainter& p, double y) const {
    p.setFont(m_bodyFont);
    for (qsizetype c = 0; c < m_columns.size(); ++c) {
        const QRectF r(m_x[size_t(c)], y, m_x[size_t(c) + 1] - m_x[size_t(c)], m_footerRowHeight);
        // A footer list shorter than the columns leaves framed, empty cells at the end.
        const QString text = c < m_footer.size() ? m_footer[c] : QString();
        paintCell(p, r, text, Qt::AlignCenter, m_footerColor, {}, false);
    }
    return y + m_footerRowHeight;
}

void GridPrinter::preview(QWidget* parent) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    // A table wider than a portrait page at screen size goes across the page.
    double width = 0;
    for (const PrintColumn& c : m_columns) width += c.width;
    // A4 less the margins is 190 mm, about 718 screen pixels; with the 10 percent allowance the
    // page turns above roughly 790. Fitted columns ignore the screen widths, so they stay on
    // portrait.
    const double portrait = printer.pageLayout().paintRect(QPageLayout::Inch).width() * kScreenDpi;
    if (!m_fitToContent && width > portrait * 1.1)
        printer.setPageOrientation(QPageLayout::Landscape);
    PrintPreview dialog(*this, printer, parent);
    // Blocks until the dialog closes, which keeps the local printer and this object alive while
    // the dialog uses them.
    dialog.exec();
}

}  // namespace osvika::widgets
