/*
 * Sorts a point into one of eight resize directions or none, then gives a direction its cursor.
 * Neither function keeps state, so the answer depends on the arguments alone.
 */
#include "ui/chrome/window_zones.hpp"

namespace tambrelo::ui {

using toolkit::ResizeDirection;

std::optional<ResizeDirection> resize_zone(toolkit::Pos2 p, toolkit::Rect content) {
  const float left = content.min.x, top = content.min.y, right = content.max.x, bottom = content.max.y;
  const bool corner_left = p.x <= left + kResizeCornerBand;
  const bool corner_top = p.y <= top + kResizeCornerBand;
  const bool corner_right = p.x >= right - kResizeCornerBand;
  const bool corner_bottom = p.y >= bottom - kResizeCornerBand;
  // A corner needs both of its bands at once. With content 800 x 600 from the origin, (10, 5) is
  // north-west, while (10, 300) meets only the left corner band, lies beyond the 7 px edge band
  // and gives none.
  if (corner_left && corner_top) return ResizeDirection::NorthWest;
  if (corner_left && corner_bottom) return ResizeDirection::SouthWest;
  if (corner_right && corner_top) return ResizeDirection::NorthEast;
  if (corner_right && corner_bottom) return ResizeDirection::SouthEast;
  if (p.x <= left + kResizeEdgeBand) return ResizeDirection::West;
  if (p.x >= right - kResizeEdgeBand) return ResizeDirection::East;
  if (p.y <= top + kResizeEdgeBand) return ResizeDirection::North;
  if (p.y >= bottom - kResizeEdgeBand) return ResizeDirection::South;
  return std::nullopt;
}

toolkit::CursorIcon resize_cursor(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::East:
    case ResizeDirection::West: return toolkit::CursorIcon::ResizeHorizontal;
    case ResizeDirection::North:
    case ResizeDirection::South: return toolkit::CursorIcon::ResizeVertical;
    case ResizeDirection::NorthEast:
    case ResizeDirection::SouthWest: return toolkit::CursorIcon::ResizeNeSw;
    case ResizeDirection::NorthWest:
    // This diagonal pair leaves the switch for the return below, which also answers for a value
    // outside the enumeration.
    case ResizeDirection::SouthEast: break;
  }
  return toolkit::CursorIcon::ResizeNwSe;
}

}  // namespace tambrelo::ui
