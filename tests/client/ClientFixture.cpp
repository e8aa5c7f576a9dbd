/*
 * Gives client tests the state that a login leaves behind, without a login dialog. Both factories
 * create their object over the given database names and pass its context to one helper, which
 * connects first and then fills in user, department and clock. openShownData works on such a
 * connected context and opens its data in a fixed order.
 */
#include "ClientFixture.h"

#include "common/UseIni.h"
#include "support/TestServer.h"

namespace osvika::test {

namespace {
void logIn(client::ClientContext& c, const QString& dept, const QString& rights,
           const QDateTime& now) {
    c.data().connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
    db::AppState& s = c.state();
    s.userName = QStringLiteral("王建国");
    s.userRights = rights;
    s.deptCode = dept;
    s.deptName = QStringLiteral("肾内科");
    s.unitName = QStringLiteral("第一医院");
    // The time is captured by value, so the clock outlives the caller's argument and gives the
    // same moment on each call.
    c.setClock([now] { return now; });
}
}  // namespace

std::unique_ptr<client::ClientContext> loggedInContext(const db::DatabaseNames& names,
                                                       const QString& dept, const QString& rights,
                                                       const QDateTime& now) {
    auto c = std::make_unique<client::ClientContext>(names);
    logIn(*c, dept, rights, now);
    return c;
}

void openShownData(client::ClientContext& context) {
    records::RecordList& records = context.records();
    records.openDepartment();
    records.openItems();
    common::UseIni ini;
    records.chooseItem(ini);
    records.open(records.defaultView(context.now()), true);
    records.openDictionaries();
}

std::unique_ptr<client::Ttsserform> loggedInWindow(const db::DatabaseNames& names,
                                                   const QString& dept, const QString& rights,
                                                   const QDateTime& now) {
    auto w = std::make_unique<client::Ttsserform>(names);
    logIn(w->context(), dept, rights, now);
    return w;
}

}  // namespace osvika::test
