#include "common/Platform.h"

#include <QCoreApplication>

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

}  // namespace osvika::common
