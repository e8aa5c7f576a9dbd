#include "ClientFixture.h"

#include "support/TestServer.h"

namespace osvika::test {

std::unique_ptr<client::Ttsserform> loggedInWindow(const db::DatabaseNames& names,
                                                   const QString& dept, const QString& rights,
                                                   const QDateTime& now) {
    auto w = std::make_unique<client::Ttsserform>(names);
    w->data().connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
    db::AppState& s = w->state();
    s.userName = QStringLiteral("王建国");
    s.userRights = rights;
    s.deptCode = dept;
    s.deptName = QStringLiteral("肾内科");
    s.unitName = QStringLiteral("第一医院");
    w->setClock([now] { return now; });
    return w;
}

}  // namespace osvika::test
