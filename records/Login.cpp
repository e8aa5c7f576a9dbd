/*
 * Scans the open user list by row index, leaving the current row alone until code and password
 * match, then copies that row into the shared AppState.
 */
#include "records/Login.h"

#include "db/AppState.h"
#include "db/DataSet.h"
#include "db/MainData.h"

namespace osvika::records {

LoginCheck checkLogin(db::MainData& data, const QString& code, const QString& password) {
    db::DataSet& users = data.cyhm();
    const int codeCol = users.requireField(QStringLiteral("xmpy"));
    const int passCol = users.requireField(QStringLiteral("mm"));
    for (int r = 0; r < users.recordCount(); ++r) {
        if (users.value(r, codeCol).toString() != code) continue;
        if (password.trimmed() != users.value(r, passCol).toString()) return LoginCheck::Refused;
        // text() reads the current row, so the move comes first; on NoDepartment the row stays
        // current while AppState keeps its old values.
        users.moveTo(r);
        if (users.text(QStringLiteral("ksmpy_1")).isEmpty()) return LoginCheck::NoDepartment;
        db::AppState& s = data.state();
        s.userName = users.text(QStringLiteral("xm"));
        s.userRights = users.text(QStringLiteral("qx"));
        s.deptCode = users.text(QStringLiteral("ksmpy_1"));
        s.deptName = users.text(QStringLiteral("ksm_1"));
        return LoginCheck::Accepted;
    }
    // An empty list or an unknown code gives the same answer as a wrong password.
    return LoginCheck::Refused;
}

}  // namespace osvika::records
