/*
 * Measures how tall rows must be for their wrapped texts and keeps the results. wrapLines() breaks
 * a text, heightFor() takes the tallest multi-line column of a row, and measure() stores that in
 * m_heights, where 0 stands for not measured. fitVisible() and measureAround() choose the rows and
 * have both views redrawn when a height other than the default turned up. The insert, remove and
 * move calls keep each entry with its row, so they must follow the model's changes in order; when
 * the counts differ, the next measuring starts from an empty store.
 */
#include "widgets/grid/RowHeights.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTextLayout>
#include <algorithm>

#include "db/DataSet.h"
#include "widgets/grid/DataGrid.h"
#include "widgets/grid/GridMetrics.h"

namespace osvika::widgets {

QStringList wrapLines(QString text, const QFont& font, int width, int maxLines) {
    QStringList out;
    // The pair "\r\n" goes first, or it would count as two breaks: "a\r\nb" gives two lines, not
    // three. QTextLayout breaks at the line separator within one string.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(u'\r', u'\n')
        .replace(u'\n', QChar::LineSeparator);
    if (text.isEmpty() || width <= 0) return out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last line allowed is built from the remaining text up to its next break, not from
        // the layout's line, so that it can fill the width before the ellipsis. A maxLines of 0
        // never matches here and sets no limit.
        if (out.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            const QFontMetrics fm(font);
            QString first = rest.section(QChar::LineSeparator, 0, 0);
            const bool more = first.size() < rest.size() || fm.horizontalAdvance(first) > width;
            if (more) {
                // The last shown line always ends in the ellipsis, so a cell
                // never hides that more text follows: cut it to make room.
                QString cut = fm.elidedText(first, Qt::ElideRight, width);
                // elidedText adds an ellipsis only when it cut something. A short line with more
                // lines after it comes back whole, so the ellipsis is taken off if there and added
                // below in both cases.
                if (cut.endsWith(u'…')) cut.chop(1);
                while (!cut.isEmpty() && fm.horizontalAdvance(cut + u'…') > width)
                    cut.chop(cut.size() > 1 && cut.back().isLowSurrogate() ? 2 : 1);
                first = cut + u'…';
            }
            out << first;
            break;
        }
        // The layout counts the separator as part of the line it ends.
        out << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
    }
    layout.endLayout();
    return out;
}

RowHeights::RowHeights(DataGrid* grid, DataSetModel* model, QTableView* frozen)
    : m_grid(grid), m_model(model), m_frozen(frozen) {}

int RowHeights::defaultHeight() const {
    return m_grid->verticalHeader()->defaultSectionSize();
}

void RowHeights::reset() {
    m_heights.assign(size_t(m_model->rowCount()), 0);
}

void RowHeights::rowInserted(int row) {
    // A row beyond the end of the store is not entered; the size check before the next measuring
    // then resets the store.
    if (m_heights.size() >= size_t(row)) m_heights.insert(m_heights.begin() + row, 0);
}

void RowHeights::rowRemoved(int row) {
    if (size_t(row) < m_heights.size()) m_heights.erase(m_heights.begin() + row);
}

void RowHeights::rowMoved(int from, int to) {
    if (from == to || from < 0 || to < 0 || size_t(std::max(from, to)) >= m_heights.size()) return;
    const auto b = m_heights.begin();
    // Heights 10 20 30 40 with a move from 1 to 3 become 10 30 40 20; the rows between shift by
    // one and stay measured.
    if (from < to)
        std::rotate(b + from, b + from + 1, b + to + 1);
    else
        std::rotate(b + to, b + from, b + from + 1);
}

void RowHeights::rowChanged(int row) {
    if (size_t(row) < m_heights.size()) m_heights[size_t(row)] = 0;
}

int RowHeights::heightFor(int row) const {
    int height = defaultHeight();
    const QFont font = m_grid->font();
    const QFontMetrics fm(font);
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const GridColumn& col = m_model->column(c);
        if (!col.multiLine || m_grid->isColumnHidden(c)) continue;
        if (m_model->fieldOf(c) < 0 || m_model->dataSet()->isNull(row, m_model->fieldOf(c)))
            continue;
        const QString text = m_model->displayText(row, c);
        if (text.isEmpty()) continue;
        const int lines =
            int(wrapLines(text, font, m_grid->columnWidth(c) - 2 * kTextMargin, m_maxLines).size());
        // Three lines at a spacing of 16 need 3 * 16 + 4 = 52 pixels. A row never gets less than
        // the default height.
        height = std::max(height, lines * fm.lineSpacing() + 4);
    }
    return height;
}

bool RowHeights::hasMultiLineColumn() const {
    for (int c = 0; c < m_model->columnCount(); ++c) {
        if (m_model->column(c).multiLine && !m_grid->isColumnHidden(c)) return true;
    }
    return false;
}

// Measures rows from `first` on in the direction `step` until they fill
// `height` pixels; rows already measured only count.
bool RowHeights::measure(int first, int step, int height) {
    // m_heights must have an entry for each row of the model by now; both callers reset it when
    // the sizes differ.
    bool changed = false;
    const int rows = m_model->rowCount();
    for (int r = first, y = 0; r >= 0 && r < rows && y < height; r += step) {
        quint16& stored = m_heights[size_t(r)];
        if (stored == 0) {
            // The lower bound keeps a measured row from reading as unmeasured, the upper one fits
            // the two stored bytes.
            const int fitted = std::clamp(heightFor(r), 1, 0xFFFF);
            // An unmeasured row is already laid out at the default height, so measuring exactly
            // that changes nothing on screen.
            changed = changed || fitted != defaultHeight();
            stored = quint16(fitted);
        }
        y += stored;
    }
    return changed;
}

void RowHeights::heightsChanged() {
    // The views lay their rows out from here: they only need drawing again,
    // and the grid a new scroll range when the last rows changed.
    m_grid->updateGeometries();
    m_grid->viewport()->update();
    m_frozen->viewport()->update();
    if (m_grid->verticalHeader()->isVisible()) m_grid->verticalHeader()->viewport()->update();
}

void RowHeights::fitVisible() {
    const int rows = m_model->rowCount();
    if (rows == 0 || !hasMultiLineColumn()) return;
    if (m_heights.size() != size_t(rows)) reset();
    const int first = std::max(0, m_grid->rowAt(0));
    // The part of the first row above the viewport is added to the height to fill: a row starting
    // at -20 in a viewport of 300 makes it 320.
    if (measure(first, 1,
                m_grid->viewport()->height() - std::min(0, m_grid->rowViewportPosition(first))))
        heightsChanged();
}

// The rows a scroll to `row` can bring into view, a screen above and below
// it, get their heights before the scroll is worked out.
void RowHeights::measureAround(int row) {
    const int rows = m_model->rowCount();
    if (rows == 0 || row < 0 || row >= rows || !hasMultiLineColumn()) return;
    if (m_heights.size() != size_t(rows)) reset();
    // Kept in a variable and tested last below, because || would otherwise skip measuring
    // downwards.
    const bool above = measure(row, -1, m_grid->viewport()->height());
    if (measure(row, 1, m_grid->viewport()->height()) || above) heightsChanged();
}

}  // namespace osvika::widgets
