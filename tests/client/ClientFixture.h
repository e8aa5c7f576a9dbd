#pragma once

#include <QDateTime>
#include <QString>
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

}  // namespace osvika::test
