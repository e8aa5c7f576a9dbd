#pragma once

#include <QDateTime>
#include <QString>
#include <memory>

#include "client/tsserv.h"

namespace osvika::test {

inline const QString kDept = QStringLiteral("肾病内科");

// A main window as the login leaves it: connected to the test server's
// databases `names`, user 王建国 of `dept` with `rights`, the views' clock
// fixed at `now`. The show step has not run.
std::unique_ptr<client::Ttsserform> loggedInWindow(const db::DatabaseNames& names,
                                                   const QString& dept, const QString& rights,
                                                   const QDateTime& now);

}  // namespace osvika::test
