/*
 * Turns a text into a question or notice and hands it to one process-wide presenter, or to stderr
 * when none is set. showMessage() does the work and ask() narrows its answer to a bool.
 */
#include "common/Messages.h"

#include <cstdio>

namespace osvika::common {

namespace {

MessagePresenter& presenter() {
    static MessagePresenter p;
    return p;
}

}  // namespace

MessageAnswer unanswered(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::YesNo:
            return MessageAnswer::No;
        case MessageButtons::YesNoCancel:
            return MessageAnswer::Cancel;
        case MessageButtons::Ok:
            break;
    }
    return MessageAnswer::Ok;
}

QString messageText(QString text) {
    // The pairs go first: with lone "\r" replaced first, "a\r\nb" would become "a\n\nb", two
    // breaks for one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

MessageAnswer showMessage(const QString& text, const QString& title, MessageIcon icon,
                          MessageButtons buttons) {
    const Message m{messageText(text), title, icon, buttons};
    if (presenter()) return presenter()(m);
    std::fprintf(stderr, "%s: %s\n", qPrintable(m.title), qPrintable(m.text));
    return unanswered(buttons);
}

bool ask(const QString& text, const QString& title) {
    return showMessage(text, title, MessageIcon::Question, MessageButtons::YesNo) ==
           MessageAnswer::Yes;
}

MessagePresenter setMessagePresenter(MessagePresenter p) {
    // A moved-from function has no defined content, so the new one is assigned at once.
    MessagePresenter old = std::move(presenter());
    presenter() = std::move(p);
    return old;
}

}  // namespace osvika::common
