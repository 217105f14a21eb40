/*
 * Draws a row of rounded chips, one per entry in keys. A first pass measures each key and adds up
 * the row width, space for the whole row is then allocated, and a second pass paints from the
 * stored widths.
 */
#include "tambrelo/widgets/components/key_caps/key_caps.hpp"

#include <algorithm>
#include <string>

#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

constexpr float kRowHeight = 20.0f;
constexpr float kChipHeight = 19.0f;
constexpr float kGap = 3.0f;

}  // namespace

toolkit::Response KeyCaps::show(toolkit::Region& region) const {
  const ThemeTokens t = current_theme(region);
  // Leaving here also keeps the unsigned keys.size() - 1 below from wrapping around when there are
  // no keys.
  if (keys.empty()) return region.allocate_exact_size({0.0f, 0.0f}, toolkit::Sense::hover()).second;

  const toolkit::FontId font = toolkit::FontId::proportional(11.0f);
  std::vector<float> widths;
  widths.reserve(keys.size());
  float total = kGap * static_cast<float>(keys.size() - 1);
  std::string joined;
  for (std::string_view key : keys) {
    // Text width plus 11, but at least 20: a key 6 wide gives 17 and is raised to 20, one 30 wide
    // gives 41.
    widths.push_back(std::max(region.ctx().layout_single_line(key, font, t.text_muted)->size.x + 11.0f, 20.0f));
    total += widths.back();
    if (!joined.empty()) joined += " + ";
    joined += key;
  }

  auto [rect, response] = region.allocate_exact_size({total, kRowHeight}, toolkit::Sense::hover());
  // The chips are reported as a single label, so "Ctrl" and "K" read as "Ctrl + K".
  response.widget_info(
      toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Label, region.is_enabled(), std::move(joined)));

  if (region.is_rect_visible(rect)) {
    toolkit::Painter& p = region.painter();
    const toolkit::Color32 chip = lerp_color(t.surface, t.hover, 0.55f);
    float x = rect.min.x;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      p.rect_filled(toolkit::Rect({x, rect.min.y}, {x + widths[i], rect.min.y + kChipHeight}),
                    toolkit::CornerRadius::same(5), chip);
      paint_text_aligned(p, x + widths[i] / 2.0f, rect.min.y + kChipHeight / 2.0f, toolkit::Align2::center_center(),
                         keys[i], font, t.text_muted);
      x += widths[i] + kGap;
    }
  }
  return response;
}

}  // namespace tambrelo::widgets
