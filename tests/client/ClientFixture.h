#pragma once

#include <QApplication>
#include <QDateTime>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "client/ClientContext.h"
#include "client/tsserv.h"

namespace osvika::test {

inline const QString kDept = QStringLiteral("肾病内科");

// A client context as the login leaves it, without any window: connected
// to the test server's databases `names`, user 王建国 of `dept` with
// `rights`, the clock fixed at `now`. A window test builds only its own
// window over it.
std::unique_ptr<client::ClientContext> loggedInContext(const db::DatabaseNames& names,
                                                       const QString& dept, const QString& rights,
                                                       const QDateTime& now);

// The data the show step opens, without the window: department, items,
// the item of the run (use.ini beside the program), the default view and
// the dictionaries.
void openShownData(client::ClientContext& context);

// A main window as the login leaves it, with the same context. The show
// step has not run.
std::unique_ptr<client::Ttsserform> loggedInWindow(const db::DatabaseNames& names,
                                                   const QString& dept, const QString& rights,
                                                   const QDateTime& now);

// Runs `step` once a modal window of type W is up (the call that opened it
// blocks meanwhile). Each use polls with a timer of its own, so nested
// dialogs each get theirs.
template <class W>
void whenModal(QObject* context, std::function<void(W&)> step) {
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [timer, step = std::move(step)] {
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        step(*w);
    });
    timer->start(10);
}

}  // namespace osvika::test
