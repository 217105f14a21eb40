/*
 * Lays out a heading block from top to bottom: an optional overline, the title row with its icon,
 * an optional description and an optional rule. Colours come from one set of theme tokens read at
 * the start, and each text goes through text_block, which wraps, allocates and paints it as one
 * item. The large form has bigger type and wider gaps and leaves the icon out.
 */
#include "tambrelo/widgets/components/settings_row/section_header.hpp"

#include <string>

#include "../text_block.hpp"
#include "tambrelo/text/unicode_text.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {

using toolkit::Rect;
using toolkit::Region;

toolkit::Response SectionHeader::show(Region& region) const {
  const ThemeTokens t = current_theme(region);
  return region
      .vertical([&](Region& block) {
        // Claims the full width, so the block does not shrink to its longest text.
        block.set_min_width(block.available_width());
        block.set_item_spacing({block.spacing().item_spacing.x, large ? 4.0f : 2.0f});
        const float width = block.available_width();

        if (overline) {
          text_block(block, unicode_uppercase(*overline), 10.5f, large ? t.text_muted : t.primary_text, width);
        }

        // Title row.
        const toolkit::FontId title_font = heading_font(block, large ? 22.0f : 15.5f);
        block.horizontal([&](Region& row) {
          if (!large && icon < kNoIcon) {
            auto [cell, response] = row.allocate_exact_size({14.0f, 14.0f}, toolkit::Sense::hover());
            if (row.is_rect_visible(cell)) {
              paint_icon(icon, row.painter(), Rect::from_center_size(cell.center(), {13.5f, 13.5f}), t.primary_text);
            }
            row.add_space(2.0f);
          }
          // Asked of the row after the icon's cell and space are taken, so the title wraps within
          // what is left.
          text_block(row, title, title_font, t.text, row.available_width());
        });

        if (description) text_block(block, *description, 12.5f, t.text_muted, width);

        if (divider) {
          block.add_space(6.0f);
          auto [strip, response] = block.allocate_exact_size({block.available_width(), 1.0f}, toolkit::Sense::hover());
          if (block.is_rect_visible(strip)) {
            const float y = strip.center().y;
            block.painter().line_segment({strip.min.x, y}, {strip.max.x, y}, toolkit::Stroke(1.0f, t.border));
          }
        }
      })
      .response;
}

}  // namespace tambrelo::widgets
