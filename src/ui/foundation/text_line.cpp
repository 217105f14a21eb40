/*
 * Measures and cuts the text first, then reserves exactly the size of the result, so the region
 * advances by the shown line, not by max_width.
 */
#include "ui/foundation/text_line.hpp"

#include <algorithm>
#include <string>

#include "tambrelo/widgets/primitives/text.hpp"

namespace tambrelo::ui {

TextLine text_line(toolkit::Region& region, std::string_view text, const toolkit::FontId& font, toolkit::Color32 color,
                   float max_width) {
  const widgets::ElidedText line = widgets::elide_text(region.ctx(), text, font, std::max(max_width, 0.0f));
  auto [rect, response] = region.allocate_exact_size(line.galley->size, toolkit::Sense::hover());
  if (region.is_rect_visible(rect)) region.painter().galley_with_override_text_color(rect.min, line.galley, color);
  // The label carries the full text, so accessibility output is not shortened with the drawn line.
  response.widget_info(
      toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Label, region.is_enabled(), std::string(text)));
  return {response, line.elided};
}

}  // namespace tambrelo::ui
