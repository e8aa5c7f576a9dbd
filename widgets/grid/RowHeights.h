#pragma once

#include <QFont>
#include <QStringList>
#include <utility>
#include <vector>

class QTableView;

namespace osvika::widgets {

class DataGrid;
class DataSetModel;

// Breaks text into the lines it takes at `width`; stops after maxLines and
// then ends the last line in an ellipsis when text is left over.
QStringList wrapLines(QString text, const QFont& font, int width, int maxLines);

// Heights of the grid's rows where a multi-line column shows more than one
// line. A row is measured once, when it comes into view (or a scroll may
// bring it there), and again after it changed; a large list is never
// measured whole.
class RowHeights {
public:
    RowHeights(DataGrid* grid, DataSetModel* model, QTableView* frozen);

    void setMaxLines(int lines) { m_maxLines = lines; }
    // Every row unmeasured (new rows, other widths).
    void reset();
    void rowInserted(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    // Heights for the rows now in view.
    void fitVisible();
    // Heights for a screen of rows above and below `row`.
    void measureAround(int row);
    // The measured heights, given to the view that shows the same rows.
    void copyTo(QTableView* view) const;

private:
    using Changes = std::vector<std::pair<int, int>>;
    bool hasMultiLineColumn() const;
    int heightFor(int row) const;
    void measure(int first, int step, int height, Changes& changes);
    void apply(const Changes& changes);

    DataGrid* m_grid;
    DataSetModel* m_model;
    QTableView* m_frozen;
    std::vector<bool> m_measured;
    int m_maxLines = 4;
};

}  // namespace osvika::widgets
