#pragma once

#include <QString>

// Sends a window what a window manager sends when the user closes it by its
// frame (WM_DELETE_WINDOW); false when the display cannot be reached.
bool requestWindowClose(const QString& display, unsigned long window);
