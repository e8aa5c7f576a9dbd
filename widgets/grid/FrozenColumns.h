#pragma once

#include "widgets/grid/RowsView.h"

namespace osvika::widgets {

class DataGrid;
class DataSetModel;

// The leading columns drawn over the grid's left edge, sharing its model,
// selection, row heights and top row, with a delegate of its own. It takes no focus:
// the grid keeps the keyboard. Its rows follow the grid's to the pixel; its
// titles follow the grid's order and widths, and a title resized or moved
// here moves the grid's too.
class FrozenColumns : public RowsView {
public:
    FrozenColumns(DataGrid* grid, DataSetModel* model);

    bool editFrom(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
        return QTableView::edit(index, trigger, event);
    }
    // Shows the columns in the grid's first places, in the grid's order
    // and widths.
    void syncColumns();
    // Lies over the grid's left edge, titles included, `width` wide.
    void place(int width);
    // Its title height follows the grid's.
    void relayout() { updateGeometries(); }
    // The grid brings rows into view; this view shows the grid's top row.
    void scrollTo(const QModelIndex&, ScrollHint) override {}
    // Draws again after the grid scrolled, an open editor moving along.
    void followRows();

protected:
    // Focus handed on from here (an editor of this view hidden while it had
    // the focus) goes back to the grid; it never moves the current cell.
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    DataGrid* m_grid;
    DataSetModel* m_model;
    bool m_syncing = false;
};

}  // namespace osvika::widgets
