#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <utility>

// What a window manager would do or see, straight through Xlib.

// Sends a window what a window manager sends when the user closes it by its
// frame (WM_DELETE_WINDOW); false when the display cannot be reached.
bool requestWindowClose(const QString& display, unsigned long window);

// The names of the states a window asks the window manager for
// (_NET_WM_STATE), e.g. "_NET_WM_STATE_MAXIMIZED_VERT".
QStringList windowStates(const QString& display, unsigned long window);

// What the screen shows now, straight from the X server (no file between).
QImage grabScreen(const QString& display);

// The least and the greatest size a window asks the window manager for
// (WM_NORMAL_HINTS); an invalid size where it sets none.
std::pair<QSize, QSize> sizeLimits(const QString& display, unsigned long window);

// Whether the window is mapped and viewable (false once it is gone).
bool isViewable(const QString& display, unsigned long window);

// Whether an X client can connect to the display now.
bool displayAnswers(const QString& display);

// Gives every character of `text` that the keyboard map lacks a keycode of
// its own and leaves it there, so that xdotool finds it in the map. Left to
// itself xdotool binds a spare keycode per character and unbinds it right
// after the key, and a client that reads the map late (a busy machine) reads
// it unbound and loses the character. False when the display cannot be
// reached or no spare keycode is left.
bool bindCharacters(const QString& display, const QString& text);
