#include "common/Platform.h"

#include <QCoreApplication>
#include <QProcess>

namespace osvika::common {

namespace {
QString& overrideDir() {
    static QString dir;
    return dir;
}
}  // namespace

QString programDir() {
    if (!overrideDir().isEmpty()) return overrideDir();
    return QCoreApplication::applicationDirPath();
}

void setProgramDirForTesting(const QString& dir) { overrideDir() = dir; }

QString programFileName(const QString& base) { return base + QLatin1String(kExeSuffix); }

QString upgradeArguments() {
    return QStringLiteral("wj_kvom %1 mervane").arg(programFileName(QStringLiteral("mervane")));
}

bool startProgram(const QString& path, const QString& arguments) {
    return QProcess::startDetached(path, arguments.split(u' ', Qt::SkipEmptyParts));
}

}  // namespace osvika::common
