#pragma once
// Thin separators: a short vertical one between controls of a row and a
// fainter full-width horizontal one between rows. Interface thread only.

#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::widgets {

// A 13 x 18 cell with a line through its middle; the cell's response.
toolkit::Response vertical_divider(toolkit::Region& region);

// A 1 px strip across the available width.
void horizontal_divider(toolkit::Region& region);

}  // namespace tambrelo::widgets
