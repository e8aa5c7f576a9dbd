/*
 * Opens its own X connection, sends one window a WM_DELETE_WINDOW client message and disconnects.
 */
#include "CloseRequest.h"

// Xlib's macros clash with Qt's headers: kept to this file.
#include <X11/Xlib.h>

bool requestWindowClose(const QString& display, unsigned long window) {
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    const Status ok = XSendEvent(d, window, False, NoEventMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    return ok != 0;
}
