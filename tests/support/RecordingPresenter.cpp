/*
 * Installs a presenter that records each message and takes the next queued answer or the default
 * for its buttons; destruction puts the previous one back.
 */
#include "support/RecordingPresenter.h"

namespace osvika::test {

using common::Message;
using common::MessageAnswer;

RecordingPresenter::RecordingPresenter() {
    m_previous = common::setMessagePresenter([this](const Message& m) {
        m_shown.append(m);
        if (!m_answers.isEmpty()) return m_answers.takeFirst();
        return common::unanswered(m.buttons);
    });
}

RecordingPresenter::~RecordingPresenter() {
    common::setMessagePresenter(std::move(m_previous));
}

}  // namespace osvika::test
