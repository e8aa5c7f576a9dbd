/*
 * Turns a caught exception into text and shows it in a message box, logging it first when there is
 * a log path; the application's event dispatch ends here too.
 */
#include "widgets/ErrorDisplay.h"

#include <QDir>

#include "common/Error.h"
#include "common/Log.h"
#include "common/Messages.h"

namespace osvika::widgets {

QString errorText(const std::exception_ptr& error) {
    try {
        // Rethrowing recovers the type for the handlers below, so `error` must not be null.
        std::rethrow_exception(error);
    } catch (const common::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// guarded() is noexcept and calls this from its handler, so an exception escaping here would
// terminate the program.
void showUnhandledError(const QString& text) {
    const QString title = QApplication::applicationName().isEmpty()
                              ? QStringLiteral("Osvika")
                              : QApplication::applicationName();
    const QString log = common::logPath();
    if (log.isEmpty()) {
        common::showMessage(text, title, common::MessageIcon::Error);
        return;
    }
    qCritical("%s", qUtf8Printable(text));
    common::showMessage(text + QStringLiteral("\r\r日志文件：") + QDir::toNativeSeparators(log),
                        title, common::MessageIcon::Error);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    // If the handler throws, the assignment is skipped and Qt gets false.
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace osvika::widgets
