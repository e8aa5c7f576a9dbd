/*
 * Finds the folder and file names of the programs and starts them detached. The other paths of the
 * settings code build on programDir(), which prefers a test folder over the application's own.
 */
#include "common/Platform.h"

#include <QCoreApplication>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
// shellapi.h uses what windows.h declares.
#include <shellapi.h>
#endif

namespace osvika::common {

namespace {
QString& overrideDir() {
    static QString dir;
    return dir;
}
}  // namespace

QString programDir() {
    if (!overrideDir().isEmpty()) return overrideDir();
    // Qt needs the application object to exist before it can tell this folder.
    return QCoreApplication::applicationDirPath();
}

void setProgramDirForTesting(const QString& dir) {
    overrideDir() = dir;
}

QString programFileName(const QString& base) {
    return base + QLatin1String(kExeSuffix);
}

QString upgradeArguments() {
    return QStringLiteral("wj_kvom %1 mervane").arg(programFileName(QStringLiteral("mervane")));
}

bool startProgram(const QString& path, const QString& arguments) {
    // Runs of blanks count as one and there is no quoting, so an argument cannot itself hold a
    // blank.
    return QProcess::startDetached(path, arguments.split(u' ', Qt::SkipEmptyParts));
}

bool openProgram(const QString& path) {
#ifdef Q_OS_WIN
    const auto r = reinterpret_cast<qintptr>(ShellExecuteW(nullptr, L"open",
                                                           reinterpret_cast<LPCWSTR>(path.utf16()),
                                                           nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success by a value above 32; smaller ones are error codes.
    return r > 32;
#else
    return QProcess::startDetached(path, {});
#endif
}

}  // namespace osvika::common
