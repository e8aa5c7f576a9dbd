#include "client/ClientContext.h"

#include "client/WriteGuard.h"
#include "common/Platform.h"
#include "widgets/ErrorDisplay.h"

namespace osvika::client {

ClientContext::ClientContext(db::DatabaseNames names)
    : ClientContext(std::make_unique<db::MainData>(std::move(names))) {}

ClientContext::ClientContext(std::unique_ptr<db::MainData> data)
    : m_data(std::move(data)),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_starter(common::startProgram),
      m_records(std::make_unique<records::RecordList>(*m_data, [this] { return now(); })) {
    // A second failure while the list recovers from a first is shown as
    // any unhandled error; the first still reaches the handler's guard.
    m_records->setErrorReporter(
        [](const std::exception_ptr& e) { widgets::showUnhandledError(widgets::errorText(e)); });
    // Every post of the list (grid, commands, F8, the remark editor) asks
    // before it would write over another user's change.
    m_records->dataSet().setConflictResolver(askAboutConflict);
}

}  // namespace osvika::client
