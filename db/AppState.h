#pragma once

#include <QString>

#include "db/Query.h"

namespace osvika::db {

// The shared state of one run of the main client, held by the main window.
struct AppState {
    QString userName;
    QString userRights;  // "gly" marks an administrator
    QString deptCode;
    QString deptName;
    QString unitName;
    QString itemId;
    QString itemName;
    Query listQuery;            // the record list's remembered statement
    bool recordLocked = false;  // the record a sub-window opens for is submitted
    QString printMode;          // "dy" print, "dc" export
    QString pickerMode;         // "xm" while the patient picker is open

    static inline const QString kAdministrator = QStringLiteral("gly");
    bool isAdministrator() const { return userRights == kAdministrator; }
};

}  // namespace osvika::db
