#pragma once

#include <QFont>
#include <QStringList>
#include <vector>

class QTableView;

namespace osvika::widgets {

class DataGrid;
class DataSetModel;

// Breaks text into the lines it takes at `width`; stops after maxLines and
// then ends the last line in an ellipsis when text is left over.
QStringList wrapLines(QString text, const QFont& font, int width, int maxLines);

// The one store of the grid's row heights, which the grid and its frozen
// columns both lay their rows out from: the default height for every row,
// except where a multi-line column shows more than one line. A row is
// measured once, when it comes into view (or a scroll may bring it there),
// and again after it changed; a large list is never measured whole. Two
// bytes a row; nothing here passes over all rows but a reset or an insert.
class RowHeights {
public:
    RowHeights(DataGrid* grid, DataSetModel* model, QTableView* frozen);

    // The row's height: measured, or the default one.
    int height(int row) const {
        const auto at = size_t(row);
        return at < m_heights.size() && m_heights[at] != 0 ? m_heights[at] : defaultHeight();
    }
    int defaultHeight() const;

    void setMaxLines(int lines) { m_maxLines = lines; }
    // Every row unmeasured (new rows, other widths).
    void reset();
    void rowInserted(int row);
    void rowRemoved(int row);
    // The row at `from` is now at `to`, with its height.
    void rowMoved(int from, int to);
    void rowChanged(int row);
    // Heights for the rows now in view.
    void fitVisible();
    // Heights for a screen of rows above and below `row`.
    void measureAround(int row);

private:
    bool hasMultiLineColumn() const;
    int heightFor(int row) const;
    // Whether a row measured now differs from the default height.
    bool measure(int first, int step, int height);
    void heightsChanged();

    DataGrid* m_grid;
    DataSetModel* m_model;
    QTableView* m_frozen;
    std::vector<quint16> m_heights;  // 0: not measured
    int m_maxLines = 4;
};

}  // namespace osvika::widgets
