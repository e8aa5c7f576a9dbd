#pragma once

#include <QString>
#include <QStringList>

namespace osvika::widgets {

// The visual styles of the client, by the names the users pick them by.
QStringList styleNames();
// Applies a style to the whole application; false (and nothing changed)
// when the name is unknown.
bool applyStyle(const QString& name);

}  // namespace osvika::widgets
