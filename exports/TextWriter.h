#pragma once

#include "exports/Result.h"

namespace osvika::exports {

struct Table;

// Titles, rows, footer; tab between cells, CR LF between lines, none after
// the last; GBK, no byte-order mark. A tab or line break inside a cell
// becomes a blank.
Result writeText(const Table& table, const QString& path, const Progress& progress = {});

}  // namespace osvika::exports
