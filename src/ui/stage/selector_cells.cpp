/*
 * Lays out the framed selector row and supplies the parts its cells are built from: icon slot,
 * drop-down button with popup, option row and popup button. stage_selector_row picks the wide or
 * narrow layout from the stage width, turns the card's inner width into drop-down widths and hands
 * these to the cells together with the caller's action list. The width functions are plain
 * arithmetic on floats and touch no region. Which popup is open is remembered by the toolkit
 * context under the drop-down's id, so a cell's salt and its place in the region tree have to stay
 * the same from pass to pass.
 */
#include "ui/stage/selector_cells.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/scroll_area.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/stage/audio_output_selector.hpp"
#include "ui/stage/midi_input_selector.hpp"
#include "ui/stage/patch_selector.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Id;
using toolkit::Layout;
using toolkit::Rect;
using toolkit::Region;
using toolkit::RegionBuilder;
using toolkit::Stroke;

constexpr widgets::IconId kChevronUp = 4;
constexpr widgets::IconId kChevronDown = 5;
constexpr widgets::IconId kRefreshIcon = 93;
// selector_dropdown subtracts this margin on both sides of the button's width, so that content
// plus margins come out as wide as the button.
constexpr float kPopupMargin = 5.0f;
constexpr float kPopupMinContentWidth = 210.0f;
// The value's inset on the left, and the chevron's room on the right.
constexpr float kValueInset = 9.0f;
// The 14 px chevron is centred 13 px from the right edge and covers 6 to 20 px from it, which
// leaves 6 px between it and the longest value. The painter and selector_dropdown_fit_width must
// use the same figure, or a width that was measured to fit would still cut the text.
constexpr float kChevronRoom = 26.0f;
// The wide row's device cells: icon slot, gap in a cell, divider, gap.
constexpr float kIconSlotWidth = 15.0f;
constexpr float kWideCellGap = 5.0f;
// Counted in wide_device_cells_width, not measured: it has to agree with the width that
// vertical_divider really takes.
constexpr float kDividerWidth = 13.0f;
constexpr float kWideRegionGap = 8.0f;
// Left free between the patch segments and a grown device cell.
constexpr float kWideKeptFree = 12.0f;

// Shared by painting and measuring, so a value is measured in the font it is drawn with.
toolkit::FontId value_font(Region& ui, const SelectorDropdown& d) {
  return d.strong ? widgets::heading_font(ui, 13.0f) : toolkit::FontId::proportional(13.0f);
}

// Clamp that sends a value that is not a number to the low end.
float clamp_or_low(float v, float lo, float hi) { return v >= lo ? std::min(v, hi) : lo; }

// One cell of the row: its region salted by the kind, items in the given
// direction with the cell's gap.
template <class F>
void selector_cell(Region& row, std::string_view kind, Layout layout, float gap, F&& contents) {
  // A drop-down derives its id from the region it sits in, so this salt lets two cells use the
  // same drop-down salt without sharing one popup.
  row.scope_builder(RegionBuilder{}.with_id_salt(selector_cell_salt(kind)).with_layout(layout), [&](Region& cell) {
    cell.set_item_spacing({gap, cell.spacing().item_spacing.y});
    cell.set_interact_height(kSelectorRowHeight);
    contents(cell);
  });
}

// Both directions read the same on screen: audio icon, audio value, MIDI icon, MIDI value. Right
// to left, the first item added lands furthest right, so MIDI is added before audio and each
// drop-down before its icon. frame.audio_output and frame.status are dereferenced unchecked and
// must be set.
void device_cells(Region& row, const UiFrameContext& frame, const AppPalette& palette, const AppStrings& strings,
                  std::vector<UiAction>& actions, float audio_width, float midi_width, bool right_to_left) {
  const float gap = right_to_left ? kWideCellGap : 4.0f;
  const Layout layout = right_to_left ? Layout::right_to_left() : Layout::left_to_right();
  auto audio = [&](Region& cell) {
    auto icon = [&] {
      selector_cell_icon(cell, kAudioOutputIcon, audio_output_icon_color(palette, *frame.audio_output),
                         strings[kAudioOutputEntry]);
    };
    if (!right_to_left) icon();
    audio_output_dropdown(cell, palette, strings, frame, actions, audio_width);
    if (right_to_left) icon();
  };
  auto midi = [&](Region& cell) {
    auto icon = [&] {
      selector_cell_icon(cell, kMidiInputIcon, midi_input_icon_color(palette, frame.status->midi),
                         strings[kMidiInputEntry]);
    };
    if (!right_to_left) icon();
    midi_input_dropdown(cell, palette, strings, frame, actions, midi_width);
    if (right_to_left) icon();
  };
  if (right_to_left) {
    selector_cell(row, kMidiCellKind, layout, gap, midi);
    widgets::vertical_divider(row);
    selector_cell(row, kAudioCellKind, layout, gap, audio);
  } else {
    selector_cell(row, kAudioCellKind, layout, gap, audio);
    selector_cell(row, kMidiCellKind, layout, gap, midi);
  }
}

// Paints only; the click and the popup are settled by selector_dropdown beforehand. Everything is
// clipped to the button, so a value in a very narrow one cannot run into its neighbour.
void paint_dropdown_button(Region& ui, const widgets::ThemeTokens& t, const SelectorDropdown& d, Rect rect,
                           bool hovered, bool open, bool focused) {
  if (!ui.is_rect_visible(rect)) return;
  toolkit::Context& ctx = ui.ctx();
  toolkit::Painter p = ui.painter().with_clip_rect(rect);
  const CornerRadius radius = CornerRadius::same(6);
  const Color32 base = t.dark ? widgets::lerp_color(t.surface_elevated, t.hover, 0.72f) : t.surface_elevated;
  const Color32 fill = hovered || open ? widgets::lerp_color(base, t.hover, 0.7f) : base;
  // An open popup and keyboard focus share the thicker primary border, while hover alone changes
  // just the fill.
  const Stroke border = open || focused ? Stroke(1.5f, t.primary)
                                        : Stroke(1.0f, widgets::lerp_color(base, t.border, t.dark ? 0.36f : 0.48f));
  p.rect_filled(rect, radius, fill);
  p.rect_stroke(rect, radius, border, toolkit::StrokeKind::Inside);
  const float cy = rect.center().y;
  const float x = rect.min.x + kValueInset;
  // A button 118 px wide leaves 118 - 26 - 9 = 83 px for the value. Under 43 px the floor of 8
  // takes over, so the elision is not asked for a zero or negative width.
  const float room = std::max(rect.max.x - kChevronRoom - x, 8.0f);
  const toolkit::FontId font = value_font(ui, d);
  const widgets::ElidedText text = widgets::elide_text(ctx, d.value_text, font, room);
  const Color32 color = d.text_color.value_or(t.text);
  widgets::paint_text(p, x, cy - text.galley->size.y / 2.0f, text.galley, color);
  widgets::paint_icon(open ? kChevronUp : kChevronDown, p,
                      Rect::from_center_size({rect.max.x - 13.0f, cy}, {14.0f, 14.0f}), t.text_muted);
}

}  // namespace

// A stage width that is not a number fails the comparison and gets the narrow layout.
bool selector_row_is_wide(float stage_width, bool compact) { return !compact && stage_width >= kWideRowMinWidth; }

// The 57 px equal three icon slots of 15 px, each with the 4 px cell gap; the two gaps between
// cells come off as well. A normal row of 600 px gives (600 - 57 - 20) / 3 = 174.3 px each. A
// compact row reaches the floor of 60 at 249 px, and below that the cells need more than the row
// has. The comparison is written so that a width that is not a number also ends at 60.
float selector_dropdown_width(float row_width, bool compact) {
  const float gap = compact ? 6.0f : 10.0f;
  const float share = (row_width - 57.0f - 2.0f * gap) / 3.0f;
  return share >= 60.0f ? share : 60.0f;
}

// The segments are sized first and the device cells split what is left. For a row of 860 px the
// segments take 387, rest is 445 and e is 389, giving MIDI 178.9 and audio 210.1. At 1000 px the
// segments take 450 and e is 466, so both device widths stop at their maxima, 196 and 224; the
// remainder is what grow_device_dropdowns may hand out.
WideSelectorWidths wide_selector_widths(float row_width) {
  WideSelectorWidths w;
  w.segments = clamp_or_low(0.45f * row_width, 385.0f, 490.0f);
  const float rest = row_width - w.segments - 28.0f;
  const float e = (rest >= 240.0f ? rest : 240.0f) - 56.0f;
  w.midi = clamp_or_low(0.46f * e, 118.0f, 196.0f);
  w.audio = clamp_or_low(0.54f * e, 132.0f, 224.0f);
  return w;
}

// Widths only ever increase here. With audio lacking 30 and MIDI 10, a spare of 32 leaves a room
// of 20, so the share is 0.5 and they grow by 15 and 5. From a spare of 52 on, both get all they
// need and no more.
WideSelectorWidths grow_device_dropdowns(WideSelectorWidths widths, float audio_needs, float midi_needs, float spare) {
  const float audio_lacks = audio_needs > widths.audio ? audio_needs - widths.audio : 0.0f;
  const float midi_lacks = midi_needs > widths.midi ? midi_needs - widths.midi : 0.0f;
  const float room = spare - kWideKeptFree;
  const float lacks = audio_lacks + midi_lacks;
  // The negated comparisons also return the widths unchanged when a sum is not a number, and the
  // first one keeps the division below from having a zero divisor.
  if (!(lacks > 0.0f) || !(room > 0.0f)) return widths;
  const float share = std::min(room / lacks, 1.0f);
  widths.audio += audio_lacks * share;
  widths.midi += midi_lacks * share;
  return widths;
}

// Comes to the two widths plus 40 + 13 + 16 = 69 px. It must follow what device_cells places when
// right_to_left is true; an item added there without being counted here would be pushed out of the
// row.
float wide_device_cells_width(const WideSelectorWidths& widths) {
  return widths.audio + widths.midi + 2.0f * (kIconSlotWidth + kWideCellGap) + kDividerWidth + 2.0f * kWideRegionGap;
}

Id selector_cell_salt(std::string_view kind) { return Id::null().with_pair(kSelectorCellId, kind); }

void stage_selector_row(Region& ui, const UiFrameContext& frame, const AppPalette& palette, const AppStrings& strings,
                        bool compact, std::vector<UiAction>& ui_actions) {
  // Measured before the card takes its margins, whereas the drop-down widths below start from the
  // width inside them.
  const bool wide = selector_row_is_wide(ui.available_width(), compact);
  toolkit::Frame card = toolkit::Frame::none()
                            .with_fill(palette.is_dark() ? palette.surface : palette.card)
                            .with_stroke(Stroke(1.0f, palette.border))
                            .with_corner_radius(CornerRadius::same(10));
  card.inner_margin = compact ? toolkit::Margin{8.0f, 8.0f, 5.0f, 5.0f} : toolkit::Margin{10.0f, 10.0f, 6.0f, 6.0f};
  card.show(ui, [&](Region& inner) {
    const float w = inner.available_width();
    inner.allocate_region_with_layout({w, kSelectorRowHeight}, Layout::left_to_right(), [&](Region& row) {
      row.set_interact_height(kSelectorRowHeight);
      row.set_item_spacing({compact ? 6.0f : 10.0f, row.spacing().item_spacing.y});
      if (!wide) {
        const float a = selector_dropdown_width(w, compact);
        const PatchTexts current = patch_texts(strings, frame.settings->selected_patch);
        selector_cell(row, kPatchCellKind, Layout::left_to_right(), 4.0f,
                      [&](Region& cell) { patch_dropdown(cell, frame, strings, palette, ui_actions, a, current); });
        device_cells(row, frame, palette, strings, ui_actions, a, a, false);
        return;
      }
      const WideSelectorWidths widths = wide_selector_widths(w);
      selector_cell(row, kPatchCellKind, Layout::left_to_right(), 4.0f,
                    [&](Region& cell) { patch_segments(cell, frame, ui_actions, widths.segments); });
      // The device cells fill the remainder from the right edge, so leftover room gathers between
      // them and the patch segments.
      row.with_layout(Layout::right_to_left(), [&](Region& rest) {
        rest.set_interact_height(kSelectorRowHeight);
        rest.set_item_spacing({kWideRegionGap, rest.spacing().item_spacing.y});
        // Kept as strings in this scope because the measuring below holds only views of them.
        const std::string audio = audio_output_caption(frame, strings);
        const std::string midi = midi_input_value_text(frame.status->midi, strings);
        // The record leaves strong at false, so the value is measured in the plain 13 px font.
        auto fit = [&](std::string_view value) {
          SelectorDropdown d;
          d.value_text = value;
          return selector_dropdown_fit_width(rest, d);
        };
        // The spare is negative when the cells already exceed the remainder; they then keep their
        // starting widths.
        const WideSelectorWidths grown = grow_device_dropdowns(
            widths, fit(audio), fit(midi), rest.available_width() - wide_device_cells_width(widths));
        device_cells(rest, frame, palette, strings, ui_actions, grown.audio, grown.midi, true);
      });
    });
  });
}

// The slot is allocated even when it is out of view, so the items after it do not move.
toolkit::Response selector_cell_icon(Region& ui, widgets::IconId icon, Color32 color, std::string_view tooltip) {
  auto [rect, response] = ui.allocate_exact_size({kIconSlotWidth, kSelectorRowHeight}, toolkit::Sense::hover());
  if (ui.is_rect_visible(rect)) {
    widgets::paint_icon(icon, ui.painter(), Rect::from_center_size(rect.center(), {14.0f, 14.0f}), color);
  }
  response.on_hover_text(tooltip);
  return response;
}

// The order matters: take the click, toggle the popup, run its contents, read the open flag again,
// then paint. The button is thus drawn in the state the pass ends with, including a popup opened
// or closed during it.
toolkit::Response selector_dropdown(Region& ui, const SelectorDropdown& d,
                                    const std::function<void(Region&)>& contents) {
  toolkit::Context& ctx = ui.ctx();
  const widgets::ThemeTokens t = widgets::current_theme(ui);
  const Id id = ui.id().with(d.salt);
  const float width = std::max(d.width, 0.0f);
  const Rect granted = ui.allocate_space({width, kSelectorRowHeight});
  // The button keeps exactly the asked size, centred in whatever rectangle the layout granted.
  const Rect rect = Rect::from_center_size(granted.center(), {width, kSelectorRowHeight});
  toolkit::Response response = ui.interact(rect, id, toolkit::Sense::click_sense());
  // Toggling before the flag is read lets the popup appear in the same pass as the click.
  if (response.clicked()) ctx.toggle_popup(id);
  bool open = ctx.is_popup_open(id);
  if (open) {
    toolkit::Frame frame;
    frame.fill = t.surface_elevated;
    frame.stroke = Stroke(1.0f, t.border);
    frame.corner_radius = CornerRadius::same(10);
    frame.inner_margin = toolkit::Margin::same(kPopupMargin);
    frame.shadow = t.dark ? toolkit::Shadow{{0, 14}, 36, 0, Color32::from_black_alpha(150)}
                          : toolkit::Shadow{{0, 12}, 30, 0, Color32::from_black_alpha(34)};
    toolkit::PopupOptions options;
    options.frame = frame;
    // At least as wide as the button, and room for a name beside the mark.
    const float screen_room = std::max(ctx.screen_rect().width() - 24.0f - 2.0f * kPopupMargin, 80.0f);
    // A 300 px button gives 290 px of content, which with the margins is 300 again. A 174 px
    // button gives 164, raised to 210. On a screen 200 px wide the room is 200 - 24 - 10 = 166 px,
    // and that limit wins over the minimum.
    const float content_width = std::min(std::max(width - 2.0f * kPopupMargin, kPopupMinContentWidth), screen_room);
    const float max_height = d.popup_max_height.value_or(toolkit::kDefaultPopupMaxHeight);
    toolkit::popup_below(ui, id, response, options, [&](Region& popup) {
      // The width is set before the list scrolls, so the scroll area takes it.
      popup.set_width(content_width);
      toolkit::ScrollArea::vertical().id_salt(id.with("scroll")).max_height(max_height).show(popup, [&](Region& list) {
        // selector_option_row takes its height from this setting.
        list.set_interact_height(kOptionHeight);
        list.set_item_spacing({list.spacing().item_spacing.x, 2.0f});
        if (contents) contents(list);
      });
    });
    // The contents may have closed the popup, for example after a choice, so the earlier value can
    // be stale.
    open = ctx.is_popup_open(id);
  }
  // While the popup shows, the tooltip is held back so the two do not compete for the same place.
  if (!open) response.on_hover_text(d.tooltip);
  toolkit::WidgetInfo info =
      toolkit::WidgetInfo::labelled(toolkit::WidgetRole::ComboBox, ui.is_enabled(), std::string(d.tooltip));
  info.value = std::string(d.value_text);
  info.state = open ? "open" : "closed";
  response.widget_info(std::move(info));
  paint_dropdown_button(ui, t, d, rect, response.hovered(), open, response.has_focus());
  return response;
}

// Reverses the painter's sum. A text of 101.3 px gives 102 + 9 + 26 + 1 = 138, and the painter
// then finds 138 - 35 = 103 px of room. The extra pixel is slack against rounding in the layout.
float selector_dropdown_fit_width(Region& ui, const SelectorDropdown& d) {
  const float text = ui.ctx().layout_single_line(d.value_text, value_font(ui, d), toolkit::WHITE)->size.x;
  return std::ceil(text) + kValueInset + kChevronRoom + 1.0f;
}

bool selector_option_row(Region& ui, Id salt, std::string_view text, bool selected, std::string_view tooltip) {
  bool clicked = false;
  // The rows of one popup need different salts, since the salt is what tells their regions apart.
  ui.scope_builder(RegionBuilder{}.with_id_salt(salt), [&](Region& r) {
    const widgets::ThemeTokens t = widgets::current_theme(r);
    auto [rect, response] =
        r.allocate_exact_size({r.available_width(), r.spacing().interact_size.y}, toolkit::Sense::click_sense());
    response.widget_info(toolkit::WidgetInfo::selected_labelled(toolkit::WidgetRole::SelectableLabel, r.is_enabled(),
                                                                selected, std::string(text)));
    if (r.is_rect_visible(rect)) {
      toolkit::Painter p = r.painter().with_clip_rect(rect);
      const bool hot = response.hovered() || response.has_focus();
      if (selected) p.rect_filled(rect, CornerRadius::same(6), t.primary_tint);
      if (hot) p.rect_filled(rect, CornerRadius::same(6), selected ? t.primary_tint : t.hover);
      if (response.has_focus()) p.rect_stroke(rect.shrink(0.5f), CornerRadius::same(5), Stroke(1.0f, t.primary));
      const toolkit::FontId font = toolkit::FontId::proportional(13.0f);
      // 10 px are kept free on each side of the text, with a floor of 8 px for the text itself.
      const widgets::ElidedText label = widgets::elide_text(r.ctx(), text, font, std::max(rect.width() - 20.0f, 8.0f));
      widgets::paint_text(p, rect.min.x + 10.0f, rect.center().y - label.galley->size.y / 2.0f, label.galley,
                          selected ? t.primary_text : t.text);
    }
    if (!tooltip.empty()) response.on_hover_text(tooltip);
    clicked = response.clicked();
  });
  return clicked;
}

bool selector_popup_button(Region& ui, std::string_view region_id, std::string_view label) {
  bool clicked = false;
  // The region is salted by its own text and not by the label, so a translated label leaves the
  // button's id alone.
  ui.scope_builder(RegionBuilder{}.with_id_salt(Id::make(region_id)), [&](Region& r) {
    widgets::Button button;
    button.label = label;
    button.kind = widgets::ButtonKind::Secondary;
    button.size = widgets::ButtonSize::Large;
    button.leading_icon = kRefreshIcon;
    button.full_width = true;
    clicked = button.show(r).clicked();
  });
  return clicked;
}

}  // namespace tambrelo::ui
