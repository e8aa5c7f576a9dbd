#pragma once

#include <QTableView>

namespace osvika::widgets {

class DataGrid;
class DataSetModel;

// The leading columns drawn over the grid's left edge, sharing its model,
// selection and row heights, with a delegate of its own. It takes no focus:
// the grid keeps the keyboard. Its rows follow the grid's to the pixel; its
// titles follow the grid's order and widths, and a title resized or moved
// here moves the grid's too.
class FrozenColumns : public QTableView {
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
    // Follows the grid's vertical position, with a scroll range brought up
    // to date for row heights that just changed.
    void followRows(int value);
    // Its title height follows the grid's.
    void relayout() { updateGeometries(); }
    // Rows at the very same pixel offset as the grid's.
    void followOffset();

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* e) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    DataGrid* m_grid;
    DataSetModel* m_model;
    bool m_syncing = false;
};

}  // namespace osvika::widgets
