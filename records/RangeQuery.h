#pragma once

#include <QDate>
#include <QString>

#include "db/Query.h"

namespace osvika::db {
struct AppState;
}

namespace osvika::records {

// The submitted, not discarded records of the department and item of the
// run whose time lies from `from` 00:00 up to `to` 00:00, both included.
db::Query rangeQuery(const db::AppState& state, const QDate& from, const QDate& to);

// Texts of a range's print and export: the page header, the page footer
// and the proposed file name.
QString rangePrintTitle(const db::AppState& state, const QDate& from, const QDate& to);
QString rangePrintFooter(const db::AppState& state);
QString rangeFileName(const db::AppState& state, const QDate& from, const QDate& to);

// `name` with "." and `extension` appended unless it ends in "." and the
// extension already (in any case); a three-letter extension needs no dot.
QString withExtension(const QString& name, const QString& extension);

}  // namespace osvika::records
