/*
 * Lays out the Performance page: the levels card, then two cards that switch the note labels and
 * the key hints. Each pass copies both flags from the settings, lets the cards flip the copies,
 * and turns a reported change into an action. A card animates a 0..1 amount from its flag and uses
 * it for its tint, its border and the text in its preview. The preview is painted from plain
 * rectangles in fixed order, white keys before black ones.
 */
#include "ui/settings/performance_section.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/components/settings_row/section_header.hpp"
#include "tambrelo/widgets/components/toggle_switch/toggle_switch.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/settings/level_sliders.hpp"
#include "ui/settings/settings_rows.hpp"

namespace tambrelo::ui {
namespace settings {
namespace {

using palette_detail::hex;
using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Stroke;

// One letter for each of the five white keys, left to right; the painting loop indexes this
// directly, so the count must match.
constexpr std::string_view kWhiteHints[] = {"Z", "X", "C", "V", "B"};
constexpr std::string_view kBlackHints[] = {"S", "D", "G"};
// Black keys sit on the borders between white keys, counted in key widths from the left. Border 3
// is skipped because E and F have no black key between them.
constexpr int kBlackBoundaries[] = {1, 2, 4};

// Badge, title and the switch pushed to the right end.
bool overlay_toggle_header(toolkit::Region& row, const AppPalette& palette, widgets::IconId icon,
                           std::string_view title, bool& value) {
  const bool dark = palette.is_dark();
  bool changed = false;
  row.horizontal([&](toolkit::Region& r) {
    const Rect badge = r.allocate_exact_size({20.0f, 20.0f}, toolkit::Sense::hover()).first;
    r.painter().rect_filled(badge, CornerRadius::same(5), with_unmultiplied_alpha(palette.violet, dark ? 32 : 20));
    widgets::paint_icon(icon, r.painter(), Rect::from_center_size(badge.center(), {12.0f, 12.0f}), palette.violet_text);
    toolkit::LabelStyle style;
    style.font = widgets::heading_font(r, 12.5f);
    style.color = palette.text;
    style.wrap = false;
    r.label(title, style);
    r.with_layout(toolkit::Layout::right_to_left(), [&](toolkit::Region& right) {
      toolkit::Response toggle = widgets::ToggleSwitch{value}.show(right);
      toggle.on_hover_text(title);
      changed = toggle.changed();
    });
  });
  return changed;
}

}  // namespace

// Rounding down keeps both cards and the 10 px gap inside the row: at 375 px each card is
// floor(182.5) = 182, and 182 + 10 + 182 = 374. At 369 px the cards stack at full width.
OverlayCardsLayout overlay_cards_layout(float width) {
  if (width >= 370.0f) return {true, std::floor((width - 10.0f) / 2.0f)};
  return {false, width};
}

bool overlay_toggle_card(toolkit::Region& area, const AppPalette& palette, std::string_view id, widgets::IconId icon,
                         std::string_view title, std::string_view description, bool& value, OverlayKind kind,
                         float card_width, bool reduced_motion) {
  toolkit::Context& ctx = area.ctx();
  // Keys both the animation state and the widget scope, so two cards shown together need different
  // ids.
  const toolkit::Id own = toolkit::Id::make(id);
  // Driven by the copy as it stands when the card starts drawing.
  const float t =
      widgets::animate_bool(0.16f, widgets::Easing::EaseOutCubic, ctx, own.with("anim"), value, reduced_motion).value;
  const bool dark = palette.is_dark();
  const Color32 base = dark ? mix_color(palette.background, palette.surface, 0.72f) : palette.card;
  // The violet share grows with t, to at most 8 % in dark and 4 % in light; at t = 0 the card has
  // its base colour.
  const Color32 fill = mix_color(base, palette.violet, (dark ? 0.08f : 0.04f) * t);
  const toolkit::Frame frame = toolkit::Frame::none()
                                   .with_fill(fill)
                                   .with_stroke(Stroke(1.0f, mix_color(palette.border, palette.violet, 0.55f * t)))
                                   .with_inner_margin(toolkit::Margin::same(10.0f))
                                   .with_corner_radius(CornerRadius::same(10));
  bool changed = false;
  area.scope_with_id(own, [&](toolkit::Region& scope) {
    scope.with_layout(toolkit::Layout::top_down(), [&](toolkit::Region& column_region) {
      column_region.set_width(card_width);
      frame.show(column_region, [&](toolkit::Region& inner) {
        // Takes off the 10 px padding and the 1 px border on both sides: a 180 px card leaves 158
        // px. The content is never set narrower than 120 px.
        const float column = std::max(card_width - 22.0f, 120.0f);
        inner.set_width(column);
        inner.set_item_spacing({inner.spacing().item_spacing.x, 6.0f});
        // The call stands left of the || so that it runs whatever changed holds; swapped, a true
        // flag would skip drawing the header.
        changed = overlay_toggle_header(inner, palette, icon, title, value) || changed;
        const toolkit::Response preview = inner.allocate_response({column, 50.0f}, toolkit::Sense::click_sense());
        // The preview is a bare click area with no state of its own, so the flip and the change
        // flag are set by hand.
        if (preview.clicked()) {
          value = !value;
          changed = true;
        }
        // Built after the click is handled, so the selected state reported is the new one,
        // although t still comes from the value before the flip.
        toolkit::WidgetInfo info =
            toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Button, inner.is_enabled(), std::string(title));
        info.selected = value;
        preview.widget_info(std::move(info));
        // Only the painting is skipped when out of view; the space, the click and the widget info
        // are handled either way.
        if (inner.is_rect_visible(preview.rect())) {
          paint_overlay_preview(inner.painter(), preview.rect(), palette, kind, t);
        }
        toolkit::LabelStyle style;
        style.font = toolkit::FontId::proportional(10.5f);
        style.color = palette.text_secondary;
        style.wrap = true;
        inner.label(description, style);
      });
    });
  });
  return changed;
}

void paint_overlay_preview(toolkit::Painter& painter, Rect rect, const AppPalette& palette, OverlayKind kind, float t) {
  const bool dark = palette.is_dark();
  const float x0 = rect.min.x, x1 = rect.max.x, y0 = rect.min.y, y1 = rect.max.y;
  painter.rect_filled(rect, CornerRadius::same(7), dark ? hex(0x101219) : hex(0xDCE0EE));
  const float left = x0 + 4.0f;
  // Width of one key slot after a 4 px margin on both sides: a 158 px preview gives 150 / 5 = 30
  // px.
  const float k = (x1 - 4.0f - left) / 5.0f;
  const Color32 edge = Color32::from_rgba_unmultiplied(0x78, 0x80, 0x96, 72);
  // Below this the text would be almost transparent, so it is not laid out at all; a card that is
  // fully off has t = 0 and draws bare keys.
  const bool labels = t > 0.04f;
  const Color32 white_text = scale_color(mix_color(hex(0x383E52), palette.violet, 0.55f), t);
  for (int i = 0; i < 5; ++i) {
    const float kx = left + static_cast<float>(i) * k + 0.75f;
    // Each key is inset by 0.75 px on both sides of its slot, leaving 1.5 px between neighbours: a
    // 30 px slot holds a 28.5 px key. The 4 px floor keeps the width positive in a very narrow
    // preview.
    const Rect key = Rect::from_min_size({kx, y0 + 4.0f}, {std::max(k - 1.5f, 4.0f), (y1 - 4.0f) - (y0 + 4.0f)});
    painter.rect_filled(key, CornerRadius::same(3), palette.ivory);
    painter.rect_stroke(key, CornerRadius::same(3), Stroke(0.75f, edge), toolkit::StrokeKind::Inside);
    if (!labels) continue;
    // Only the first key, the C, gets a note name; the hints below go on all five.
    if (kind == OverlayKind::NoteLabels && i == 0) {
      widgets::paint_text_aligned(painter, key.center().x, y1 - 11.0f, toolkit::Align2::center_center(), "C4",
                                  toolkit::FontId::proportional(9.5f), white_text);
    } else if (kind == OverlayKind::KeyHints) {
      widgets::paint_text_aligned(painter, key.center().x, y1 - 11.0f, toolkit::Align2::center_center(), kWhiteHints[i],
                                  toolkit::FontId::monospace(9.5f), white_text);
    }
  }
  const float white_height = (y1 - 4.0f) - (y0 + 4.0f);
  const Color32 black_text = scale_color(hex(0xECE8FF), t);
  // Runs after all the white keys, since each black key overlaps two of them and would otherwise
  // be partly covered.
  for (int j = 0; j < 3; ++j) {
    const float cx = left + static_cast<float>(kBlackBoundaries[j]) * k;
    // Centred on the border, 0.56 of a slot wide and 58 % of the white height: with 30 px slots
    // and a 50 px preview, 16.8 by 24.36 px.
    const Rect key({cx - 0.28f * k, y0 + 4.0f}, {cx + 0.28f * k, y0 + 4.0f + 0.58f * white_height});
    painter.rect_filled(key, CornerRadius::same(2), palette.ebony);
    if (kind == OverlayKind::KeyHints && labels) {
      widgets::paint_text_aligned(painter, cx, key.max.y - 5.5f, toolkit::Align2::center_center(), kBlackHints[j],
                                  toolkit::FontId::monospace(8.5f), black_text);
    }
  }
}

}  // namespace settings

void performance_section(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                         const UiFrameContext& frame, std::vector<UiAction>& ui_actions) {
  using settings::OverlayKind;
  // frame.settings must not be null.
  const AppSettings& values = *frame.settings;
  widgets::SectionHeader{.title = strings[77], .icon = 101}.show(area);
  area.add_space(6.0f);
  level_sliders_card(area, LevelSlidersContent{values, strings[63], strings[78], strings[127], ui_actions, palette});
  area.add_space(8.0f);
  widgets::SectionHeader{.title = strings[128], .icon = 123}.show(area);
  area.add_space(4.0f);

  // Local copies for the cards to flip; the settings themselves stay untouched in this pass.
  bool labels = values.show_note_labels;
  bool hints = values.show_keyboard_hints;
  bool labels_changed = false;
  bool hints_changed = false;
  // Measured on the page's own region, before the cards open a nested one, and used for both the
  // direction and the width.
  const settings::OverlayCardsLayout layout = settings::overlay_cards_layout(area.available_width());
  // One body for both directions, so the card order and the ids stay the same when the window
  // crosses the 370 px limit. The software_host flag is passed as the cards' reduced-motion
  // switch.
  auto cards = [&](toolkit::Region& r) {
    labels_changed =
        settings::overlay_toggle_card(r, palette, "settings-overlay-notes", 115, strings[79], strings[129], labels,
                                      OverlayKind::NoteLabels, layout.card_width, frame.software_host);
    if (layout.side_by_side) {
      // Item spacing already supplies part of the gap, so only the rest is added: with a spacing
      // of 8, 2 px more makes the 10 that overlay_cards_layout reserved.
      r.add_space(10.0f - r.spacing().item_spacing.x);
    } else {
      r.add_space(8.0f - r.spacing().item_spacing.y);
    }
    hints_changed = settings::overlay_toggle_card(r, palette, "settings-overlay-hints", 205, strings[80], strings[130],
                                                  hints, OverlayKind::KeyHints, layout.card_width, frame.software_host);
  };
  if (layout.side_by_side) {
    area.horizontal_top(cards);
  } else {
    area.vertical(cards);
  }
  // Labels before hints, one action each with the final value.
  if (labels_changed) ui_actions.emplace_back(ui_action::SetShowNoteLabels{labels});
  if (hints_changed) ui_actions.emplace_back(ui_action::SetShowKeyboardHints{hints});
}

}  // namespace tambrelo::ui
