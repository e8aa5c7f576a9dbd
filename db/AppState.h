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

    // Set to Patient ("xm") when the patient picker is first opened, and
    // never cleared: it then stays Patient for the rest of the run. The
    // picker copies a bed into the record only while it is Patient, which
    // keeps a picker shown by another route from writing.
    enum class PickerMode { None, Patient };
    PickerMode pickerMode = PickerMode::None;

    static inline const QString kAdministrator = QStringLiteral("gly");
    bool isAdministrator() const { return userRights == kAdministrator; }
};

}  // namespace osvika::db
