/*
 * Draws the settings window for one pass and turns clicks and Escape into changes of the draft.
 * settings_window sizes the window from the screen, places the frame and runs settings_body, which
 * lays out the header and then a rail or a tab strip by width. Both layouts write the chosen key
 * to draft.settings_section before they read it for the detail pane, so the pane shows a new
 * choice in the same pass. Sections get the ui_actions list and append to it, except diagnostics,
 * which is not given it. Closing writes OverlayKind::None to draft.open_page, and the pass still
 * finishes drawing.
 */
#include "ui/settings/settings_window.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/scroll_area.hpp"
#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "ui/foundation/child_region.hpp"
#include "ui/foundation/text_line.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/settings/audio_section.hpp"
#include "ui/settings/diagnostics_panel.hpp"
#include "ui/settings/section_seams.hpp"

namespace tambrelo::ui {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Vec2;

namespace {

// The header's 48 px and its 1 px divider are the 49 px that settings_geometry subtracts when it
// centres the window. Change them together.
constexpr float kHeaderHeight = 48.0f;
constexpr float kRailWidth = 172.0f;
constexpr float kEntryHeight = 35.0f;

// Allocates two strips from the area, the header and then the divider, and draws the header's
// content in a child region inset by 14 px at the sides and 8 px above and below. That leaves a
// row 32 px high, enough for the 28 px badge.
void header(toolkit::Region& area, const AppPalette& p, const AppStrings& strings, UiDraft& draft, float width) {
  const Rect rect = area.allocate_space({width, kHeaderHeight});
  const Rect row{{rect.min.x + 14.0f, rect.min.y + 8.0f}, {rect.max.x - 14.0f, rect.max.y - 8.0f}};
  child_region(
      area, "settings-header-row", row, toolkit::Layout::left_to_right(toolkit::Align::Center),
      [&](toolkit::Region& r) {
        r.set_item_spacing({10.0f, 0.0f});
        const Rect badge = r.allocate_exact_size({28.0f, 28.0f}, toolkit::Sense::hover()).first;
        r.painter().rect_filled(badge, CornerRadius::same(7),
                                mix_color(p.surface, p.violet, p.is_dark() ? 0.20f : 0.11f));
        widgets::paint_icon(195, r.painter(), Rect::from_center_size(badge.center(), {15.0f, 15.0f}), p.violet_text);
        // The 84 px held back cover the 28 px badge, the two 10 px gaps and 36 px for the close
        // button. At a window width of 744 the row is 716 wide and the text block gets 632.
        const float block_width = std::max(row.width() - 84.0f, 80.0f);
        const toolkit::FontId title_font = widgets::heading_font(r, 14.5f);
        const toolkit::FontId subtitle_font = toolkit::FontId::proportional(11.0f);
        // The block's height is measured from both fonts plus the 1 px item spacing set inside it,
        // so the centred row layout can centre title and subtitle as one unit.
        const float block_height = r.ctx().row_height(title_font) + 1.0f + r.ctx().row_height(subtitle_font);
        r.allocate_region_with_layout({block_width, block_height}, toolkit::Layout::top_down(toolkit::Align::Min),
                                      [&](toolkit::Region& block) {
                                        block.set_item_spacing({0.0f, 1.0f});
                                        text_line(block, strings[49], title_font, p.text, block_width);
                                        text_line(block, strings[50], subtitle_font, p.text_secondary, block_width);
                                      });
        // Laid out from the right, so the close button sits at the row's far end whatever width
        // the text block took.
        r.with_layout(toolkit::Layout::right_to_left(toolkit::Align::Center), [&](toolkit::Region& end) {
          widgets::IconButton close;
          close.tooltip = strings[81];
          close.icon = 76;
          close.kind = widgets::ButtonKind::Ghost;
          close.size = widgets::IconButtonSize::Medium;
          if (close.show(end).clicked()) draft.open_page = static_cast<std::uint8_t>(OverlayKind::None);
        });
      });
  const Rect divider = area.allocate_space({width, 1.0f});
  area.painter().line_segment({divider.min.x, divider.center().y}, {divider.max.x, divider.center().y},
                              toolkit::Stroke(1.0f, p.border));
}

// The colours of one rail entry at one moment of its animations, computed apart from the painting
// so that rail_entry only has to draw them.
struct EntryLook {
  Color32 fill;
  Color32 outline;
  Color32 bar;
  Color32 badge;
  Color32 icon;
  Color32 label;
};

// Blends an entry's colours from two animated amounts, s for selected and v for hovered, each
// running from 0 to 1. Both can be part way at once, for instance while a clicked entry is still
// under the pointer.
EntryLook entry_look(const AppPalette& p, float s, float v) {
  const bool dark = p.is_dark();
  const Color32 base = dark ? mix_color(p.surface, p.surface_raised, 0.72f) : mix_color(p.surface, p.card, 0.72f);
  const Color32 selected = dark ? mix_color(p.surface_raised, p.violet, 0.16f) : p.card;
  // The hover wash fades out as the selection fades in. With s = 0 and v = 1 it is the full base
  // colour; at s = 1 its weight is 0, so hovering a selected entry does not alter its fill.
  const Color32 hover = mix_color(toolkit::TRANSPARENT, base, (1.0f - s) * v);
  EntryLook look;
  look.fill = mix_color(hover, selected, s);
  look.outline = dark ? p.violet.gamma_multiply(0.36f * s) : mix_color(p.border, p.violet, 0.35f).gamma_multiply(s);
  look.bar = p.violet.gamma_multiply(s);
  // Truncated to a whole alpha, so a fully selected entry gets 34 in the dark theme and 22 in the
  // light one. An s under 1/34 or 1/22 gives 0, and rail_entry then skips the badge.
  const auto alpha = static_cast<std::uint8_t>(std::trunc((dark ? 34.0f : 22.0f) * s));
  look.badge = Color32::from_rgba_unmultiplied(p.violet.r, p.violet.g, p.violet.b, alpha);
  look.icon = mix_color(p.text_secondary, p.violet_text, 0.9f * s + 0.2f * v);
  // A hovered and selected entry would sum to 1.4, so the weight is held at 1. Hover alone takes
  // the label 40 percent of the way to the full text colour.
  look.label = mix_color(p.text_secondary, p.text, std::clamp(0.4f * v + s, 0.0f, 1.0f));
  return look;
}

// Claims the entry's space, handles its interaction, then paints from back to front: fill, outline
// and bar, focus ring, badge, icon, label and dot. The selection is shared by the entries of the
// rail, and a click overwrites it with this tab's key.
void rail_entry(toolkit::Region& nav, const AppPalette& p, const UiFrameContext& frame, const SectionTab& tab,
                std::optional<Color32> dot, std::uint8_t& selection) {
  const Rect e = nav.allocate_space({nav.available_width(), kEntryHeight});
  toolkit::Response r =
      nav.interact(e, nav.make_persistent_id("settings-rail-entry").with(tab.key), toolkit::Sense::click_sense());
  // Read before the click is handled at the end, so a clicked entry is still drawn unselected in
  // this pass and its animation starts in the next one.
  const bool selected = selection == tab.key;
  r.on_hover_cursor(toolkit::CursorIcon::PointingHand);
  r.widget_info(toolkit::WidgetInfo::selected_labelled(toolkit::WidgetRole::SelectableLabel, r.enabled(), selected,
                                                       std::string(tab.item.label)));
  toolkit::Context& ctx = nav.ctx();
  // The two animations hang off the entry's own id with different suffixes, so selection (0.16 s)
  // and hover (0.10 s) run independently and do not mix with those of other entries.
  const float s = widgets::animate_bool(0.16f, widgets::Easing::EaseOutCubic, ctx, r.id().with("rail-sel"), selected,
                                        frame.software_host)
                      .value;
  const float v = widgets::animate_bool(0.10f, widgets::Easing::EaseOutCubic, ctx, r.id().with("rail-hov"), r.hovered(),
                                        frame.software_host)
                      .value;
  const EntryLook look = entry_look(p, s, v);
  toolkit::Painter& painter = nav.painter();
  const float cy = e.center().y;
  if (look.fill.a > 0) painter.rect_filled(e, CornerRadius::same(8), look.fill);
  // Below this the outline and bar would have at most 4 percent of their strength, so they are
  // left out.
  if (s > 0.04f) {
    painter.rect_stroke(e, CornerRadius::same(8), toolkit::Stroke(1.0f, look.outline));
    painter.rect_filled(Rect{{e.min.x + 2.0f, cy - 8.5f}, {e.min.x + 4.5f, cy + 8.5f}}, CornerRadius::same(1),
                        look.bar);
  }
  if (r.has_focus()) painter.rect_stroke(e, CornerRadius::same(8), toolkit::Stroke(1.5f, p.violet));
  const Pos2 badge_centre{e.min.x + 20.0f, cy};
  if (look.badge.a > 0) {
    painter.rect_filled(Rect::from_center_size(badge_centre, {22.0f, 22.0f}), CornerRadius::same(6), look.badge);
  }
  widgets::paint_icon(tab.item.icon, painter, Rect::from_center_size(badge_centre, {13.5f, 13.5f}), look.icon);
  // The label gives up 10 px more when there is a dot. The dot's centre is 10 px from the right
  // edge and its radius 2.8, so it reaches 12.8 px in, and a label ending at 18 px stays clear of
  // it.
  const Rect label{{e.min.x + 38.0f, e.min.y}, {e.max.x - (dot ? 18.0f : 8.0f), e.max.y}};
  child_region(nav, toolkit::Id::make("rail-lbl").with(tab.item.label), label,
               toolkit::Layout::left_to_right(toolkit::Align::Center), [&](toolkit::Region& l) {
                 const toolkit::FontId font =
                     selected ? widgets::heading_font(l, 12.0f) : toolkit::FontId::proportional(12.0f);
                 text_line(l, tab.item.label, font, look.label, label.width());
               });
  if (dot) painter.circle_filled({e.max.x - 10.0f, cy}, 2.8f, *dot);
  if (r.clicked()) selection = tab.key;
}

// Draws the framed status box at the foot of the rail. Its rect is 54 px high; the two rows of 15
// and 14 px, the 4 px between them and 16 px of vertical margin need 49, so a taller row or
// another line needs a larger rect in rail_layout.
void engine_box(toolkit::Region& body, const AppPalette& p, const AppStrings& strings, const UiFrameContext& frame,
                Rect rect) {
  const bool dark = p.is_dark();
  const toolkit::Frame look =
      toolkit::Frame::none()
          .with_fill(dark ? mix_color(p.background, p.violet, 0.06f) : mix_color(p.card, p.violet, 0.03f))
          .with_stroke(toolkit::Stroke(1.0f, p.border.gamma_multiply(0.8f)))
          .with_corner_radius(CornerRadius::same(8))
          .with_inner_margin(toolkit::Margin{9.0f, 9.0f, 8.0f, 8.0f});
  // The frame may come without an output state or settings. The box then reads as connecting and
  // takes the buffer size from a default AppSettings.
  const AudioOutputState output = frame.audio_output ? *frame.audio_output : AudioOutputState::connecting();
  const std::uint32_t frames = frame.settings ? frame.settings->audio_buffer_frames : AppSettings{}.audio_buffer_frames;
  const EngineStatusLines lines = engine_status_lines(output, frames, p, strings);
  const toolkit::Layout down = toolkit::Layout::top_down(toolkit::Align::Min);
  child_region(body, "settings-rail-engine", rect, down, [&](toolkit::Region& r) {
    look.show(r, [&](toolkit::Region& box) {
      box.set_item_spacing({5.0f, 4.0f});
      const float width = box.available_width();
      box.allocate_region_with_layout(
          {width, 15.0f}, toolkit::Layout::left_to_right(toolkit::Align::Center), [&](toolkit::Region& row) {
            row.set_item_spacing({5.0f, 0.0f});
            const Rect cell = row.allocate_exact_size({7.0f, 7.0f}, toolkit::Sense::hover()).first;
            row.painter().circle_filled(cell.center(), 3.0f, lines.accent);
            text_line(row, lines.line1, toolkit::FontId::proportional(10.5f), p.text, row.available_width());
          });
      box.allocate_region_with_layout(
          {width, 14.0f}, toolkit::Layout::left_to_right(toolkit::Align::Center), [&](toolkit::Region& row) {
            text_line(row, lines.line2, toolkit::FontId::proportional(10.0f), p.text_muted, row.available_width());
          });
    });
  });
}

// A scroll area per section (its id salted by the section) holding the
// framed section body.
void section_pane(toolkit::Region& pane, std::string_view scroll_id, float max_height, toolkit::Margin margin,
                  float content_width, const AppPalette& p, const AppStrings& strings, const UiFrameContext& frame,
                  SettingsSection section, std::vector<UiAction>& ui_actions) {
  // Shrinking is off in both directions, so the scroll area fills the pane even when a section is
  // short. The rail and compact layouts pass different scroll ids, so each layout keeps its own
  // offset for a section.
  toolkit::ScrollArea::vertical()
      .id_salt(toolkit::Id::make(scroll_id).with(static_cast<int>(section)))
      .max_height(max_height)
      .auto_shrink(false, false)
      .show(pane, [&](toolkit::Region& scrolled) {
        toolkit::Frame::none().with_inner_margin(margin).show(scrolled, [&](toolkit::Region& content) {
          show_settings_section(content, p, strings, frame, section, ui_actions, content_width);
        });
      });
}

// Splits the body at 172 px into a rail and a detail pane. The rail's background goes down first,
// so the entries and the engine box paint over it.
void rail_layout(toolkit::Region& area, Rect body, const AppPalette& p, const AppStrings& strings,
                 const UiFrameContext& frame, UiDraft& draft, std::vector<UiAction>& ui_actions) {
  const float bx = body.min.x, by = body.min.y, bX = body.max.x, bY = body.max.y, rx = bx + kRailWidth;
  toolkit::Painter& painter = area.painter();
  painter.rect_filled(Rect{{bx, by}, {rx, bY}}, CornerRadius{0, 0, 12, 0},
                      p.is_dark() ? mix_color(p.background, p.surface, 0.56f) : p.surface);
  painter.line_segment({rx, by}, {rx, bY}, toolkit::Stroke(1.0f, p.border));

  const std::array<SectionTab, 4> tabs = settings_section_tabs(strings);
  // The items end 72 px above the bottom, where the separator of the engine box runs. In a very
  // low body the region still keeps a height of 70 px, from 10 to 80.
  child_region(area, "settings-nav-items", Rect{{bx + 8.0f, by + 10.0f}, {rx - 8.0f, std::max(bY - 72.0f, by + 80.0f)}},
               toolkit::Layout::top_down(toolkit::Align::Min), [&](toolkit::Region& nav) {
                 nav.set_item_spacing({0.0f, 3.0f});
                 for (const SectionTab& tab : tabs) {
                   rail_entry(nav, p, frame, tab, rail_status_dot(static_cast<SettingsSection>(tab.key), frame, p),
                              draft.settings_section);
                 }
               });
  // True for bodies taller than 222 px. The four 35 px entries with 3 px gaps end 159 px down, so
  // at a height of 216 the box would start at 152 and cover the last one; it is left out. At 436
  // it starts at 372.
  if (bY - 64.0f > by + 158.0f) {
    painter.line_segment({bx + 10.0f, bY - 72.0f}, {rx - 10.0f, bY - 72.0f},
                         toolkit::Stroke(1.0f, p.border.gamma_multiply(0.65f)));
    engine_box(area, p, strings, frame, Rect{{bx + 8.0f, bY - 64.0f}, {rx - 8.0f, bY - 10.0f}});
  }
  const Rect pane{{rx + 1.0f, by}, {bX, bY}};
  // Read after the entries have run, so a click is already in it. The mask keeps the value within
  // the four enumerators whatever byte the draft holds: 5 becomes 1.
  const auto section = static_cast<SettingsSection>(draft.settings_section & 3u);
  child_region(area, "settings-detail-pane", pane, toolkit::Layout::top_down(toolkit::Align::Min),
               [&](toolkit::Region& r) {
                 r.set_item_spacing({8.0f, 8.0f});
                 // The 32 px taken off are the two side margins of 16. A 744 px window leaves a
                 // pane of 571 and content of 539; a 580 px one leaves 407 and 375. The floor of
                 // 220 stops the content from collapsing in a narrow pane.
                 section_pane(r, "settings-detail-scroll", body.height(), toolkit::Margin{16.0f, 16.0f, 14.0f, 14.0f},
                              std::max(pane.width() - 32.0f, 220.0f), p, strings, frame, section, ui_actions);
               });
}

// Stacks the tab strip, a line and the detail pane at fixed offsets: the strip from 4 to 38 px,
// the line at 42 and the pane from 43 down. Status dots and the engine box are not drawn here.
void compact_layout(toolkit::Region& area, Rect body, const AppPalette& p, const AppStrings& strings,
                    const UiFrameContext& frame, UiDraft& draft, std::vector<UiAction>& ui_actions) {
  const std::array<SectionTab, 4> tabs = settings_section_tabs(strings);
  child_region(area, "settings-compact-tabs",
               Rect{{body.min.x + 12.0f, body.min.y + 4.0f}, {body.max.x - 12.0f, body.min.y + 38.0f}},
               toolkit::Layout::top_down(toolkit::Align::Min),
               [&](toolkit::Region& r) { section_tabs(r, "settings-section", tabs, draft.settings_section); });
  const float line_y = body.min.y + 42.0f;
  area.painter().line_segment({body.min.x, line_y}, {body.max.x, line_y}, toolkit::Stroke(1.0f, p.border));
  const Rect detail{{body.min.x, body.min.y + 43.0f}, body.max};
  // Taken after section_tabs has run, for the same reason as in the rail layout: the pane follows
  // a tab change at once.
  const auto section = static_cast<SettingsSection>(draft.settings_section & 3u);
  child_region(
      area, "settings-compact-detail", detail, toolkit::Layout::top_down(toolkit::Align::Min), [&](toolkit::Region& r) {
        r.set_item_spacing({8.0f, 8.0f});
        // Here the side margins are 14 each, hence 28. A 340 px window gives its section 312 px.
        section_pane(r, "settings-compact-scroll", detail.height(), toolkit::Margin{14.0f, 14.0f, 12.0f, 12.0f},
                     std::max(detail.width() - 28.0f, 200.0f), p, strings, frame, section, ui_actions);
      });
}

}  // namespace

// Each key is the enumerator's own value, which lets rail_layout cast it back to a SettingsSection
// and lets the stored draft byte select the section directly. The array's order is the order on
// screen in both layouts.
std::array<SectionTab, 4> settings_section_tabs(const AppStrings& strings) {
  auto tab = [](SettingsSection s, std::string_view label, widgets::IconId icon) {
    SectionTab t;
    t.key = static_cast<std::uint8_t>(s);
    t.item.label = label;
    t.item.icon = icon;
    return t;
  };
  return {tab(SettingsSection::Appearance, strings[66], 98), tab(SettingsSection::AudioOutput, strings[2], 122),
          tab(SettingsSection::Performance, strings[77], 123), tab(SettingsSection::Diagnostics, strings[7], 177)};
}

// Derives size and position from the screen alone and keeps no state, so the same rect gives the
// same result. A 1280 by 720 screen at the origin gives a width of 744, a body of 436 and a
// position of (268, 117.5).
SettingsGeometry settings_geometry(Rect screen) {
  const float w = screen.width(), h = screen.height();
  SettingsGeometry g;
  // Leaves 24 px on each side up to a cap of 744, but prefers 340 to that gap, and takes the whole
  // screen when even 340 does not fit. Screens of 600, 360 and 300 px give 552, 340 and 300. The
  // rail therefore needs a screen of at least 628.
  g.width = std::min(744.0f, std::max(std::min(w, 340.0f), w - 48.0f));
  // Normally the screen's height less 112, capped at 436. On low screens a floor takes over,
  // itself between 140 and 216: a height of 300 gives 216, 250 gives 178 and 180 gives 140.
  g.body_height = std::min(436.0f, std::max(std::min(std::max(h - 72.0f, 140.0f), 216.0f), h - 112.0f));
  // Centres the whole window, header included, but starts no closer than 12 px to the left edge
  // and 34 px to the top one.
  g.default_pos = {screen.min.x + std::max((w - g.width) / 2.0f, 12.0f),
                   screen.min.y + std::max((h - g.body_height - 49.0f) / 2.0f, 34.0f)};
  return g;
}

// Builds the texts without drawing. Any state other than ready or failed falls through to the last
// return and reads as connecting, in the sky colour.
EngineStatusLines engine_status_lines(const AudioOutputState& output, std::uint32_t buffer_frames, const AppPalette& p,
                                      const AppStrings& strings) {
  if (const auto* ready = std::get_if<AudioOutputState::Ready>(&output.value)) {
    // The size passed in is what the settings ask for; a ready output answers with the one to
    // show, and both lines below use that.
    buffer_frames = ready->running_buffer_frames(buffer_frames);
    // A rate of 0 reads 0.0 and counts as 1 Hz for the latency.
    const double rate = ready->sample_rate_hz;
    // Frames divided by frames per second, in milliseconds: 256 frames at 48000 Hz come to 5.33,
    // shown as "~5.3 ms" under "48.0 kHz · 256".
    const double latency_ms = static_cast<double>(buffer_frames) / std::max(rate, 1.0) * 1000.0;
    return {p.emerald, fmt::format("{:.1f} kHz · {}", rate / 1000.0, buffer_frames),
            fmt::format("~{:.1f} ms · {}", latency_ms, ready->device)};
  }
  if (std::holds_alternative<AudioOutputState::Failed>(output.value)) {
    return {p.rose, std::string(strings[41]), std::string(strings[37])};
  }
  return {p.sky, std::string(strings[38]), std::string(strings[2])};
}

// An empty result means no dot, which also gives the label its full width. Missing output or
// diagnostics data gives no dot either, rather than a colour that would claim a state.
std::optional<Color32> rail_status_dot(SettingsSection section, const UiFrameContext& frame, const AppPalette& p) {
  switch (section) {
    case SettingsSection::AudioOutput:
      if (frame.audio_output == nullptr) return std::nullopt;
      if (std::holds_alternative<AudioOutputState::Ready>(frame.audio_output->value)) return p.emerald;
      if (std::holds_alternative<AudioOutputState::Failed>(frame.audio_output->value)) return p.rose;
      return p.sky;
    case SettingsSection::Diagnostics: {
      if (frame.diagnostics == nullptr) return std::nullopt;
      const RuntimeDiagnostics& d = *frame.diagnostics;
      // One nonzero counter among the four is enough for amber; emerald needs all of them at 0.
      const bool fault = d.overrun_blocks != 0 || d.skipped_note_ons != 0 || d.stream_decode_errors != 0 ||
                         d.engine_commands_dropped != 0;
      return fault ? p.amber : p.emerald;
    }
    case SettingsSection::Appearance:
    case SettingsSection::Performance: break;
  }
  return std::nullopt;
}

// The width is set before the section runs, so its rows measure themselves against content_width
// and not the scroll area's own width. A new enumerator needs a case here, a tab in
// settings_section_tabs and a wider mask in both layouts.
void show_settings_section(toolkit::Region& area, const AppPalette& p, const AppStrings& strings,
                           const UiFrameContext& frame, SettingsSection section, std::vector<UiAction>& ui_actions,
                           float content_width) {
  area.set_width(content_width);
  area.set_item_spacing({8.0f, 8.0f});
  switch (section) {
    case SettingsSection::Appearance: appearance_section(area, p, strings, frame, ui_actions); return;
    case SettingsSection::AudioOutput: audio_section(area, p, strings, frame, ui_actions); return;
    case SettingsSection::Performance: performance_section(area, p, strings, frame, ui_actions); return;
    case SettingsSection::Diagnostics: diagnostics_panel(area, p, strings, frame); return;
  }
}

// Translates between keys, which the caller stores, and positions, which the kit's tabs work with.
// With no entries it draws nothing and leaves the key as it was.
void section_tabs(toolkit::Region& area, std::string_view id, std::span<const SectionTab> entries,
                  std::uint8_t& selected_key) {
  if (entries.empty()) return;
  // Stays 0 when no key matches. The first tab is then highlighted, but selected_key keeps its
  // value until the user changes tabs.
  std::size_t index = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key == selected_key) {
      index = i;
      break;
    }
  }
  std::vector<widgets::TabItem> items;
  items.reserve(entries.size());
  for (const SectionTab& e : entries) items.push_back(e.item);
  const toolkit::Response r =
      widgets::Tabs{items, toolkit::Id::make(id), index, /*contained=*/false, /*fill=*/true}.show(area);
  // The index is read again after the strip has been shown, as it now names the picked tab. The
  // bound check guards the lookup in entries.
  if (r.changed() && index < entries.size()) selected_key = entries[index].key;
}

void settings_body(toolkit::Region& area, const AppPalette& p, const AppStrings& strings, const UiFrameContext& frame,
                   UiDraft& draft, std::vector<UiAction>& ui_actions, const SettingsGeometry& geometry) {
  area.set_width(geometry.width);
  // No spacing, so header, divider and body touch and their heights add up to exactly the body
  // height plus 49.
  area.set_item_spacing({0.0f, 0.0f});
  header(area, p, strings, draft, geometry.width);
  const Rect body = area.allocate_space({geometry.width, geometry.body_height});
  // Both layouts work on the same draft byte, so resizing across the threshold keeps the chosen
  // section.
  if (geometry.width >= kRailLayoutWidth) {
    rail_layout(area, body, p, strings, frame, draft, ui_actions);
  } else {
    compact_layout(area, body, p, strings, frame, draft, ui_actions);
  }
}

// Needs to run in every pass in which the window is to be visible. The geometry is computed once
// here and handed down, so the position and the content agree on one size.
void settings_window(toolkit::Context& ctx, const AppPalette& p, const AppStrings& strings, const UiFrameContext& frame,
                     UiDraft& draft, std::vector<UiAction>& ui_actions) {
  const SettingsGeometry geometry = settings_geometry(ctx.screen_rect());
  const bool dark = p.is_dark();
  const toolkit::Frame look =
      toolkit::Frame::none()
          .with_corner_radius(CornerRadius::same(12))
          .with_shadow(ctx.style()->visuals.window_shadow)
          .with_fill(dark ? p.surface_raised : p.card)
          .with_stroke(toolkit::Stroke(1.0f, dark ? p.border_strong.gamma_multiply(0.85f) : p.border));
  const toolkit::Id id = toolkit::Id::make(kSettingsWindowId);
  // Placed from the screen's current size and scale in every pass, so that
  // a resized or rescaled window keeps it centred and inside.
  const toolkit::AreaResponse shown = toolkit::Area(id)
                                          .order(toolkit::Order::Middle)
                                          .fixed_pos(geometry.default_pos)
                                          .movable(false)
                                          .constrain(true)
                                          .show(ctx, [&](toolkit::Region& r) {
                                            look.show(r, [&](toolkit::Region& body) {
                                              settings_body(body, p, strings, frame, draft, ui_actions, geometry);
                                            });
                                          });
  // Comes after the area has been shown because it reports the rectangle the window really took,
  // which constraining may have moved from default_pos.
  ctx.accessibility_node(id, shown.rect,
                         toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Window, true, std::string(strings[49])));
  // Escape belongs to an open popup first; otherwise the window takes it.
  if (!ctx.any_popup_open() && ctx.consume_key(toolkit::Modifiers::none(), toolkit::Key::Escape)) {
    draft.open_page = static_cast<std::uint8_t>(OverlayKind::None);
  }
}

}  // namespace tambrelo::ui
