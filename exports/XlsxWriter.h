#pragma once

#include "exports/Result.h"

namespace osvika::exports {

struct Table;

// An .xlsx workbook with the cells of writeXls on one sheet.
Result writeXlsx(const Table& table, const QString& path, const Progress& progress = {});

}  // namespace osvika::exports
