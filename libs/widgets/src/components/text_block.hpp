#pragma once
// A label of the kit's controls: text wrapped at a width, placed as one item
// of the region and painted in one colour. Interface thread only.

#include <string_view>

#include "tambrelo/toolkit/label.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::widgets {

// Wraps at wrap_width (not finite or not above 0: one line per line break).
toolkit::WrappedText measure_text_block(toolkit::Context& ctx, std::string_view text, float font_size,
                                        float wrap_width);
// Allocates the measured size (no interaction) and paints it when visible.
toolkit::Response paint_text_block(toolkit::Region& region, const toolkit::WrappedText& text, toolkit::Color32 color);
toolkit::Response text_block(toolkit::Region& region, std::string_view text, float font_size, toolkit::Color32 color,
                             float wrap_width);
// The same in a given font (a heading family).
toolkit::Response text_block(toolkit::Region& region, std::string_view text, const toolkit::FontId& font,
                             toolkit::Color32 color, float wrap_width);

}  // namespace tambrelo::widgets
