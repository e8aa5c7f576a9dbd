#pragma once

class QDateTimeEdit;

namespace osvika::widgets {

// A click into a date picker's text selects the part under the pointer
// (year, month or day), so the digits typed next replace it, as a date cell
// does. Qt's picker keeps the text and refuses digits typed into a part
// that is already full, so a click followed by digits changed nothing.
// Digits typed over a selection of several parts (Ctrl+A, then a whole
// date) start in the first of them.
void selectPartOnClick(QDateTimeEdit* picker);

}  // namespace osvika::widgets
