#pragma once
// One line of text in a colour at the region's next place, cut with "…" to
// a width; the label's response, and whether it was cut.

#include <string_view>

#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::ui {

struct TextLine {
  toolkit::Response response;
  bool elided = false;
};

TextLine text_line(toolkit::Region& region, std::string_view text, const toolkit::FontId& font, toolkit::Color32 color,
                   float max_width);

}  // namespace tambrelo::ui
