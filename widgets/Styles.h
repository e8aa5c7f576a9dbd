#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <optional>

namespace osvika::widgets {

// The visual styles of the client, by the names the users pick them by,
// sorted without regard to case. The program carries them compressed.
QStringList styleNames();
// Applies a style to the whole application, every open window at once;
// false (and nothing changed) when the name is unknown.
bool applyStyle(const QString& name);
// The name of the style applied last; empty before any.
QString currentStyle();
// The palette a style gives the application; nullopt when the name is unknown.
std::optional<QPalette> stylePalette(const QString& name);

// The WCAG contrast ratio of two colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// `preferred` when it reads well on `background` (a ratio of 4.5 at least),
// else black or white, whichever reads better: text on a colour fixed by
// the program (a marker or a submitted row) stays readable in every style.
QColor readableTextOn(const QColor& background, const QColor& preferred);

}  // namespace osvika::widgets
