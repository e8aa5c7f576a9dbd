#pragma once

#include <QColor>
#include <memory>
#include <vector>

#include "widgets/grid/DataSetModel.h"
#include "widgets/grid/GridColumn.h"
#include "widgets/grid/RowsView.h"

namespace osvika::db {
class DataSet;
}

namespace osvika::widgets {

class FrozenColumns;
class GridDelegate;
class GridFind;
class GridFooter;
class RowHeights;

// The data grid over a data set, as every window of the program uses it: the
// view's current row is the data set's current row; typing edits the row,
// moving to another row posts it, Esc cancels it; the grid never creates a
// row itself (Insert and moving below the last row go through the data
// set's insert guard, and a read-only grid starts neither an insert nor an
// edit). The current row is always shown whole.
class DataGrid : public RowsView {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;
    using QTableView::edit;

    void setDataSet(db::DataSet* ds);
    db::DataSet* dataSet() const { return m_model->dataSet(); }
    void setColumns(std::vector<GridColumn> columns);
    GridColumn& gridColumn(int column) { return m_model->column(column); }
    void setPickList(int column, const QStringList& items);
    void setColumnVisible(int column, bool visible);
    DataSetModel* dataModel() const { return m_model; }

    void setReadOnly(bool on);
    bool isReadOnly() const { return m_model->isReadOnly(); }
    // Writes an open cell editor's text into the row. False when the row
    // refuses the value: the error is shown and the editor stays open with
    // what was typed. True when no editor is open.
    bool commitEditor();
    // The columns in the first `count` places stay in place when the grid
    // scrolls sideways; a column moved there is frozen with them.
    void setFrozenColumns(int count);
    int frozenColumns() const { return m_frozenCount; }
    bool isFrozenColumn(int logical) const;
    // The first (or last) column shown, in display order; -1 when none.
    int edgeColumn(bool last) const;
    void setFooterRows(int rows);
    int footerRows() const { return m_footerRows; }
    // The grid with its footer rows under it: what a window lays out.
    QWidget* container();
    void setFooterColor(const QColor& c);
    QColor footerColor() const;
    void setTitleVisible(bool on);
    // The title as its column shows it at the column's width: a title that
    // does not fit ends in an ellipsis, before its sort marker.
    QString shownTitle(int column) const;
    // A narrow column in front of the rows marking the current one.
    void setRowIndicator(bool on);
    void setAlwaysShowEditor(bool on);
    // Background of odd rows while no row colour rule is bound.
    void setOddRowColor(const QColor& c);
    void setRowColorRule(DataSetModel::ColorRule rule);
    void setColumnColorRule(int column, DataSetModel::ColorRule rule);
    // Longest text of a multi-line cell, in lines, before it is cut.
    void setMaxTextLines(int lines);

    // Sorting by title click: the grid columns in order, descending or not.
    void sortByColumns(const std::vector<std::pair<int, bool>>& keys);
    const std::vector<std::pair<int, bool>>& sortColumns() const { return m_sort; }

    // The text a footer cell shows.
    QString footerText(int column) const;
    // Searches the column from the row after the current one, wrapping;
    // moves there and returns true when found.
    bool findNext(int column, const QString& text);
    const QString& incrementalSearchText() const;

    // Row heights for the rows now in view (measured once per row).
    void fitVisibleRows();

    // Brings the cell into view, its row whole.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // Where a cell button is drawn; empty when the cell has none.
    QRect cellButtonRect(const QModelIndex& index) const;
    // The same for the cell drawn at `cell`: narrower than usual where that
    // keeps the cell's short text whole beside it.
    QRect cellButtonRect(const QModelIndex& index, const QRect& cell) const;

signals:
    void keyReleased(int key, Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void measureRowsNear(int row) override;

private:
    friend class FrozenColumns;
    friend class RowHeights;
    // A left click at `at` on the cell button of `index` (drawn at `cell`)
    // runs it; false when the click is elsewhere.
    bool pressCellButton(const QModelIndex& index, const QRect& cell, const QPoint& at);
    bool refusesChanges() const;
    void closeOpenEditor();
    void syncFrozenColumns();
    void scrollToCell(const QModelIndex& index, ScrollHint hint);
    bool rowFullyVisible(int row) const;
    void titleClicked(int section);
    // Rows of an open still arriving are read to their end first, under the
    // busy cursor: a sort, an edit or a search waits for the whole list.
    void waitForRows();
    void showStreaming();
    void syncFromDataSet();
    void distributeWidths();
    void updateFrozenGeometry();
    void refreshTitleLines();
    int frozenWidth() const;
    std::vector<int> scrollingColumns() const;
    void updateColumnRange(int value);
    void alignColumns();
    int columnValueFor(int column, int value) const;
    void footerChanged();

    DataSetModel* m_model;
    GridDelegate* m_delegate = nullptr;
    FrozenColumns* m_frozen = nullptr;
    GridFooter* m_footer = nullptr;
    std::unique_ptr<RowHeights> m_rows;
    std::unique_ptr<GridFind> m_find;
    QWidget* m_container = nullptr;
    int m_frozenCount = 0;
    int m_footerRows = 0;
    bool m_syncing = false;
    bool m_alwaysEditor = false;
    std::vector<std::pair<int, bool>> m_sort;
    Qt::KeyboardModifiers m_titleModifiers;
};

}  // namespace osvika::widgets
