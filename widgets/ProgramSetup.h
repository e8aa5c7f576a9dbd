#pragma once

#include <QString>

class QWidget;

namespace osvika::widgets {

// What each of the three programs sets up before its first window: the style
// "Sky", the application name, Qt's Chinese texts and the message boxes.
void prepareApplication(const QString& name);

// Centres a window on the primary screen's work area.
void centreOnScreen(QWidget* window);

}  // namespace osvika::widgets
