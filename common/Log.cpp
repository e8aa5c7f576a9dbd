/*
 * Appends Qt warnings and worse to a log file per program in the user's state folder, and hands
 * every message on to the handler that was there before. installLog fills the shared state and
 * then installs the handler, which writes under the mutex.
 */
#include "common/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace osvika::common {

namespace {

struct LogState {
    QMutex mutex;
    QString path;
    QString program;
    QtMessageHandler previous = nullptr;
};

LogState& state() {
    static LogState s;
    return s;
}

const char* levelName(QtMsgType type) {
    switch (type) {
        case QtWarningMsg:
            return "warning";
        case QtCriticalMsg:
            return "error";
        case QtFatalMsg:
            return "fatal";
        default:
            return "info";
    }
}

// Called with the mutex held.
void appendLine(LogState& s, const QByteArray& line) {
    // A missing file counts as size 0. One old file is kept, and it must be removed first because
    // QFile::rename doesn't overwrite.
    if (QFileInfo(s.path).size() + line.size() > kLogMaxBytes) {
        const QString old = s.path + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(s.path, old);
    }
    QFile f(s.path);
    // A line that can't be written is dropped without notice.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(line);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    LogState& s = state();
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        QString oneLine = text;
        // Line breaks become blanks, so each message stays one line of the log.
        oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
        const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' +
                                s.program.toUtf8() + ' ' + levelName(type) + ": " +
                                oneLine.toUtf8() + '\n';
        const QMutexLocker lock(&s.mutex);
        appendLine(s, line);
    }
    // The mutex is already released here, so a slow previous handler doesn't hold up other
    // threads' log lines.
    if (s.previous) s.previous(type, context, text);
}

}  // namespace

QString logFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored like an empty one; otherwise the folder would depend on
    // the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/osvika");
}

void installLog(const QString& programName) {
    LogState& s = state();
    const QString folder = logFolder();
    // The folder holds what the programs showed the user: the user's only.
    if (!QFileInfo::exists(folder)) {
        // On failure no handler is installed and messages go where they went before.
        if (!QDir().mkpath(folder)) return;
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    {
        const QMutexLocker lock(&s.mutex);
        s.program = programName;
        s.path = folder + u'/' + programName + QStringLiteral(".log");
    }
    QtMessageHandler previous = qInstallMessageHandler(handler);
    // A second call gets our own handler back; storing it would make handler call itself without
    // end.
    if (previous != handler) s.previous = previous;
}

QString logPath() {
    LogState& s = state();
    const QMutexLocker lock(&s.mutex);
    return s.path;
}

}  // namespace osvika::common
