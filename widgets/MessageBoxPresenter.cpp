/*
 * Turns a common::Message into a modal QMessageBox and the pressed button into a MessageAnswer;
 * installMessageBoxPresenter() registers that function with common.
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
    // Reached only by a value outside the four cases.
    return QMessageBox::NoIcon;
}

MessageAnswer present(const Message& m) {
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (m.buttons == MessageButtons::YesNo) buttons = QMessageBox::Yes | QMessageBox::No;
    if (m.buttons == MessageButtons::YesNoCancel)
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    // activeWindow() is null when no window of the program has the focus; the box then has no
    // parent.
    QMessageBox box(iconOf(m.icon), m.title, m.text, buttons, QApplication::activeWindow());
    // Escape or closing the box cancels; it never picks an answer.
    // Enter alone never writes over anything either.
    if (m.buttons == MessageButtons::YesNoCancel) {
        box.setEscapeButton(QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
    }
    // Blocks in its own event loop until the box is closed.
    const int r = box.exec();
    // With a single button, however the box was closed, the answer is Ok.
    if (m.buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (r == QMessageBox::Yes) return MessageAnswer::Yes;
    // Of three buttons, whatever is neither Yes nor No counts as Cancel; with two, whatever is not
    // Yes counts as No.
    if (m.buttons == MessageButtons::YesNoCancel && r != QMessageBox::No)
        return MessageAnswer::Cancel;
    return MessageAnswer::No;
}

}  // namespace

void installMessageBoxPresenter() {
    common::setMessagePresenter(present);
}

}  // namespace osvika::widgets
