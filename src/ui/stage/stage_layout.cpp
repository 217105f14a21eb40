/*
 * Lays out and paints the stage on each pass: washes behind, then from top to bottom the selector
 * row, a notice if one applies, the controls and the keyboard. show_stage sets up the scroll area
 * and hands over to stage_contents, which picks the compact strip or the deck by density. Layout
 * functions turn sizes into rectangles and widths, and drawing functions follow them. Blocks share
 * one shrinking height, so their order matters: spare room is measured before the controls, the
 * flexible gap after them, and the keyboard comes last. Notice clicks are not handled here but
 * appended to the caller's ui_actions.
 */
#include "ui/stage/stage_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/scroll_area.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/status_words.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/computer_controls.hpp"
#include "ui/stage/keyboard_strip.hpp"
#include "ui/stage/performance_controls.hpp"
#include "ui/stage/selector_cells.hpp"
#include "ui/stage/stage_display.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Id;
using toolkit::Rect;
using toolkit::Region;

constexpr widgets::IconId kWarningNoticeIcon = 133;
constexpr widgets::IconId kAudioNoticeIcon = 134;
constexpr widgets::IconId kNoticeButtonIcon = 93;
constexpr float kNoticeIconWidth = 24.0f;
constexpr float kNoticeButtonWidth = 104.0f;
constexpr float kNoticeBriefBelow = 160.0f;  // stage height left for the notice and below
// Height kept for the keys before the flexible gap takes anything.
constexpr float kKeysMinimum = 96.0f;
// Both the drawn rows and compact_strip_height use this, so that the room reserved for the strip
// matches what is drawn.
constexpr float kStripRowHeight = 26.0f;
constexpr float kCompactGapMost = 6.0f;  // the flexible gap above the keys
constexpr float kDeckGapMost = 10.0f;
constexpr std::string_view kStageScrollId = "tambrelo-stage-scroll";

// A child placed at a rectangle already taken by its parent.
template <class F>
void child_at(Region& ui, std::string_view id, Rect rect, F&& contents) {
  // Without allocation the parent's cursor stays where it is, so a child inside an already
  // reserved rectangle does not add its height to the parent a second time.
  ui.scope_builder(toolkit::RegionBuilder{}.with_id_salt(Id::make(id)).with_max_rect(rect).without_allocation(),
                   std::forward<F>(contents));
}

// Two gradients across the top: violet on the left to sky on the right,
// fading downward; skipped by the software host.
void paint_stage_washes(toolkit::Painter& painter, Rect area, const AppPalette& palette) {
  const bool dark = palette.is_dark();
  // The wash covers 44 % of the height up to 240 px: an area 500 px high gets 220 px, and from
  // about 546 px on the cap holds.
  const float tall = std::min(0.44f * area.height(), 240.0f);
  paint_gradient_rect(painter, Rect{area.min, {area.max.x, area.min.y + tall}},
                      color_with_alpha(palette.violet, dark ? 0.048f : 0.026f),
                      color_with_alpha(palette.sky, dark ? 0.028f : 0.018f), toolkit::TRANSPARENT,
                      toolkit::TRANSPARENT);
  // A second, fainter band over the top 88 px adds to the first, so the tint is strongest at the
  // upper edge.
  const float f = dark ? 0.024f : 0.012f;
  paint_gradient_rect(painter, Rect{area.min, {area.max.x, area.min.y + 88.0f}}, color_with_alpha(palette.violet, f),
                      color_with_alpha(palette.sky, 0.7f * f), toolkit::TRANSPARENT, toolkit::TRANSPARENT);
}

// What one notice shows and does. The texts are views into the string table and the frame's state,
// so a Notice must not outlive the pass that built it. An empty detail means neither a third line
// nor a tooltip.
struct Notice {
  std::string_view title;
  std::string_view body;
  std::string_view detail;
  std::string_view button;
  Color32 tone;
  widgets::IconId icon = kAudioNoticeIcon;
  widgets::ButtonKind kind = kSoftButton;
  std::optional<UiAction> action;  // none: no button
};

// The audio notice comes first; the MIDI notice only while the output works;
// then a settings save that failed, with its reason as the body: what the
// player changes is lost at exit until a save succeeds, which clears it.
std::optional<Notice> stage_notice(const UiFrameContext& frame, const AppStrings& strings, const AppPalette& palette) {
  // The sources are pointers that may be null, and a null one is passed over: a frame without
  // audio state can still show the MIDI or the save notice.
  if (frame.audio_output != nullptr) {
    if (const auto* failed = std::get_if<AudioOutputState::Failed>(&frame.audio_output->value)) {
      return Notice{strings[44],  strings[45],      failed->message, strings[37],
                    palette.rose, kAudioNoticeIcon, kSoftButton,     ui_action::RetryAudio{}};
    }
  }
  // The midi text goes into the detail, so it appears under the body and again as the tooltip.
  if (frame.status != nullptr && frame.status->midi.tag == MidiInputStatus::Tag::Interrupted) {
    return Notice{strings[46],   strings[47],        frame.status->midi.text, strings[36],
                  palette.amber, kWarningNoticeIcon, kAccentButton,           ui_action::RefreshMidi{}};
  }
  // Two tests, because the pointer may be null and the optional behind it may be empty; only a
  // note that is really there is dereferenced twice below.
  if (frame.settings_save_note != nullptr && *frame.settings_save_note) {
    return Notice{strings[51],   **frame.settings_save_note, "",          "",
                  palette.amber, kWarningNoticeIcon,         kSoftButton, std::nullopt};
  }
  return std::nullopt;
}

// Draws the button and returns whether it was clicked in this pass. With fill it takes the full
// width of its cell, as it does when it stands below the text.
bool notice_button(Region& ui, const Notice& notice, float width, bool fill) {
  const widgets::Button button{.label = notice.button,
                               .min_width = width,
                               .leading_icon = kNoticeButtonIcon,
                               .kind = notice.kind,
                               .size = widgets::ButtonSize::Large,
                               .full_width = fill};
  return button.show(ui).clicked();
}

// What the button's label and icon need: the label in the kit's button
// family, the icon and its gap, the padding on both sides.
float notice_button_width(Region& ui, const Notice& notice) {
  const widgets::ButtonMetrics m =
      widgets::button_metrics(widgets::ButtonSize::Large, widgets::current_theme(ui).comfortable);
  // The style table may have no entry for buttons; the proportional family then stands in, so the
  // lookup never dereferences the end iterator.
  const auto style = ui.style().text_styles.find(toolkit::TextStyle::Button);
  const toolkit::FontId font{
      m.font_size, style != ui.style().text_styles.end() ? style->second.family : toolkit::FontFamily::proportional()};
  // The label is laid out only to measure it, so the colour given here does not matter.
  const float label = ui.ctx().layout_single_line(notice.button, font, toolkit::WHITE)->size.x;
  // A label of 70 px with, say, a 16 px icon and 12 px padding needs 70 + 16 + 6 + 24 = 116 px.
  // notice_layout raises smaller results to kNoticeButtonWidth.
  return label + m.icon_size + 6.0f + 2.0f * m.padding;
}

void notice_text(Region& ui, const Notice& notice, const AppPalette& palette, float width, bool brief) {
  // Only the width is fixed; the height starts at 0 and comes from the wrapped labels. The caller
  // must therefore pass the width that notice_layout left beside the icon and button.
  ui.allocate_region_with_layout({width, 0.0f}, toolkit::Layout::top_down(toolkit::Align::Min), [&](Region& column) {
    column.set_item_spacing({column.spacing().item_spacing.x, 2.0f});
    toolkit::LabelStyle title;
    title.font = widgets::heading_font(column, 12.5f);
    title.color = palette.text;
    title.wrap = true;
    column.label(notice.title, title);
    // Brief drops both the body and the detail; the detail can still be read in the tooltip that
    // show_stage_notice attaches.
    if (brief) return;
    toolkit::LabelStyle body;
    body.font = toolkit::FontId::proportional(11.0f);
    body.color = palette.text_secondary;
    body.wrap = true;
    column.label(notice.body, body);
    // What failed, named in the notice itself, not only in its tooltip.
    if (!notice.detail.empty()) {
      toolkit::LabelStyle detail;
      detail.font = toolkit::FontId::proportional(10.5f);
      detail.color = palette.text_muted;
      detail.wrap = true;
      column.label(notice.detail, detail);
    }
  });
}

void notice_icon(Region& ui, const Notice& notice, bool dark) {
  // The cell is as high as the one reserved for a button below the text, 34 px, and its 24 px
  // width just holds the circle of 22 px across.
  const Rect cell = ui.allocate_exact_size({kNoticeIconWidth, 34.0f}, toolkit::Sense::hover()).first;
  ui.painter().circle_filled(cell.center(), 11.0f, color_with_alpha_byte(notice.tone, dark ? 30 : 22));
  widgets::paint_icon(notice.icon, ui.painter(), Rect::from_center_size(cell.center(), {14.5f, 14.5f}), notice.tone);
}

// Draws the framed controls of the dense layouts. Its inner margins, row height and row spacing
// are repeated as a sum in compact_strip_height, so a change to one needs the same change in the
// other.
void show_compact_strip(Region& ui, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
                        UiDraft& draft, ResponsiveDensity density, std::vector<UiAction>& ui_actions,
                        std::vector<PerformanceAction>& performance_actions) {
  toolkit::Frame::none()
      .with_fill(palette.is_dark() ? palette.surface : palette.card)
      .with_stroke(toolkit::Stroke(1.0f, palette.border))
      .with_corner_radius(CornerRadius::same(10))
      .with_inner_margin(toolkit::Margin{8.0f, 8.0f, 5.0f, 5.0f})
      .show(ui, [&](Region& inner) {
        inner.set_item_spacing({6.0f, 4.0f});
        // Places one row at the top of what is left, with a fixed height and its contents centred
        // vertically. The minimum size keeps the full row height even when the controls in it are
        // lower.
        auto row = [&](auto&& contents) {
          const Rect a = inner.available_rect();
          inner.scope_builder(toolkit::RegionBuilder{}
                                  .with_max_rect(Rect::from_min_size(a.min, {a.width(), kStripRowHeight}))
                                  .with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center))
                                  .with_min_size({0.0f, kStripRowHeight}),
                              contents);
        };
        auto octave_velocity = [&](Region& r) { octave_velocity_row(r, palette, strings, frame, ui_actions); };
        auto volume = [&](Region& r) {
          volume_row(r, palette, strings, frame, draft, ui_actions, performance_actions);
        };
        if (density == ResponsiveDensity::Minimal) {
          row(octave_velocity);
          row(volume);
        } else {
          row([&](Region& r) {
            octave_velocity(r);
            widgets::vertical_divider(r);
            volume(r);
          });
        }
      });
}

// The strip's rows and its margins: one row, or two 4 px apart in the
// minimal layout.
float compact_strip_height(ResponsiveDensity density) {
  // The 10 px are the frame's top and bottom margins of 5 each. Minimal gives 2 x 26 + 4 + 10 = 66
  // px, the single row 26 + 10 = 36 px.
  return (density == ResponsiveDensity::Minimal ? 2.0f * kStripRowHeight + 4.0f : kStripRowHeight) + 10.0f;
}

void add_flexible_gap(Region& ui, float most) {
  // Uses the height left at the moment of the call, so it belongs after the controls and before
  // the keyboard.
  const float gap = stage_flexible_gap(ui.available_height(), scroll_bar_thickness(ui.style()), most);
  if (gap > 0.0f) ui.add_space(gap);
}

// Room the keys leave at their tallest goes above the controls, which then
// sit on the keys and the keys on the status bar.
void add_room_above_the_controls(Region& ui, float controls, float gap, bool compact) {
  const float u = scroll_bar_thickness(ui.style());
  // Asking for the budget with infinite height yields the keys at their tallest for this width,
  // since only the width then limits them. No value means there is nothing to reserve for, and no
  // room is added.
  const std::optional<float> keys =
      keyboard_strip_budget(ui.available_width(), std::numeric_limits<float>::infinity(), u, compact).keys;
  if (!keys) return;
  // Everything from the top of the controls down: the controls, the item spacing after them, the
  // largest flexible gap and the whole keyboard strip. With 36, 8, 6 and 300 px that is 350, so
  // 500 px available leave 150 px to add above.
  const float below = controls + ui.spacing().item_spacing.y + gap + keyboard_strip_height(*keys, u, compact);
  const float room = ui.available_height() - below;
  // A stage too low gives a negative room and an unbounded one an infinite room; neither may
  // become a space.
  if (room > 0.0f && std::isfinite(room)) ui.add_space(room);
}

void stage_contents(Region& ui, const UiFrameContext& frame, const AppPalette& palette, const AppStrings& strings,
                    UiDraft& draft, ResponsiveDensity density, std::vector<UiAction>& ui_actions,
                    std::vector<PerformanceAction>& performance_actions) {
  // Both densities other than the comfortable one share the compact strip and keyboard; Minimal
  // differs only in splitting the strip into two rows.
  const bool dense = density != ResponsiveDensity::Comfortable;
  const float gap = dense ? 6.0f : 8.0f;

  // 2. The selector row.
  ui.scope_with_id(Id::make(kStageSelectorsId),
                   [&](Region& r) { stage_selector_row(r, frame, palette, strings, dense, ui_actions); });
  ui.add_space(gap);

  // 3. The notice, with its own gap; nothing at all when none applies.
  if (stage_notice(frame, strings, palette)) {
    // show_stage_notice works the notice out again for itself. The test here only decides whether
    // the scope and the gap after it exist, so that no empty space remains without a notice.
    ui.scope_with_id(Id::make(kStageNoticeId),
                     [&](Region& r) { show_stage_notice(r, palette, strings, frame, ui_actions); });
    ui.add_space(gap);
  }

  // 4. The compact strip and keyboard, or 5. the deck and the full keyboard.
  if (dense) {
    // The gap limit and the compact flag must agree with those used for the flexible gap and the
    // keyboard below, or the reserved room would not match what is drawn.
    add_room_above_the_controls(ui, compact_strip_height(density), kCompactGapMost, true);
    ui.scope_with_id(Id::make(kStageCompactControlsId), [&](Region& r) {
      show_compact_strip(r, palette, strings, frame, draft, density, ui_actions, performance_actions);
    });
    add_flexible_gap(ui, kCompactGapMost);
  } else {
    const PatchId patch = frame.settings->selected_patch;
    // Kept in a local because show_deck receives only a view of it, which must stay valid until
    // the scope below has run.
    const std::string subtitle = deck_subtitle(strings, patch);
    const PatchTexts texts = patch_texts(strings, patch);
    add_room_above_the_controls(ui, kDeckHeight, kDeckGapMost, false);
    ui.scope_with_id(Id::make(kStageConsoleId), [&](Region& r) {
      show_deck(r, palette, strings, frame, draft, texts, subtitle, ui_actions, performance_actions);
    });
    add_flexible_gap(ui, kDeckGapMost);
  }
  // Comes last and works with the height the blocks above have left; the flexible gap has already
  // spared the keys' minimum and the scroll bar where the stage had that much.
  ui.scope_with_id(Id::make(kStagePianoId), [&](Region& r) {
    show_keyboard_strip(r, palette, strings, frame, draft, performance_actions, dense);
  });
}

}  // namespace

// Splits the deck from both ends: the display from the left, the bay from the right, the centre
// between them. With the display shown, a deck 900 px wide at x = 0 has the display at 12..273,
// the centre at 289..606, the divider at 618 and the bay at 628..888.
DeckLayout deck_layout(Rect deck) {
  const float w = deck.width();
  const float l0 = deck.min.x, t0 = deck.min.y, r0 = deck.max.x, b0 = deck.max.y;
  DeckLayout l;
  l.accent_edge = Rect::from_min_size({l0 + 1.0f, deck.center().y - 18.0f}, {2.5f, 36.0f});
  float centre_left = l0 + 14.0f;
  // Below this width the display stays unset, show_deck skips it, and the centre starts 14 px from
  // the left edge instead.
  if (w >= kDeckDisplayFrom) {
    l.display = Rect::from_min_size({l0 + 12.0f, t0 + 9.0f}, {std::clamp(0.29f * w, 220.0f, 370.0f), 70.0f});
    centre_left = l.display->max.x + 16.0f;
  }
  // The bay has its full 260 px from a deck width of about 591 px and takes 44 % of narrower
  // decks.
  const float bay = std::min(0.44f * w, 260.0f);
  l.bay = Rect{{r0 - bay - 12.0f, t0 + 9.0f}, {r0 - 12.0f, t0 + 79.0f}};
  l.divider_x = r0 - bay - 22.0f;
  l.divider_top = t0 + 14.0f;
  l.divider_bottom = b0 - 14.0f;
  // The floor of 120 px keeps the centre's right edge from falling to the left of its left edge on
  // a narrow deck.
  l.centre = Rect{{centre_left, t0 + 9.0f}, {std::max(centre_left + 120.0f, r0 - bay - 34.0f), b0 - 9.0f}};
  return l;
}

// Chooses between icon, text and button in one row, the button below that row, and everything
// stacked. With spacing 8 and a 104 px button, a full notice 400 px wide keeps the button beside
// 256 px of text; at 300 px only 156 would remain, under the required 180, so the button goes
// below and the text gets 268.
NoticeLayout notice_layout(float content_width, float spacing, float button_width, bool brief) {
  // At least 1 px, so that a collapsed panel cannot produce zero or negative widths.
  const float c = std::max(content_width, 1.0f);
  const float s = spacing;
  const float b = std::max(button_width, kNoticeButtonWidth);
  NoticeLayout l;
  l.text_width = c;
  if (c - kNoticeIconWidth - s >= 96.0f) {
    l.one_row = true;
    l.button_beside = c - kNoticeIconWidth - b - 2.0f * s >= (brief ? 96.0f : 180.0f);
    // Brief, the icon gives way where that keeps the button beside the title.
    if (brief && !l.button_beside && c - b - s >= 96.0f) {
      l.button_beside = true;
      l.icon = false;
    }
    const float icon = l.icon ? kNoticeIconWidth + s : 0.0f;
    l.text_width = l.button_beside ? std::max(c - icon - (b + s), 1.0f) : std::max(c - icon, 1.0f);
  }
  // Beside the text the button has its full width, already subtracted above; below it the width is
  // cut to the content's, so 100 px of content gives a 100 px button.
  l.button_width = l.button_beside ? b : std::min(c, b);
  return l;
}

float stage_flexible_gap(float height_left, float scroll_bar, float most) {
  // The gap gets only what exceeds the keys' minimum and the scroll bar, up to most. A height of
  // 103.3 with a 4 px bar leaves 3.3.
  const float gap = std::clamp(height_left - kKeysMinimum - scroll_bar, 0.0f, most);
  // Rounded to 1/32 px, so 3.3 becomes 3.3125. A NaN height passes through the clamp and ends as 0
  // here.
  return std::isfinite(gap) ? std::round(gap * 32.0f) / 32.0f : 0.0f;
}

std::string deck_subtitle(const AppStrings& strings, PatchId patch) {
  return fmt::format("{} \u00B7 {}", patch_texts(strings, patch).name, patch_engine_label(strings, patch));
}

bool show_stage_notice(Region& ui, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
                       std::vector<UiAction>& ui_actions) {
  const std::optional<Notice> notice = stage_notice(frame, strings, palette);
  if (!notice) return false;
  const bool dark = palette.is_dark();
  // Set by whichever button is drawn, beside or below the text; the two conditions exclude each
  // other, so one click adds one action after the frame is done.
  bool activated = false;
  // A stage too low for the whole notice keeps its title and button: the
  // body would push the button under the status bar.
  const bool brief = ui.available_height() < kNoticeBriefBelow;
  toolkit::Response response =
      toolkit::Frame::none()
          .with_fill(mix_color(palette.surface, notice->tone, dark ? 0.09f : 0.06f))
          .with_stroke(toolkit::Stroke(1.0f, mix_color(palette.border, notice->tone, dark ? 0.34f : 0.28f)))
          .with_corner_radius(CornerRadius::same(10))
          .with_inner_margin(toolkit::Margin{12.0f, 12.0f, 8.0f, 8.0f})
          .show(ui,
                [&](Region& inner) {
                  // A label longer than the button's least width widens it.
                  const float button = notice->action ? notice_button_width(inner, *notice) : 0.0f;
                  NoticeLayout l =
                      notice_layout(inner.available_width(), inner.spacing().item_spacing.x, button, brief);
                  // notice_layout reserves at least 104 px for a button even when asked for 0, so
                  // the text gets that width back: 368 instead of 256 px in a 400 px row with
                  // spacing 8.
                  if (!notice->action && l.one_row) {
                    // No button to make room for.
                    l.text_width =
                        std::max(inner.available_width() - kNoticeIconWidth - inner.spacing().item_spacing.x, 1.0f);
                  }
                  if (l.one_row) {
                    inner.horizontal_top([&](Region& row) {
                      if (l.icon) notice_icon(row, *notice, dark);
                      notice_text(row, *notice, palette, l.text_width, brief);
                      if (l.button_beside && notice->action) {
                        activated = notice_button(row, *notice, l.button_width, false);
                      }
                    });
                  } else {
                    inner.vertical([&](Region& column) {
                      column.set_item_spacing({column.spacing().item_spacing.x, 2.0f});
                      notice_icon(column, *notice, dark);
                      notice_text(column, *notice, palette, l.text_width, brief);
                    });
                  }
                  // Serves the stacked layout and the one-row layout whose button did not fit; the
                  // button then fills its own cell under the text.
                  if (!l.button_beside && notice->action) {
                    inner.add_space(5.0f);
                    inner.allocate_region_with_layout(
                        {l.button_width, 34.0f}, toolkit::Layout::top_down(toolkit::Align::Min),
                        [&](Region& cell) { activated = notice_button(cell, *notice, l.button_width, true); });
                  }
                })
          .response;
  // Attached to the response of the whole frame, so that hovering anywhere on the notice can show
  // the detail.
  if (!notice->detail.empty()) response.on_hover_text(notice->detail);
  // The dereference holds because activated is set only where an action exists.
  if (activated) ui_actions.push_back(*notice->action);
  return true;
}

void show_deck(Region& ui, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
               UiDraft& draft, const PatchTexts& patch, std::string_view subtitle, std::vector<UiAction>& ui_actions,
               std::vector<PerformanceAction>& performance_actions) {
  const bool dark = palette.is_dark();
  // Reserves the whole deck once; the children below are placed inside it without allocating, so
  // the deck always takes exactly kDeckHeight.
  const Rect deck = ui.allocate_exact_size({ui.available_width(), kDeckHeight}, toolkit::Sense::hover()).first;
  const DeckLayout l = deck_layout(deck);
  // Computed even when the deck is too narrow for the display, because the accent edge is tinted
  // with the blended primary colour too.
  const PatchWeights weights = patch_morph(ui.ctx(), frame.settings->selected_patch, frame.software_host);
  const GlowColors glow = patch_glow_colors(weights, palette);

  toolkit::Painter& painter = ui.painter();
  painter.rect_filled(deck, CornerRadius::same(12), dark ? palette.surface : palette.card);
  painter.rect_stroke(deck, CornerRadius::same(12), toolkit::Stroke(1.0f, palette.border));
  painter.rect_filled(l.accent_edge, CornerRadius::same(1), glow.primary.gamma_multiply(dark ? 0.9f : 0.78f));

  if (l.display) {
    child_at(ui, kDeckDisplayId, *l.display,
             [&](Region& r) { stage_display(r, palette, frame, patch, subtitle, weights, glow, l.display->size()); });
  }
  child_at(ui, kDeckBayId, l.bay,
           [&](Region& r) { studio_controls_bay(r, palette, strings, frame, draft, ui_actions, performance_actions); });
  painter.line_segment({l.divider_x, l.divider_top}, {l.divider_x, l.divider_bottom},
                       toolkit::Stroke(1.0f, palette.border));
  child_at(ui, kDeckCenterId, l.centre,
           [&](Region& r) { show_computer_controls(r, strings, palette, frame, ui_actions); });
}

void show_stage(Region& ui, const UiFrameContext& frame, const AppPalette& palette, const AppStrings& strings,
                UiDraft& draft, ResponsiveDensity density, std::vector<UiAction>& ui_actions,
                std::vector<PerformanceAction>& performance_actions) {
  // 1. The washes.
  // The same washes on every renderer; they are still, so they cost the
  // software renderer no repaint.
  paint_stage_washes(ui.painter(), ui.max_rect(), palette);

  // A stage lower than its contents scrolls, so that nothing lies out of
  // reach under the status bar; the contents are laid out in the panel's
  // height as they would be without it.
  const float height = ui.available_height();
  // Contents that fit fill the view: their last height is no overflow when
  // the window has since shrunk, and no scroll bar should narrow this pass.
  toolkit::Memory& memory = ui.ctx().memory();
  // Must be the id under which the scroll area below keeps its state, hence the same salt under
  // the same region; with another id the correction would miss that state.
  const Id scroll_id = ui.id().with(Id::make(kStageScrollId));
  if (std::optional<toolkit::ScrollState> last = memory.get_temp<toolkit::ScrollState>(scroll_id);
      last && last->content_size.y <= last->inner_rect.height() + 0.5f && last->content_size.y > height) {
    // If 700 px of contents fitted a 700 px view and the window is now 600 px high, the stored
    // height becomes 600. Contents that really overflowed, such as 800 in 700, fail the first
    // comparison and keep their scroll bar.
    last->content_size.y = height;
    memory.insert_temp(scroll_id, *last);
  }
  // The callables capture one reference each, so that no pass allocates
  // for them.
  struct Stage {
    const UiFrameContext& frame;
    const AppPalette& palette;
    const AppStrings& strings;
    UiDraft& draft;
    ResponsiveDensity density;
    std::vector<UiAction>& ui_actions;
    std::vector<PerformanceAction>& performance_actions;
    float height;
  } stage{frame, palette, strings, draft, density, ui_actions, performance_actions, height};
  toolkit::ScrollArea::vertical()
      .id_salt(Id::make(kStageScrollId))
      .auto_shrink(false, false)
      .show(ui, [&stage](Region& content) {
        // The width comes from the scrolled content, the height from the panel, measured before
        // the scroll area was opened: the room and gap sums in stage_contents need a finite height
        // to share out.
        const Rect view = Rect::from_min_size(content.max_rect().min, {content.available_width(), stage.height});
        content.scope_builder(toolkit::RegionBuilder{}.with_max_rect(view), [&stage](Region& r) {
          stage_contents(r, stage.frame, stage.palette, stage.strings, stage.draft, stage.density, stage.ui_actions,
                         stage.performance_actions);
        });
      });
}

}  // namespace tambrelo::ui
