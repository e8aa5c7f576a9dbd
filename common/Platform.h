#pragma once

#include <QString>
#include <QtGlobal>

namespace osvika::common {

// The folder that holds the running program: use.ini, yh.ini and the
// database option file live there. Tests may point it elsewhere.
QString programDir();
void setProgramDirForTesting(const QString& dir);

// The file beside the programs that holds the database user and password.
inline constexpr const char* kDbOptionFileName = "osvika.cnf";

// Program file names of this build. Windows builds carry ".exe"; the texts
// passed between the programs follow the same names.
#ifdef Q_OS_WIN
inline constexpr const char* kExeSuffix = ".exe";
#else
inline constexpr const char* kExeSuffix = "";
#endif
QString programFileName(const QString& base);  // "update" -> "update.exe" on Windows
// The argument text the main client hands to the upgrade program:
// "wj_kvom mervane.exe mervane" on Windows, "wj_kvom mervane mervane" here.
QString upgradeArguments();

// Starts a program detached, without waiting, with the arguments split at
// blanks as a shell's "open" would; false when it could not be started.
bool startProgram(const QString& path, const QString& arguments);

// Opens a program file the way the desktop's "open" verb does (a normal
// window, no arguments, no waiting). On this build it is started as a
// program; the file must be executable.
bool openProgram(const QString& path);

}  // namespace osvika::common
