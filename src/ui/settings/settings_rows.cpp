/*
 * Provides the building blocks of the settings pages: colour helpers, the framed group, the
 * caption-and-control row and a callout that stays dismissed. A row asks settings_row_layout for
 * its widths, draws its caption, then hands the control callback the width left for it. The
 * callout keeps its state in the toolkit's memory, so callers hold none.
 */
#include "ui/settings/settings_rows.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/widgets/components/callout/callout.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/settings/level_sliders.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Rect;

// Stored as a marker: the lookup tests only whether an entry exists under the key.
struct DismissedCallout {
  bool dismissed = true;
};

}  // namespace

// Scales alpha with the colour, as premultiplied bytes require, so k below 1 fades toward
// transparent. Adding 0.5 before the cut rounds to nearest (101 at 0.5 gives 51), and the clamp
// keeps the cast in range when k is negative or above 1.
toolkit::Color32 scale_color(toolkit::Color32 c, float k) {
  auto byte = [k](std::uint8_t v) {
    const float x = static_cast<float>(v) * k + 0.5f;
    return static_cast<std::uint8_t>(x <= 0.0f ? 0.0f : (x >= 255.0f ? 255.0f : x));
  };
  return toolkit::Color32::from_rgba_premultiplied(byte(c.r), byte(c.g), byte(c.b), byte(c.a));
}

// Expects an opaque colour: the stored bytes are premultiplied, and here they are read as if they
// were not.
toolkit::Color32 with_unmultiplied_alpha(toolkit::Color32 c, std::uint8_t alpha) {
  return toolkit::Color32::from_rgba_unmultiplied(c.r, c.g, c.b, alpha);
}

void show_settings_group(toolkit::Region& area, const std::function<void(toolkit::Region&)>& rows) {
  settings_card_frame(widgets::current_theme(area)).show(area, [&](toolkit::Region& inner) {
    inner.set_min_width(inner.available_width());
    inner.set_item_spacing({inner.spacing().item_spacing.x, 8.0f});
    rows(inner);
  });
}

// Below 420 px the control goes under the caption. At 420 px it gets 0.48 * 420 = 201.6 and the
// caption 204.4; at 600 px it stops at 224 and the caption takes 362.
SettingsRowLayout settings_row_layout(float width) {
  if (width < 420.0f) return {true, width, std::min(width, 224.0f)};
  const float c = std::min(0.48f * width, 224.0f);
  return {false, std::max(width - c - 14.0f, 120.0f), c};
}

void settings_row_caption(toolkit::Region& area, const AppPalette& palette, float width, const SettingsRow& row) {
  const bool dark = palette.is_dark();
  area.allocate_region_with_layout(
      {width, 36.0f}, toolkit::Layout::left_to_right(toolkit::Align::Min), [&](toolkit::Region& r) {
        r.set_item_spacing({9.0f, 1.5f});
        const Rect badge = r.allocate_exact_size({25.0f, 25.0f}, toolkit::Sense::hover()).first;
        r.painter().rect_filled(badge, toolkit::CornerRadius::same(6),
                                dark ? mix_color(palette.surface_raised, palette.violet, 0.14f)
                                     : mix_color(palette.card, palette.violet, 0.08f));
        widgets::paint_icon(row.icon, r.painter(), Rect::from_center_size(badge.center(), {13.5f, 13.5f}),
                            palette.violet_text);
        // The 34 is the 25 px badge plus the 9 px spacing set above.
        const float column = std::max(width - 34.0f, 60.0f);
        r.allocate_region_with_layout({column, 36.0f}, toolkit::Layout::top_down(), [&](toolkit::Region& text) {
          text.set_item_spacing({0.0f, 1.5f});
          // The title is cut to one line at the column width, while the description below may
          // wrap.
          const widgets::ElidedText title =
              widgets::elide_text(text.ctx(), row.title, widgets::heading_font(text, 12.5f), column);
          const Rect at = text.allocate_space(title.galley->size);
          widgets::paint_text(text.painter(), at.min.x, at.min.y, title.galley, palette.text);
          toolkit::LabelStyle style;
          style.font = toolkit::FontId::proportional(10.5f);
          style.color = palette.text_secondary;
          style.wrap = true;
          text.label(row.description, style);
        });
      });
}

// Calls control once in either arrangement, always after the caption.
void settings_control_row(toolkit::Region& area, const AppPalette& palette, const SettingsRow& row,
                          const std::function<void(toolkit::Region&, float)>& control) {
  const SettingsRowLayout layout = settings_row_layout(area.available_width());
  if (layout.stacked) {
    area.vertical([&](toolkit::Region& r) {
      r.set_item_spacing({r.spacing().item_spacing.x, 6.0f});
      settings_row_caption(r, palette, layout.caption_width, row);
      control(r, layout.control_width);
    });
    return;
  }
  area.horizontal([&](toolkit::Region& r) {
    // The layout sets 14 px aside between caption and control; this spacing uses 12 of them.
    r.set_item_spacing({12.0f, r.spacing().item_spacing.y});
    settings_row_caption(r, palette, layout.caption_width, row);
    control(r, layout.control_width);
  });
}

bool dismissable_callout(toolkit::Region& area, toolkit::Id id, widgets::Tone tone, std::string_view title,
                         std::string_view body) {
  toolkit::Memory& memory = area.ctx().memory();
  // The body is part of the key, so a dismissed callout comes back when its text changes.
  const toolkit::Id key = id.with("dismissed").with(body);
  if (memory.temp_ptr<DismissedCallout>(key)) return false;
  const widgets::CalloutOutput out =
      widgets::Callout{
          .title = title, .body = body, .dismiss_text = "Dismiss", .id_salt = id, .tone = tone, .dismissable = true}
          .show(area);
  // Takes effect from the next pass; this one has already drawn the callout and still returns
  // true.
  if (out.dismissed) memory.insert_temp_kept(key, DismissedCallout{});
  return true;
}

}  // namespace tambrelo::ui
