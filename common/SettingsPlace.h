#pragma once

#include <QString>
#include <QStringList>

namespace osvika::common {

// Where the settings files (use.ini, yh.ini, the database option file) are.
// A program folder, a department's self-upgrading copy of the programs,
// keeps them beside the programs. An installation by the system's package
// manager, marked by kPackageMarkerFileName beside the programs, cannot be
// written by its users: it reads a site default from siteSettingsDir() and
// the user's own copy from userSettingsDir(), which wins; only the user's
// copy is written.
inline constexpr const char* kPackageMarkerFileName = "osvika-package";

bool isPackageInstall();
// /etc/osvika; tests point it elsewhere.
QString siteSettingsDir();
void setSiteSettingsDirForTesting(const QString& dir);
// The per-user config folder, ~/.config/osvika (the application config
// location of a program named "osvika", whatever title a program gives
// itself).
QString userSettingsDir();

// The file a program writes: beside the programs, or the user's copy.
QString settingsWritePath(const QString& fileName);
// The file a program reads: beside the programs; for a package install the
// user's copy when it exists, else the site default.
QString settingsReadPath(const QString& fileName);
// For a package install the site default (read where the user's copy lacks
// a key); empty otherwise.
QString siteDefaultPath(const QString& fileName);
// Creates the folder of settingsWritePath (the user's, 0700) when missing.
bool makeSettingsWriteDir();

// The folders whose ownership and permissions decide what the programs
// connect to: the program folder and, for a package install, the user's and
// the site's settings folders.
QStringList settingsFolders();

}  // namespace osvika::common
