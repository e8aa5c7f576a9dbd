#pragma once

#include <QString>
#include <QStringList>

#include "common/Error.h"

namespace osvika::common {

// The files beside the programs that decide what they connect to, whom they
// trust and what they run: whoever may change one of them may take over the
// programs.
QStringList trustedProgramFiles();

// Checks, as ssh's StrictModes does, that the program folder, the folders
// above it and the trusted files in it (those present) belong to the user or
// to root and that no one else may write them. A folder above may be
// writable by others when it is sticky (/tmp): no one can rename what it
// holds then. Throws SettingsError naming the first one that fails.
void checkProgramFolder(const QString& folder);

// checkProgramFolder with its refusal shown as a severe error; false then.
bool programFolderIsSafe(const QString& folder);
// The same for every folder the settings are read from (settingsFolders():
// the program folder, and for a package install the user's and the site's).
bool settingsFoldersAreSafe();

}  // namespace osvika::common
