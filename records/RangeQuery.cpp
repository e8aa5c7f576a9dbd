/*
 * Turns two dates and the run's AppState into the statement and the texts for one range of
 * records; nothing is executed here, the caller opens the query.
 */
#include "records/RangeQuery.h"

#include "common/Formats.h"
#include "db/AppState.h"
#include "db/MainData.h"
#include "records/Scope.h"

namespace osvika::records {

db::Query rangeQuery(const db::AppState& state, const QDate& from, const QDate& to) {
    db::Query q{QStringLiteral("select * from djmnl where ") + deptAndItem() +
                    QStringLiteral(" and sssj >= :d1 and sssj <= :d2 and sfsc = false and "
                                   "sftj = true"),
                {}};
    // Fills the placeholders that deptAndItem() put into the text, so the two calls go together.
    bindDeptAndItem(q.params, state);
    q.params.insert(QStringLiteral("d1"), QDateTime(from, QTime(0, 0)));
    // The bound is the start of the last day: with `to` 3 March, a record of 2 March 15:00 matches
    // and one of 3 March 08:00 does not.
    q.params.insert(QStringLiteral("d2"), QDateTime(to, QTime(0, 0)));
    return q;
}

QString rangePrintTitle(const db::AppState& state, const QDate& from, const QDate& to) {
    return common::dateText(from) + u'～' + common::dateText(to) + state.deptName + state.itemName +
           QStringLiteral("登记单");
}

QString rangePrintFooter(const db::AppState& state) {
    return state.unitName + state.deptName;
}

QString rangeFileName(const db::AppState& state, const QDate& from, const QDate& to) {
    return common::dateText(from) + u'~' + common::dateText(to) + state.deptName + state.itemName +
           QStringLiteral("记录");
}

QString withExtension(const QString& name, const QString& extension) {
    if (name.endsWith(u'.' + extension, Qt::CaseInsensitive)) return name;
    // The three-letter types also take a name that ends in them without the dot.
    if (extension.size() == 3 && name.endsWith(extension, Qt::CaseInsensitive)) return name;
    // "list.xls" with "xlsx" gets here and becomes "list.xls.xlsx", while "listXLS" with "xls" was
    // returned unchanged above.
    return name + u'.' + extension;
}

}  // namespace osvika::records
