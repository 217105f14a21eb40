/*
 * Draws one-unit rules in the theme's border colour; the space is allocated before the visibility
 * test, so a clipped rule still takes its place in the layout.
 */
#include "tambrelo/widgets/components/settings_row/divider.hpp"

#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {

toolkit::Response vertical_divider(toolkit::Region& region) {
  auto [cell, response] = region.allocate_exact_size({13.0f, 18.0f}, toolkit::Sense::hover());
  if (region.is_rect_visible(cell)) {
    const float x = cell.center().x;
    region.painter().line_segment({x, cell.min.y + 1.0f}, {x, cell.max.y - 1.0f},
                                  toolkit::Stroke(1.0f, current_theme(region).border));
  }
  return response;
}

void horizontal_divider(toolkit::Region& region) {
  auto [strip, response] = region.allocate_exact_size({region.available_width(), 1.0f}, toolkit::Sense::hover());
  if (region.is_rect_visible(strip)) {
    // Fainter than the vertical one: faded in linear light, alpha too.
    const float y = strip.center().y;
    region.painter().line_segment({strip.min.x, y}, {strip.max.x, y},
                                  toolkit::Stroke(1.0f, current_theme(region).border.linear_multiply(0.55f)));
  }
}

}  // namespace tambrelo::widgets
