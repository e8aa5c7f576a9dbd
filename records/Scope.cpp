/*
 * Builds the condition that ties rows to one department and one item, and fills its two parameters
 * from the run's state.
 */
#include "records/Scope.h"

#include "db/AppState.h"
#include "db/DataSet.h"

namespace osvika::records {

QString deptAndItem() {
    return db::sameText(QStringLiteral("ksmpy"), QStringLiteral("ksmpy")) +
           QStringLiteral(" and ") + db::sameText(QStringLiteral("ksmid"), QStringLiteral("ksmid"));
}

void bindDeptAndItem(db::Params& params, const db::AppState& state) {
    params.insert(QStringLiteral("ksmpy"), state.deptCode);
    params.insert(QStringLiteral("ksmid"), state.itemId);
}

void openDictionary(db::DataSet& ds, const QString& table, const db::AppState& state) {
    ds.close();
    // The table name becomes part of the statement's text, because an SQL parameter can only stand
    // for a value.
    ds.setSql(QStringLiteral("select * from %1 where %2").arg(table, deptAndItem()));
    ds.setParam(QStringLiteral("ksmpy"), state.deptCode);
    ds.setParam(QStringLiteral("ksmid"), state.itemId);
    ds.open();
}

}  // namespace osvika::records
