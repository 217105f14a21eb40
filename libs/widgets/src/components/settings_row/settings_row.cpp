/*
 * Builds the label side of a settings row, and a stacked form that puts the control beneath the
 * label. The label measures its texts first, fixes the row's height from them and then paints
 * those same measured blocks, so size and drawing cannot disagree. The stacked form draws the
 * label at full width, adds a gap and hands a right-aligned row to the caller's control function.
 */
#include "tambrelo/widgets/components/settings_row/settings_row.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "../text_block.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {

using toolkit::Layout;
using toolkit::Rect;
using toolkit::Region;
using toolkit::Response;

Response settings_row_label(Region& region, const ThemeTokens& t, IconId icon, std::string_view title,
                            std::string_view description, float width) {
  const bool has_icon = icon < kNoIcon;
  // A NaN, infinite or negative width counts as 0, and the text then falls back to its floor of
  // 40.
  const float w = std::isfinite(width) ? std::max(width, 0.0f) : 0.0f;
  // The 34 is the 24 wide tile plus the item spacing of 10 set below. A width of 300 leaves 266
  // for text with an icon and 300 without; at 50 the floor wins and the content is wider than
  // asked.
  const float text_width = has_icon ? std::max(w - 34.0f, 40.0f) : std::max(w, 40.0f);

  // Measured first: the row is as high as its text, or the tile.
  toolkit::Context& ctx = region.ctx();
  const toolkit::WrappedText title_text = measure_text_block(ctx, title, 13.0f, text_width);
  std::optional<toolkit::WrappedText> description_text;
  if (!description.empty()) description_text = measure_text_block(ctx, description, 11.0f, text_width);
  // The 2 matches the column's item spacing below; change both together or the text no longer fits
  // the height reserved for it.
  const float text_height = title_text.size.y + (description_text ? description_text->size.y + 2.0f : 0.0f);
  const float height = std::max(text_height, has_icon ? 26.0f : 0.0f);

  return region
      .allocate_region_with_layout(
          {w, height}, Layout::left_to_right(toolkit::Align::Center),
          [&](Region& row) {
            row.set_item_spacing({10.0f, row.spacing().item_spacing.y});
            if (has_icon) {
              auto [tile, response] = row.allocate_exact_size({24.0f, 24.0f}, toolkit::Sense::hover());
              if (row.is_rect_visible(tile)) {
                const toolkit::Color32 fill = t.dark ? lerp_color(t.surface_elevated, t.primary, 0.12f)
                                                     : lerp_color(t.background, t.primary, 0.08f);
                row.painter().rect_filled(tile, toolkit::CornerRadius::same(6), fill);
                paint_icon(icon, row.painter(), Rect::from_center_size(tile.center(), {13.5f, 13.5f}), t.primary_text);
              }
            }
            row.allocate_region_with_layout({text_width, text_height}, Layout::top_down(toolkit::Align::Min),
                                            [&](Region& column) {
                                              column.set_item_spacing({column.spacing().item_spacing.x, 2.0f});
                                              paint_text_block(column, title_text, t.text);
                                              if (description_text)
                                                paint_text_block(column, *description_text, t.text_muted);
                                            });
          })
      .response;
}

void settings_row_stacked(Region& region, const ThemeTokens& t, IconId icon, std::string_view title,
                          std::string_view description, const std::function<void(Region&)>& control) {
  // With no vertical spacing, the 8 added below is the whole gap between label and control. The
  // setting stays on the caller's region.
  region.set_item_spacing({region.spacing().item_spacing.x, 0.0f});
  settings_row_label(region, t, icon, title, description, region.available_width());
  region.add_space(8.0f);
  bool ran = false;
  const float height = std::max(region.spacing().interact_size.y, 32.0f);
  // Right to left: the first widget the control adds sits at the right edge.
  region.allocate_region_with_layout({region.available_width(), height}, Layout::right_to_left(toolkit::Align::Center),
                                     [&](Region& row) {
                                       control(row);
                                       // Set after the control returns. The closure holds
                                       // references to locals, so the layout must run it before
                                       // returning, which the invariant checks.
                                       ran = true;
                                     });
  TAMBRELO_INVARIANT(ran, "the control row always runs");
}

}  // namespace tambrelo::widgets
