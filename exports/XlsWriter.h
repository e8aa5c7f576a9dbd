#pragma once

#include "exports/Result.h"

namespace osvika::exports {

struct Table;

// A legacy .xls workbook (BIFF8 in an OLE2 file): title row, data rows,
// footer row; a sheet that is full continues on the next one with the
// title row repeated. A number shows with as many decimals as its text, a
// date in its column's format (its value keeps the whole time).
Result writeXls(const Table& table, const QString& path, const Progress& progress = {});

}  // namespace osvika::exports
