/*
 * Turns a caught exception into message text, shows it in an error box, and routes Qt's event
 * delivery through guarded() so that both steps run for whatever a handler throws.
 */
#include "widgets/ErrorDisplay.h"

#include "common/Error.h"
#include "common/Messages.h"

namespace osvika::widgets {

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const common::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

void showUnhandledError(const QString& text) {
    const QString title = QApplication::applicationName().isEmpty()
                              ? QStringLiteral("Osvika")
                              : QApplication::applicationName();
    common::showMessage(text, title, common::MessageIcon::Error);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    // When the handler throws, the assignment does not happen, so notify() reports the event as
    // not handled.
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace osvika::widgets
