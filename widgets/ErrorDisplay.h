#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <utility>

#include "common/Error.h"

namespace osvika::widgets {

// The general error display: an error that no operation handles is shown in
// a message box with the error's text under the application's title; the
// operation stops where it failed and the window stays open.
void showUnhandledError(const QString& text);
// The text shown for a caught exception (a common::Error's message, which
// for a db::DbError is the server's).
QString errorText(const std::exception_ptr& error);

// Runs an event handler under the general error display. Returns false when
// the handler stopped on an error, or on the user's cancel (shown nothing).
template <class F>
bool guarded(F&& handler) noexcept {
    try {
        std::forward<F>(handler)();
        return true;
    } catch (const common::Declined&) {
        return false;
    } catch (...) {
        showUnhandledError(errorText(std::current_exception()));
        return false;
    }
}

// Connects a signal to a handler that runs guarded.
template <class Sender, class Signal, class Receiver, class F>
auto connectGuarded(Sender* sender, Signal signal, Receiver* context, F handler) {
    return QObject::connect(
        sender, signal, context,
        [handler = std::move(handler)](auto&&... args) { guarded([&] { handler(args...); }); });
}

// The application object of the programs: no exception from any event
// handler reaches Qt's event loop; one that escapes is shown like any other.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace osvika::widgets
