/*
 * Decides in which folder each settings file is read and written. Everything turns on
 * isPackageInstall(), which looks for the marker file at every call, so a changed program folder
 * takes effect at once. Writers call makeSettingsWriteDir() before they use settingsWritePath(),
 * as the user's folder may not exist yet.
 */
#include "common/SettingsPlace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "common/Platform.h"

namespace osvika::common {

namespace {
QString& siteOverride() {
    static QString dir;
    return dir;
}
}  // namespace

bool isPackageInstall() {
    return QFileInfo::exists(programDir() + u'/' + QLatin1String(kPackageMarkerFileName));
}

QString siteSettingsDir() {
    if (!siteOverride().isEmpty()) return siteOverride();
    return QStringLiteral("/etc/osvika");
}

void setSiteSettingsDirForTesting(const QString& dir) {
    siteOverride() = dir;
}

QString userSettingsDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/osvika");
}

QString settingsWritePath(const QString& fileName) {
    return (isPackageInstall() ? userSettingsDir() : programDir()) + u'/' + fileName;
}

QString settingsReadPath(const QString& fileName) {
    if (!isPackageInstall()) return programDir() + u'/' + fileName;
    const QString user = userSettingsDir() + u'/' + fileName;
    // The choice is for the whole file; single keys are not merged here.
    return QFileInfo::exists(user) ? user : siteSettingsDir() + u'/' + fileName;
}

QString siteDefaultPath(const QString& fileName) {
    return isPackageInstall() ? siteSettingsDir() + u'/' + fileName : QString();
}

bool makeSettingsWriteDir() {
    if (!isPackageInstall()) return true;
    const QString dir = userSettingsDir();
    // A folder that is already there keeps its permissions.
    if (QFileInfo::exists(dir)) return true;
    if (!QDir().mkpath(dir)) return false;
    // mkpath() creates with the default permissions, so they are narrowed to the owner afterwards;
    // a failure here also returns false.
    return QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList settingsFolders() {
    QStringList folders{programDir()};
    if (isPackageInstall()) folders << userSettingsDir() << siteSettingsDir();
    return folders;
}

}  // namespace osvika::common
