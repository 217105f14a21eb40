#pragma once
// Where the window resizes from: 12 px bands at the corners, tested first,
// then 7 px bands along the edges. The edge handling of the interface and
// the window shell's hit test both ask this one function, so the cursor and
// the window manager's resize never disagree.

#include <optional>

#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/platform.hpp"
#include "tambrelo/toolkit/style.hpp"

namespace tambrelo::ui {

inline constexpr float kResizeCornerBand = 12.0f;
inline constexpr float kResizeEdgeBand = 7.0f;

// The resize direction of a point of the content rectangle; none in the
// middle.
std::optional<toolkit::ResizeDirection> resize_zone(toolkit::Pos2 point, toolkit::Rect content);

// The pointer shape over a zone: horizontal for east and west, vertical for
// north and south, and the two diagonals.
toolkit::CursorIcon resize_cursor(toolkit::ResizeDirection direction);

}  // namespace tambrelo::ui
