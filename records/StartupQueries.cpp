/*
 * Reads the unit name, version number and staff list through data sets of MainData, and leaves
 * each set open afterwards.
 */
#include "records/StartupQueries.h"

#include "db/MainData.h"

namespace osvika::records {

QString readUnitName(db::MainData& data) {
    db::DataSet& dw = data.dw();
    // Opens with the statement the set already holds, unlike the two functions below, which set
    // theirs first.
    dw.open();
    dw.first();
    return dw.isEmpty() ? QString() : dw.text(QStringLiteral("dw_1"));
}

qint64 readAnnouncedVersion(db::MainData& data) {
    db::DataSet& sj = data.sj();
    sj.setSql(QStringLiteral("select bb_kvom from sj "));
    sj.open();
    sj.first();
    return sj.isEmpty() ? 0 : sj.intValue(QStringLiteral("bb_kvom"));
}

void openActiveStaff(db::MainData& data) {
    db::DataSet& users = data.cyhm();
    users.setSql(QStringLiteral("select * from yhm where  (gzrynb='y')"));
    users.open();
}

}  // namespace osvika::records
