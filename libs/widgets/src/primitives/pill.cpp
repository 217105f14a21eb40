/*
 * Draws a short text in a tone's colour on a faint rounded tint of the same colour, sized to fit
 * the text.
 */
#include "tambrelo/widgets/primitives/pill.hpp"

#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {

toolkit::Color32 pill_tone_color(const ThemeTokens& tokens, std::uint8_t tone) {
  switch (tone) {
    case 1: return tokens.primary_text;
    case 2: return tokens.accent;
    case 3: return tokens.warning;
    case 4: return tokens.danger;
    // Tone 0 and any value above 4 fall back to muted text.
    default: return tokens.text_muted;
  }
}

toolkit::Response Pill::show(toolkit::Region& region) const {
  const toolkit::Color32 c = pill_tone_color(current_theme(region), tone);
  auto galley = region.ctx().layout_single_line(text, toolkit::FontId::proportional(11.0f), c);
  // The text is laid out first because its size sets the pill's: 7 units of padding left and
  // right, 3 above and below.
  auto [rect, response] =
      region.allocate_exact_size(galley->size + toolkit::Vec2{14.0f, 6.0f}, toolkit::Sense::hover());
  toolkit::Painter& painter = region.painter();
  painter.rect_filled(rect, toolkit::CornerRadius::same(6),
                      toolkit::Color32::from_rgba_unmultiplied(c.r, c.g, c.b, 20));
  if (!galley->is_empty()) {
    const toolkit::Pos2 at = rect.center() - galley->size / 2.0f;
    painter.galley(at, std::move(galley));
  }
  return response;
}

}  // namespace tambrelo::widgets
