#include "widgets/grid/RowHeights.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTextLayout>

#include "db/DataSet.h"
#include "widgets/grid/DataGrid.h"
#include "widgets/grid/GridMetrics.h"

namespace osvika::widgets {

QStringList wrapLines(QString text, const QFont& font, int width, int maxLines) {
    QStringList out;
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
        if (out.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            const QFontMetrics fm(font);
            QString first = rest.section(QChar::LineSeparator, 0, 0);
            const bool more = first.size() < rest.size() || fm.horizontalAdvance(first) > width;
            if (more) {
                // The last shown line always ends in the ellipsis, so a cell
                // never hides that more text follows: cut it to make room.
                QString cut = fm.elidedText(first, Qt::ElideRight, width);
                if (cut.endsWith(u'…')) cut.chop(1);
                while (!cut.isEmpty() && fm.horizontalAdvance(cut + u'…') > width)
                    cut.chop(cut.size() > 1 && cut.back().isLowSurrogate() ? 2 : 1);
                first = cut + u'…';
            }
            out << first;
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
    }
    layout.endLayout();
    return out;
}

RowHeights::RowHeights(DataGrid* grid, DataSetModel* model, QTableView* frozen)
    : m_grid(grid), m_model(model), m_frozen(frozen) {}

void RowHeights::reset() {
    m_measured.assign(size_t(m_model->rowCount()), false);
}

void RowHeights::rowInserted(int row) {
    if (m_measured.size() >= size_t(row)) m_measured.insert(m_measured.begin() + row, false);
}

void RowHeights::rowRemoved(int row) {
    if (size_t(row) < m_measured.size()) m_measured.erase(m_measured.begin() + row);
}

void RowHeights::rowChanged(int row) {
    if (size_t(row) < m_measured.size()) m_measured[size_t(row)] = false;
}

void RowHeights::copyTo(QTableView* view) const {
    for (int r = 0; r < m_model->rowCount() && r < int(m_measured.size()); ++r) {
        if (m_measured[size_t(r)]) view->setRowHeight(r, m_grid->rowHeight(r));
    }
}

int RowHeights::heightFor(int row) const {
    const int base = m_grid->verticalHeader()->defaultSectionSize();
    int height = base;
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
void RowHeights::measure(int first, int step, int height, Changes& changes) {
    const int rows = m_model->rowCount();
    for (int r = first, y = 0; r >= 0 && r < rows && y < height; r += step) {
        int h = m_grid->rowHeight(r);
        if (!m_measured[size_t(r)]) {
            m_measured[size_t(r)] = true;
            const int fitted = heightFor(r);
            if (fitted != h) changes.emplace_back(r, fitted);
            h = fitted;
        }
        y += h;
    }
}

void RowHeights::apply(const Changes& changes) {
    if (changes.empty()) return;
    // With updates off a header takes a new height without working out
    // where the row lies, which would cost a pass over every row.
    QHeaderView* headers[2] = {m_grid->verticalHeader(), m_frozen->verticalHeader()};
    bool enabled[2];
    for (int i = 0; i < 2; ++i) {
        enabled[i] = headers[i]->updatesEnabled();
        headers[i]->setUpdatesEnabled(false);
    }
    for (const auto& [r, h] : changes) m_grid->setRowHeight(r, h);
    for (int i = 0; i < 2; ++i) headers[i]->setUpdatesEnabled(enabled[i]);
    m_grid->updateGeometries();
    m_grid->viewport()->update();
    m_frozen->viewport()->update();
}

void RowHeights::fitVisible() {
    const int rows = m_model->rowCount();
    if (rows == 0 || !hasMultiLineColumn()) return;
    if (m_measured.size() != size_t(rows)) reset();
    // Heights are worked out first and set afterwards: every change makes
    // the header recount its positions, which costs as much as it has rows.
    const int first = std::max(0, m_grid->rowAt(0));
    Changes changes;
    measure(first, 1,
            m_grid->viewport()->height() - std::min(0, m_grid->rowViewportPosition(first)),
            changes);
    apply(changes);
}

// The rows a scroll to `row` can bring into view, a screen above and below
// it, get their heights before the scroll is worked out.
void RowHeights::measureAround(int row) {
    const int rows = m_model->rowCount();
    if (rows == 0 || row < 0 || row >= rows || !hasMultiLineColumn()) return;
    if (m_measured.size() != size_t(rows)) reset();
    Changes changes;
    measure(row, -1, m_grid->viewport()->height(), changes);
    measure(row, 1, m_grid->viewport()->height(), changes);
    apply(changes);
}

}  // namespace osvika::widgets
