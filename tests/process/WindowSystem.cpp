/*
 * Answers questions about an X display and acts on it for the process tests, through Xlib rather
 * than xdotool. Each function that needs the server opens its own connection from the display name
 * and closes it before returning, so no connection or state is shared and the calls need no order
 * among themselves. A display that cannot be opened gives false or an empty result. Requests that
 * expect no reply are followed by XSync, so the server has processed them by the time the function
 * returns.
 */
#include "WindowSystem.h"

// Xlib's macros clash with Qt's headers: kept to this file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>
#include <vector>

bool requestWindowClose(const QString& display, unsigned long window) {
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    // Format 32 data travels in C longs, even where a long has 64 bits.
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, whatever
    // events it has selected.
    const Status ok = XSendEvent(d, window, False, NoEventMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    return ok != 0;
}

QStringList windowStates(const QString& display, unsigned long window) {
    QStringList names;
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d) return names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 64 atoms are read. A window without the property
    // also gives Success, but with format 0, and the list stays empty.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (char* name = XGetAtomName(d, atoms[i])) {
                names << QString::fromLatin1(name);
                XFree(name);
            }
        }
    }
    if (data) XFree(data);
    XCloseDisplay(d);
    return names;
}

QImage grabScreen(const QString& display) {
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d) return {};
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a{};
    XGetWindowAttributes(d, root, &a);
    QImage out;
    if (XImage* img =
            XGetImage(d, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
        out = QImage(a.width, a.height, QImage::Format_RGB32);
        for (int y = 0; y < a.height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            // RGB32 wants the top byte set: a pixel 0x00336699 becomes 0xff336699.
            for (int x = 0; x < a.width; ++x) line[x] = QRgb(XGetPixel(img, x, y)) | 0xff000000u;
        }
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

std::pair<QSize, QSize> sizeLimits(const QString& display, unsigned long window) {
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d) return {};
    XSizeHints hints{};
    long supplied = 0;
    std::pair<QSize, QSize> limits;
    if (XGetWMNormalHints(d, window, &hints, &supplied)) {
        if (hints.flags & PMinSize) limits.first = QSize(hints.min_width, hints.min_height);
        if (hints.flags & PMaxSize) limits.second = QSize(hints.max_width, hints.max_height);
    }
    XCloseDisplay(d);
    return limits;
}

namespace {
// A window that went away between the asking and the answer is no error here.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}
}  // namespace

bool isViewable(const QString& display, unsigned long window) {
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d) return false;
    // Xlib's default handler would end the whole test process on a BadWindow error. The handler is
    // process-wide, so the previous one is put back below.
    const auto previous = XSetErrorHandler(ignoreXError);
    XWindowAttributes a{};
    const bool viewable = XGetWindowAttributes(d, window, &a) != 0 && a.map_state == IsViewable;
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return viewable;
}

bool displayAnswers(const QString& display) {
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

bool bindCharacters(const QString& display, const QString& text) {
    std::set<KeySym> wanted;
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x80) continue;  // in every keyboard map
        // Latin-1 characters are their own keysyms, others carry the Unicode flag: é is 0xE9, 王
        // (U+738B) is 0x0100738B.
        wanted.insert(c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c));
    }
    if (wanted.empty()) return true;
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d) return false;
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(d, &first, &last);
    KeySym* map = XGetKeyboardMapping(d, KeyCode(first), last - first + 1, &perCode);
    std::vector<int> spare;
    for (int code = first; map && code <= last; ++code) {
        const KeySym* syms = map + std::ptrdiff_t(code - first) * perCode;
        bool empty = true;
        for (int i = 0; i < perCode; ++i) {
            // The erase stands first so that it runs for every symbol: after the loop `wanted`
            // holds only characters the map lacks. A keycode counts as spare only when all its
            // symbols are NoSymbol.
            if (wanted.erase(syms[i]) > 0 || syms[i] != NoSymbol) empty = false;
        }
        if (empty) spare.push_back(code);
    }
    if (map) XFree(map);
    bool ok = true;
    for (const KeySym sym : wanted) {
        if (spare.empty()) {
            ok = false;
            break;
        }
        // The same character with and without Shift.
        KeySym both[2] = {sym, sym};
        // The map belongs to the server, so the binding outlives this connection. Characters bound
        // before the spares run out stay bound too.
        XChangeKeyboardMapping(d, spare.back(), 2, both, 1);
        spare.pop_back();
    }
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}
