#pragma once

#include <QString>

#include "db/Query.h"

namespace osvika::db {
class DataSet;
struct AppState;
}  // namespace osvika::db

namespace osvika::records {

// The condition that scopes a list or dictionary to the run's department
// (:ksmpy) and pathology item (:ksmid), compared byte for byte.
QString deptAndItem();
// The run's department and item bound as :ksmpy and :ksmid.
void bindDeptAndItem(db::Params& params, const db::AppState& state);
// `ds` opened again on the rows of `table` of the run's department and item.
void openDictionary(db::DataSet& ds, const QString& table, const db::AppState& state);

}  // namespace osvika::records
