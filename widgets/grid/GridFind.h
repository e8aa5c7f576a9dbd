#pragma once

#include <QElapsedTimer>
#include <QString>

#include "db/DataSet.h"

namespace osvika::widgets {

class DataGrid;
class DataSetModel;

// Finding rows by a column's text: typing in a cell that cannot be edited
// moves to the next row whose text starts with what was typed (a pause
// starts a new search). While a search goes on, every printable key adds
// to it, also on a row that can be edited; a pause, a click or any other
// key ends it, and typing edits again. Find next and the find dialog
// (Ctrl+F) look for the text anywhere in the cell.
class GridFind {
public:
    GridFind(DataGrid* grid, DataSetModel* model);

    void typed(const QString& text);
    // Backspace: takes the last character off the search; false when there
    // was none.
    bool eraseLast();
    const QString& searchText() const { return m_search; }
    // True while keys keep coming with no pause, click or move between.
    bool searching() const;
    void end();
    // The current cell changed: a move other than the search's own ends it.
    void moved();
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
    bool m_moving = false;
};

}  // namespace osvika::widgets
