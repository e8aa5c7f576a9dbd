#pragma once

#include <QList>

#include "common/Messages.h"

namespace osvika::test {

// Records every message box and answers it from a queue (OK, or No when the
// queue is empty and the box asks a question, Cancel when it may be cancelled). Restores the
// previous presenter.
class RecordingPresenter {
public:
    RecordingPresenter();
    ~RecordingPresenter();

    void answer(common::MessageAnswer a) { m_answers.append(a); }
    const QList<common::Message>& shown() const { return m_shown; }
    void clear() { m_shown.clear(); }

private:
    common::MessagePresenter m_previous;
    QList<common::Message> m_shown;
    QList<common::MessageAnswer> m_answers;
};

}  // namespace osvika::test
