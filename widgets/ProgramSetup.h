#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace osvika::widgets {

// What each of the three programs sets up before its first window: the style
// "Sky", the application name, Qt's Chinese texts, the message boxes, and
// Enter on a focused push button clicking it.
void prepareApplication(const QString& name);

// Enter (either Enter key) on a focused, enabled push button clicks it, in
// every window of the program, as the users' systems do.
void installEnterClicksButtons();

// Centres a window on the primary screen's work area; one larger than the
// area is put at its top left.
void centreOnScreen(QWidget* window);

// `wanted` made to fit `area`: no larger than it and moved inside it.
QRect fitIntoArea(QRect wanted, const QRect& area);
// Puts a window, frame included, over the middle of its owner's window,
// kept inside the work area of the owner's screen.
void centreOnOwner(QWidget* window);

// Shows the busy cursor over the program's windows while it lives.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace osvika::widgets
