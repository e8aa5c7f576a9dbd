#pragma once

#include <QColor>
#include <QHash>
#include <QWidget>

class QTableView;

namespace osvika::widgets {

class DataGrid;
class DataSetModel;

// Footer rows under the grid, drawn cell by cell under the grid's columns
// (the frozen ones under the frozen part): a fixed text, the row count or
// the sum of a column.
class GridFooter : public QWidget {
public:
    GridFooter(DataGrid* grid, QTableView* frozen, DataSetModel* model);

    void setColor(const QColor& c);
    const QColor& color() const { return m_color; }
    int rowHeight() const;
    // The text the footer cell of the column shows.
    QString text(int column) const;
    // The rows changed: sums are worked out again when next shown.
    void rowsChanged();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DataGrid* m_grid;
    QTableView* m_frozen;
    DataSetModel* m_model;
    QColor m_color;
    mutable QHash<int, QString> m_sums;  // by column
};

}  // namespace osvika::widgets
