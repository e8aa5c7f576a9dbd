#pragma once

#include <QString>
#include <functional>

namespace osvika::common {

// The system's message boxes: a fixed text, a title, an icon and either an
// OK button, Yes and No, or Yes, No and Cancel. "\r" in the fixed texts stands for a line break.
enum class MessageIcon { Error, Warning, Information, Question };
enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

struct Message {
    QString text;  // line breaks already as "\n"
    QString title;
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
};

using MessagePresenter = std::function<MessageAnswer(const Message&)>;

// Shows the box through the installed presenter and returns the answer.
// Without a presenter (a program without a screen) the text goes to stderr
// and the answer is OK, or No for a question (Cancel where it may be
// cancelled), so nothing is decided by default.
MessageAnswer showMessage(const QString& text, const QString& title, MessageIcon icon,
                          MessageButtons buttons = MessageButtons::Ok);

// The answer given when no one answers: No to a question, Cancel where it
// may be cancelled, else OK.
MessageAnswer unanswered(MessageButtons buttons);

// Convenience for questions: true only on Yes.
bool ask(const QString& text, const QString& title);

// "\r\n" and lone "\r" become "\n".
QString messageText(QString text);

// Replaces the presenter; returns the previous one so that tests can restore it.
MessagePresenter setMessagePresenter(MessagePresenter presenter);

}  // namespace osvika::common
