/*
 * Refuses to go on when someone other than the user or root could change the program folder, a
 * folder above it or one of the listed files. checkProgramFolder() walks these paths and
 * checkOne() judges each, throwing at the first that fails. The bool functions at the end catch
 * that, show the message and return false. On Windows the check does nothing.
 */
#include "common/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/Messages.h"
#include "common/Platform.h"
#include "common/SettingsPlace.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace osvika::common {

QStringList trustedProgramFiles() {
    return {QStringLiteral("update.pub"),
            QLatin1String(kDbOptionFileName),
            QStringLiteral("use.ini"),
            programFileName(QStringLiteral("mervane")),
            programFileName(QStringLiteral("update")),
            programFileName(QStringLiteral("setup"))};
}

#ifndef Q_OS_WIN
namespace {

// Only FolderAbove may be writable by others when sticky: mode 1777 passes for a parent such as
// /tmp but is refused for the program folder itself.
enum class Kind { File, Folder, FolderAbove };

QString refusal(const QString& path, const QString& why) {
    return QStringLiteral(
               "%1\r\r%2，不安全！\r\r程序文件夹和其中的文件只能属于本用户或管理员"
               "（root），且只有其所有者可以修改。\r\r请管理员改正后重新运行！！")
        .arg(QDir::toNativeSeparators(path), why);
}

// A path that does not exist is left to the program's own handling of a
// missing file.
void checkOne(const QString& path, Kind kind) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // stat() follows links, so owner and mode are those of the target, not of the link.
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT) return;
        throw SettingsError(refusal(path, QStringLiteral("无法检查")));
    }
    const bool isFolder = kind != Kind::File;
    const QString what = isFolder ? QStringLiteral("文件夹") : QStringLiteral("文件");
    if (st.st_uid != ::getuid() && st.st_uid != 0)
        throw SettingsError(refusal(path, what + QStringLiteral("属于其他用户")));
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (othersWrite && !(kind == Kind::FolderAbove && sticky))
        throw SettingsError(refusal(path, what + QStringLiteral("可被其他用户修改")));
}

// The file itself and, for a link, the folders its target lies in.
void checkFile(const QString& path) {
    checkOne(path, Kind::File);
    const QFileInfo info(path);
    if (!info.isSymLink()) return;
    const QString target = info.canonicalFilePath();
    if (target.isEmpty()) return;
    // The target's own folder is checked before the first cdUp(), then each parent until the root,
    // where cdUp() fails.
    for (QDir d = QFileInfo(target).dir();;) {
        checkOne(d.path(), Kind::FolderAbove);
        if (!d.cdUp()) break;
    }
}

}  // namespace

void checkProgramFolder(const QString& folder) {
    // Links are resolved first so that cdUp() climbs the real parents. The result is empty for a
    // folder that does not exist, and the given path is then used.
    const QString real = QFileInfo(folder).canonicalFilePath();
    const QString dir = real.isEmpty() ? folder : real;
    checkOne(dir, Kind::Folder);
    for (QDir d(dir); d.cdUp();) checkOne(d.path(), Kind::FolderAbove);
    for (const QString& f : trustedProgramFiles()) checkFile(dir + u'/' + f);
}
#else
// Windows keeps its own access lists; the folder's installation sets them.
void checkProgramFolder(const QString&) {}
#endif

namespace {
bool foldersAreSafe(const QStringList& folders) {
    try {
        // The first refusal ends the loop, so at most one message is shown for the whole list.
        for (const QString& folder : folders) checkProgramFolder(folder);
        return true;
    } catch (const SettingsError& e) {
        showMessage(e.message(), QStringLiteral("严重错误"), MessageIcon::Error);
        return false;
    }
}
}  // namespace

bool programFolderIsSafe(const QString& folder) {
    return foldersAreSafe({folder});
}

bool settingsFoldersAreSafe() {
    return foldersAreSafe(settingsFolders());
}

}  // namespace osvika::common
