/*
 * Wraps text into a measured block, then allocates its size and paints it. text_block does both in
 * one call; a caller that needs the height beforehand measures and paints in two steps.
 */
#include "text_block.hpp"

namespace tambrelo::widgets {

toolkit::WrappedText measure_text_block(toolkit::Context& ctx, std::string_view text, float font_size,
                                        float wrap_width) {
  // White is only for the layout; the colour to show is given when painting, so measuring needs no
  // theme.
  return toolkit::layout_wrapped(ctx, text, toolkit::FontId::proportional(font_size), toolkit::WHITE, wrap_width);
}

toolkit::Response paint_text_block(toolkit::Region& region, const toolkit::WrappedText& text, toolkit::Color32 color) {
  auto [rect, response] = region.allocate_exact_size(text.size, toolkit::Sense::hover());
  // The space is already taken, so skipping hidden text does not move what follows.
  if (region.is_rect_visible(rect)) text.paint(region.painter(), rect.min, toolkit::Align::Min, color);
  return response;
}

toolkit::Response text_block(toolkit::Region& region, std::string_view text, float font_size, toolkit::Color32 color,
                             float wrap_width) {
  return text_block(region, text, toolkit::FontId::proportional(font_size), color, wrap_width);
}

toolkit::Response text_block(toolkit::Region& region, std::string_view text, const toolkit::FontId& font,
                             toolkit::Color32 color, float wrap_width) {
  return paint_text_block(region, toolkit::layout_wrapped(region.ctx(), text, font, toolkit::WHITE, wrap_width), color);
}

}  // namespace tambrelo::widgets
