#pragma once

#include <QString>

namespace osvika::common {

// The folder that holds the running program: use.ini, yh.ini and the
// database option file live there. Tests may point it elsewhere.
QString programDir();
void setProgramDirForTesting(const QString& dir);

// The file beside the programs that holds the database user and password.
inline constexpr const char* kDbOptionFileName = "osvika.cnf";

}  // namespace osvika::common
