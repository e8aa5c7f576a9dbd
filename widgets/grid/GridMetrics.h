#pragma once

namespace osvika::widgets {

// Sizes the grid's parts share, in pixels: the cell button, the least it
// narrows to for the text beside it, and the text's margin in a cell.
inline constexpr int kButtonWidth = 17;
inline constexpr int kNarrowButtonWidth = 11;
inline constexpr int kTextMargin = 3;

}  // namespace osvika::widgets
