#pragma once

#include <QString>
#include <QtGlobal>

namespace osvika::common {

// Warnings and errors of the program (Qt's qWarning, qCritical, qFatal) go
// to standard error as before and to a small log file in the user's state
// folder, $XDG_STATE_HOME/osvika/<program>.log (~/.local/state/osvika). At
// kLogMaxBytes the file is renamed to <program>.log.1 (the one before it is
// dropped) and a new one begun. Nothing secret is written by the programs'
// own messages; the log takes what the program shows, never a password.
void installLog(const QString& programName);
// The log file in use; empty before installLog.
QString logPath();

inline constexpr qint64 kLogMaxBytes = 256 * 1024;

// The folder of the log files: $XDG_STATE_HOME/osvika, or
// ~/.local/state/osvika without it.
QString logFolder();

}  // namespace osvika::common
