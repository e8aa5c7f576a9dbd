#pragma once

#include "exports/Table.h"

namespace osvika::widgets {

class DataGrid;

// The grid as the export writers take it: its visible columns in display
// order with their titles, every row with its displayed texts (numbers and
// dates typed by their fields), the footer as shown. The table reads the
// grid's data as it is written, so the grid must outlive it.
exports::Table exportTable(const DataGrid& grid);

}  // namespace osvika::widgets
