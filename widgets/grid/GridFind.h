#pragma once

#include <QElapsedTimer>
#include <QString>

#include "db/DataSet.h"

namespace osvika::widgets {

class DataGrid;
class DataSetModel;

// Finding rows by a column's text: typing in a cell that cannot be edited
// moves to the next row whose text starts with what was typed (a pause
// starts a new search); find next and the find dialog (Ctrl+F) look for the
// text anywhere in the cell.
class GridFind {
public:
    GridFind(DataGrid* grid, DataSetModel* model);

    void typed(const QString& text);
    // Backspace: takes the last character off the search; false when there
    // was none.
    bool eraseLast();
    const QString& searchText() const { return m_search; }
    // Searches the column from the row after the current one, wrapping;
    // moves there and returns true when found.
    bool findNext(int column, const QString& text);
    void openDialog();

private:
    int find(int column, const QString& text, db::DataSet::TextMatch match, int from) const;
    static bool foldsAsBytes(const QString& text);

    DataGrid* m_grid;
    DataSetModel* m_model;
    QString m_search;
    QElapsedTimer m_clock;
};

}  // namespace osvika::widgets
