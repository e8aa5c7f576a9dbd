/*
 * Translates a common::Message into a modal QMessageBox and the pressed button back into a
 * MessageAnswer. installMessageBoxPresenter() registers present() as the handler.
 */
#include "widgets/MessageBoxPresenter.h"

#include <QApplication>
#include <QMessageBox>

#include "common/Messages.h"

namespace osvika::widgets {

using common::Message;
using common::MessageAnswer;
using common::MessageButtons;
using common::MessageIcon;

namespace {

QMessageBox::Icon iconOf(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Question:
            return QMessageBox::Question;
    }
    // Reached for a value outside the enumeration.
    return QMessageBox::NoIcon;
}

MessageAnswer present(const Message& m) {
    const auto buttons = m.buttons == MessageButtons::YesNo
                             ? (QMessageBox::Yes | QMessageBox::No)
                             : QMessageBox::StandardButtons(QMessageBox::Ok);
    QMessageBox box(iconOf(m.icon), m.title, m.text, buttons, QApplication::activeWindow());
    // Blocks in a nested event loop until the user closes the box.
    const int r = box.exec();
    // With a single button, closing the box in whatever way counts as Ok.
    if (m.buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    // Anything but a press on Yes counts as No, so dismissing the question never agrees to it.
    return r == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

}  // namespace

void installMessageBoxPresenter() {
    common::setMessagePresenter(present);
}

}  // namespace osvika::widgets
