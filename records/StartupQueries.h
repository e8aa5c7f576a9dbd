#pragma once

#include <QString>

namespace osvika::db {
class MainData;
}

namespace osvika::records {

// The statements of the client's creation step, before the login.

// The hospital's name (dw_1 of the first row of dw), empty without one.
QString readUnitName(db::MainData& data);
// The newest client version the database announces (bb_kvom of sj), 0 without a row.
qint64 readAnnouncedVersion(db::MainData& data);
// Opens the list of active staff (gzrynb = 'y') that the login checks against.
void openActiveStaff(db::MainData& data);

}  // namespace osvika::records
