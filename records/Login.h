#pragma once

#include <QString>

namespace osvika::db {
class MainData;
}

namespace osvika::records {

enum class LoginCheck {
    Accepted,      // the user's name, rights and department are in AppState
    Refused,       // no active user with the code, or another password
    NoDepartment,  // the user's department is empty
};

// Checks a login against the active-staff user list (cyhm, open): the first
// row with the code decides, its password compared as stored with the
// typed one trimmed. On Accepted the user's row is current and AppState has
// the user's name, rights, department code and name.
LoginCheck checkLogin(db::MainData& data, const QString& code, const QString& password);

}  // namespace osvika::records
