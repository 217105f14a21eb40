// A contact sheet of the kit's first controls in both application palettes,
// drawn in a real window through the OpenGL renderer: buttons and icon
// buttons of every kind and size, at rest, hovered, pressed, focused,
// selected and disabled; segmented controls, switches, tab strips, stat
// tiles, knob faces at several values (unipolar and bipolar) and key caps.
// A pointer and a keyboard focus reach one control at a time, so each
// hovered, pressed or focused cell is drawn in a frame of its own and copied
// into the sheet. The sheets are written beside the test program
// (kit-controls-dark.png, kit-controls-light.png); colours are checked at
// known places.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/palettes.hpp"
#include "gl_capture.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/components/key_caps/key_caps.hpp"
#include "tambrelo/widgets/components/knob/knob.hpp"
#include "tambrelo/widgets/components/segmented_control/segmented_control.hpp"
#include "tambrelo/widgets/components/stat_tile/stat_tile.hpp"
#include "tambrelo/widgets/components/tabs/tabs.hpp"
#include "tambrelo/widgets/components/toggle_switch/toggle_switch.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Region;
using toolkit::Response;
using toolkit::test::Picture;
using toolkit::test::Rgb;

// The layout below is written in fixed coordinates for this size: rows end at x = 1270 and the
// last one at y = 872. The strip left free at the bottom is where the pointer is parked between
// cells.
constexpr int kWidth = 1280;
constexpr int kHeight = 900;

// Selects the input sent before the cell's frame: a pointer move, a move with the button held
// down, or a focus request with the pointer gone.
enum class Live { Hover, Press, Focus };

// The rect serves twice: its centre is where the pointer goes, and its area, slightly enlarged, is
// what gets copied into the sheet. The id is read only for Focus cells.
struct Cell {
  Rect rect;
  toolkit::Id id;
  Live state;
};

// Where the checks look, and the cells that need a frame of their own.
struct Sheet {
  std::vector<Cell> cells;
  Rect primary_button, secondary_button, on_switch, tab_strip, full_knob;
  float first_tab_width = 0.0f;

  // For controls whose whole response is the target. Segments and tabs push their cells by hand,
  // because their response covers the full control while only one part of it is to be reached.
  void live(const Response& r, Live state) { cells.push_back({r.rect(), r.id(), state}); }
};

// Parallel to kKindNames and walked by one index in buttons(), whose loop bound is a literal 5. A
// new kind needs an entry in both arrays and a larger bound.
const ButtonKind kKinds[] = {ButtonKind::Primary, ButtonKind::Secondary, ButtonKind::Ghost, ButtonKind::SoftDanger,
                             ButtonKind::Danger};
const char* const kKindNames[] = {"Primary", "Secondary", "Ghost", "SoftDanger", "Danger"};

// Makes a region straight on the context, with no parent, and lays its items out from left to
// right, centred vertically. The name becomes the region's id, so each row needs its own; the ids
// of segments and tabs are built on top of it.
template <class F>
void row(toolkit::Context& ctx, std::string_view name, Rect place, float spacing, F&& f) {
  Region r(ctx, toolkit::Id::make(name), toolkit::LayerId::background(), place, ctx.screen_rect(), ctx.style());
  r.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center), [&](Region& items) {
    items.set_item_spacing({spacing, 4.0f});
    f(items);
  });
}

// Painted directly on the background layer, outside any region, so a caption takes no layout space
// and moves none of the controls.
void caption(toolkit::Context& ctx, float x, float y, std::string_view text, const ThemeTokens& t) {
  toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
  paint_text_aligned(p, x, y, toolkit::Align2::left_top(), text, toolkit::FontId::proportional(11.0f), t.text_muted);
}

void buttons(toolkit::Context& ctx, const ThemeTokens& t, Sheet& sheet) {
  caption(ctx, 10, 8,
          "Button and IconButton: sizes, icons, dot, shortcut; hovered, pressed, focused, selected, disabled", t);
  for (int k = 0; k < 5; ++k) {
    const ButtonKind kind = kKinds[k];
    // Rows are 36 high and start 42 apart: 26, 68, 110, 152 and 194. The last ends at 230, just
    // above the next caption at 240.
    const float y = 26.0f + 42.0f * static_cast<float>(k);
    row(ctx, std::string("buttons-") + kKindNames[k], Rect({10, y}, {1270, y + 36}), 6.0f, [&](Region& r) {
      Button{.label = "Small", .kind = kind, .size = ButtonSize::Small}.show(r);
      // The medium button is labelled with its kind, and its rect is kept for the two kinds whose
      // resting fill is checked at the end of the test.
      const Response medium = Button{.label = kKindNames[k], .kind = kind, .size = ButtonSize::Medium}.show(r);
      if (kind == ButtonKind::Primary) sheet.primary_button = medium.rect();
      if (kind == ButtonKind::Secondary) sheet.secondary_button = medium.rect();
      Button{.label = "Large", .kind = kind, .size = ButtonSize::Large}.show(r);
      Button{.label = "Dot", .leading_icon = 40, .dot_tone = Tone::Accent, .kind = kind}.show(r);
      Button{.label = "Open",
             .shortcut = toolkit::KeyboardShortcut{toolkit::Modifiers::ctrl_only(), toolkit::Key::O},
             .trailing_icon = 12,
             .kind = kind}
          .show(r);
      // Drawn at rest here like its neighbours. The label names the state that the cell's own
      // frame will show, and that frame is pasted over this one.
      sheet.live(Button{.label = "Hover", .kind = kind}.show(r), Live::Hover);
      sheet.live(Button{.label = "Press", .kind = kind}.show(r), Live::Press);
      sheet.live(Button{.label = "Focus", .kind = kind}.show(r), Live::Focus);
      Button{.label = "On", .kind = kind, .selected = true}.show(r);
      r.add_enabled_scope(false, [&](Region& off) { Button{.label = "Off", .kind = kind}.show(off); });
      r.add_space(10.0f);
      IconButton{.tooltip = "Small", .icon = 30, .kind = kind, .size = IconButtonSize::Small}.show(r);
      IconButton{.tooltip = "Medium", .icon = 31, .kind = kind, .size = IconButtonSize::Medium}.show(r);
      IconButton{.tooltip = "Wide", .icon = 32, .kind = kind, .size = IconButtonSize::Wide}.show(r);
      IconButton{.tooltip = "Large", .icon = 33, .badge = Tone::Danger, .kind = kind, .size = IconButtonSize::Large}
          .show(r);
      sheet.live(IconButton{.tooltip = "Hover", .icon = 34, .kind = kind}.show(r), Live::Hover);
      sheet.live(IconButton{.tooltip = "Press", .icon = 35, .kind = kind}.show(r), Live::Press);
      sheet.live(IconButton{.tooltip = "Focus", .icon = 36, .kind = kind}.show(r), Live::Focus);
      IconButton{.tooltip = "On", .icon = 37, .badge = Tone::Accent, .kind = kind, .selected = true}.show(r);
      r.add_enabled_scope(false,
                          [&](Region& off) { IconButton{.tooltip = "Off", .icon = 38, .kind = kind}.show(off); });
    });
  }
}

// Shows the segmented controls in two rows: resting variants first, then one control each for
// hover, press and focus, and a disabled one. Each live control has its own salt, so their ids
// stay apart within the row.
void segments(toolkit::Context& ctx, const ThemeTokens& t, Sheet& sheet) {
  caption(ctx, 10, 240,
          "SegmentedControl: sizes, icons, a disabled segment, narrow; hovered, pressed, focused, disabled", t);
  static const Segment plain[] = {{"Grand"}, {"Upright"}, {"Electric"}};
  static const Segment icons[] = {{"Light", 40}, {"Dark", 41}, {"System", 42}};
  static const Segment gap[] = {{"1x"}, {"1.25x", kNoIcon, false}, {"1.5x"}, {"2x"}};
  // Static, so the choices persist between frames and through both palettes. Each entry must be a
  // valid index into the segments it is used with; the first three are 0, 1 and 2 to show each
  // position selected.
  static std::size_t picks[8] = {0, 1, 2, 0, 1, 2, 0, 1};
  row(ctx, "segments-1", Rect({10, 258}, {1270, 296}), 12.0f, [&](Region& r) {
    SegmentedControl{.id_salt = toolkit::Id::make("s"), .size = ButtonSize::Small}.show(r, picks[0], plain);
    SegmentedControl{.id_salt = toolkit::Id::make("m"), .size = ButtonSize::Medium}.show(r, picks[1], icons);
    SegmentedControl{.id_salt = toolkit::Id::make("l"), .size = ButtonSize::Large}.show(r, picks[2], plain);
    SegmentedControl{.id_salt = toolkit::Id::make("g")}.show(r, picks[3], gap);
    SegmentedControl{.width = 130.0f, .id_salt = toolkit::Id::make("n")}.show(r, picks[4], plain);
  });
  row(ctx, "segments-2", Rect({10, 300}, {1270, 338}), 12.0f, [&](Region& r) {
    const SegmentedControl c{.id_salt = toolkit::Id::make("h")};
    Response h = c.show(r, picks[5], plain);
    const toolkit::Id control = r.id().with(toolkit::Id::make("h"));
    // Stops 20 px short of the control's middle, so that the centre of this rect falls in the
    // first segment. For a control 180 wide starting at x = 10, it runs from 10 to 80 and the
    // pointer goes to 45. Segment 2 is the one selected at the start, so this shows hover on an
    // unselected segment.
    const Rect first = Rect({h.rect().min.x, h.rect().min.y}, {h.rect().center().x - 20, h.rect().max.y});
    sheet.cells.push_back({first, segment_id(control, 0), Live::Hover});
    Response p = SegmentedControl{.id_salt = toolkit::Id::make("p")}.show(r, picks[6], plain);
    // Same aim at segment 0, but here picks[6] starts at 0, so the press lands on the segment that
    // is already selected.
    sheet.cells.push_back({Rect(p.rect().min, {p.rect().center().x - 20, p.rect().max.y}),
                           segment_id(r.id().with(toolkit::Id::make("p")), 0), Live::Press});
    Response f = SegmentedControl{.id_salt = toolkit::Id::make("f")}.show(r, picks[7], plain);
    // Focus goes by id, not by position, so the id has to be rebuilt as the control forms it:
    // region id, then salt, then segment index. Index 1 is the one picks[7] selects at the start.
    // The rect is the whole control, so all of it is copied.
    sheet.cells.push_back({f.rect(), segment_id(r.id().with(toolkit::Id::make("f")), 1), Live::Focus});
    r.add_enabled_scope(false, [&](Region& off) {
      // A local is enough here: the control is disabled, and the value starts at 1 again in each
      // frame.
      std::size_t one = 1;
      SegmentedControl{.id_salt = toolkit::Id::make("d")}.show(off, one, plain);
    });
  });
}

void switches(toolkit::Context& ctx, const ThemeTokens& t, Sheet& sheet) {
  caption(ctx, 10, 344, "ToggleSwitch: off, on, inline labels; hovered, pressed, focused, disabled", t);
  // One entry for each switch, in drawing order, kept between frames and palettes. The later
  // colour check relies on entry 1 still being true.
  static bool state[] = {false, true, false, true, false, true, false, false, true};
  row(ctx, "switches", Rect({10, 360}, {1270, 392}), 14.0f, [&](Region& r) {
    ToggleSwitch{state[0], "Off"}.show(r);
    sheet.on_switch = ToggleSwitch{state[1], "On"}.show(r).rect();
    ToggleSwitch{state[2], "Metronome", true}.show(r);
    ToggleSwitch{state[3], "Sustain latch", true}.show(r);
    // The hovered and focused switches start off and the pressed one starts on, so the live cells
    // cover both positions.
    sheet.live(ToggleSwitch{state[4], "Hover"}.show(r), Live::Hover);
    sheet.live(ToggleSwitch{state[5], "Press"}.show(r), Live::Press);
    sheet.live(ToggleSwitch{state[6], "Focus"}.show(r), Live::Focus);
    r.add_enabled_scope(false, [&](Region& off) {
      ToggleSwitch{state[7], "Disabled", true}.show(off);
      ToggleSwitch{state[8], "Disabled on", true}.show(off);
    });
  });
}

// Shows the same four tabs underlined and contained, then the first three stretched to fill a row.
// The strip's response covers all tabs, so the width of a single tab is measured separately
// wherever one tab has to be found.
void tab_strips(toolkit::Context& ctx, const ThemeTokens& t, Sheet& sheet) {
  caption(ctx, 10, 398, "Tabs: underlined and contained, icons, badges, a disabled tab, filled; hovered, focused", t);
  static const TabItem items[] = {{.badge = "3", .label = "General", .icon = 50},
                                  {.label = "Audio", .icon = 51},
                                  {.badge = "12", .label = "MIDI"},
                                  {.label = "Disabled", .enabled = false}};
  static std::size_t picks[6] = {0, 1, 2, 0, 1, 0};
  row(ctx, "tabs-1", Rect({10, 414}, {1270, 452}), 24.0f, [&](Region& r) {
    const Response u = Tabs{items, toolkit::Id::make("u"), picks[0]}.show(r);
    sheet.tab_strip = u.rect();
    // The test looks for the selected bar under the middle of this tab, which works because
    // picks[0] starts at 0.
    sheet.first_tab_width = measure_tab(r, items[0]).width;
    Tabs{items, toolkit::Id::make("c"), picks[1], true}.show(r);
  });
  row(ctx, "tabs-2", Rect({10, 458}, {1270, 496}), 24.0f, [&](Region& r) {
    const toolkit::Id hover_salt = toolkit::Id::make("h");
    const Response h = Tabs{items, hover_salt, picks[2]}.show(r);
    const float w0 = measure_tab(r, items[0]).width;
    // Only the first tab's share of the strip, so the pointer lands on tab 0. That tab is not
    // selected here, since picks[2] starts at 2.
    sheet.cells.push_back(
        {Rect(h.rect().min, {h.rect().min.x + w0, h.rect().max.y}), tab_id(r.id().with(hover_salt), 0), Live::Hover});
    const toolkit::Id focus_salt = toolkit::Id::make("f");
    const Response f = Tabs{items, focus_salt, picks[3], true}.show(r);
    sheet.cells.push_back({f.rect(), tab_id(r.id().with(focus_salt), 0), Live::Focus});
    const toolkit::Id boxed_hover = toolkit::Id::make("ch");
    const Response ch = Tabs{items, boxed_hover, picks[4], true}.show(r);
    sheet.cells.push_back({Rect(ch.rect().min, {ch.rect().min.x + w0 + 3.0f, ch.rect().max.y}),
                           tab_id(r.id().with(boxed_hover), 0), Live::Hover});
  });
  row(ctx, "tabs-3", Rect({10, 502}, {650, 540}), 0.0f, [&](Region& r) {
    // The span of 3 leaves out the disabled tab. This row is 640 wide, not the usual 1260, which
    // is the width the filled strip has to share out.
    Tabs{std::span<const TabItem>(items, 3), toolkit::Id::make("fill"), picks[5], false, true}.show(r);
  });
}

// Takes no Sheet, because no tile is hovered, pressed or focused and no colour is checked on one.
void tiles(toolkit::Context& ctx, const ThemeTokens& t) {
  caption(ctx, 10, 548, "StatTile: no tone, accent with a sparkline, danger with icon and footnote", t);
  static const float wave[] = {0.2f, 0.4f, 0.35f, 0.6f, 0.55f, 0.8f, 0.7f, 0.9f, 0.65f, 0.75f, 0.5f, 0.6f};
  row(ctx, "tiles", Rect({10, 566}, {1270, 700}), 16.0f, [&](Region& r) {
    // The row centres its items vertically. This inner layout aligns them to the top instead, so
    // tiles of different heights share one upper edge.
    r.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min), [&](Region& top) {
      top.set_item_spacing({16.0f, 4.0f});
      StatTile{.width = 220.0f, .label = "Voices", .value = "24"}.show(top);
      StatTile{.width = 260.0f, .pill = {"Live", 2}, .label = "Output", .value = "48 kHz", .samples = wave}.show(top);
      StatTile{.width = 280.0f,
               .pill = {"Underruns", 4},
               .label = "Audio thread",
               .value = "3",
               .footnote = "in the last minute",
               .samples = wave,
               .icon = 60}
          .show(top);
      StatTile{.width = 220.0f, .pill = {"Slow", 3}, .label = "Latency", .value = "21 ms", .footnote = "buffer 1024"}
          .show(top);
    });
  });
}

// Paints knob faces with a painter instead of placing widgets. Hover, drag and focus are plain
// flags on the face, so all states fit in one frame and no live cells are recorded.
void knobs(toolkit::Context& ctx, const ThemeTokens& t, Sheet& sheet) {
  caption(ctx, 10, 710,
          "Knob faces: 0, 0.25, 0.5, 0.75, 1; bipolar at, below and above the middle; hovered, dragged, focused; dials "
          "20 and 60",
          t);
  toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
  // Readouts are fixed text and have to be kept in step with the values by hand. For the bipolar
  // faces they give the distance from the origin: 0.8 lies 0.3 above 0.5, which is 60 percent of
  // the upper half, hence R60.
  struct Face {
    float value, origin;
    bool bipolar, hovered, dragged, focused;
    float dial;
    const char* label;
    const char* readout;
  } faces[] = {{0.0f, 0, false, false, false, false, 48, "Volume", "0.00"},
               {0.25f, 0, false, false, false, false, 48, "Volume", "0.25"},
               {0.5f, 0, false, false, false, false, 48, "Volume", "0.50"},
               {0.75f, 0, false, false, false, false, 48, "Volume", "0.75"},
               {1.0f, 0, false, false, false, false, 48, "Volume", "1.00"},
               {0.5f, 0.5f, true, false, false, false, 48, "Balance", "C"},
               {0.2f, 0.5f, true, false, false, false, 48, "Balance", "L60"},
               {0.8f, 0.5f, true, false, false, false, 48, "Balance", "R60"},
               {0.6f, 0, false, true, false, false, 48, "Hover", "0.60"},
               {0.6f, 0, false, false, true, false, 48, "Drag", "0.60"},
               {0.6f, 0, false, false, false, true, 48, "Focus", "0.60"},
               {0.4f, 0, false, false, false, false, 20, "Tiny", "0.4"},
               {0.7f, 0, false, false, false, false, 60, "Velocity curve", "0.70"}};
  float x = 10.0f;
  for (const Face& f : faces) {
    // A 48 px dial gives a face 72 wide, and the next one starts 84 further on. Eleven of these,
    // then the 20 and the 60 px dials, end at x = 1074. The tallest face is 101 high and ends at y
    // = 827, just above the KeyCaps caption at 830.
    const float w = f.dial + 24.0f;
    const Rect rect = Rect::from_min_size({x, 726}, {w, f.dial + 15.0f + 26.0f});
    Knob{.label = f.label,
         .label_color = t.text_muted,
         .label_band = 15.0f,
         .dial_size = f.dial,
         .value = f.value,
         .origin = f.origin,
         .bipolar = f.bipolar,
         .hovered = f.hovered,
         .dragged = f.dragged,
         .focused = f.focused,
         .readout = f.readout,
         .label_max_width = w - 8.0f}
        .show(p, rect, t);
    // Exact comparison works because the value comes unchanged from the table, where a single face
    // has 1.0.
    if (f.value == 1.0f) sheet.full_knob = rect;
    x += w + 12.0f;
  }
}

void key_caps(toolkit::Context& ctx, const ThemeTokens& t) {
  caption(ctx, 10, 830, "KeyCaps", t);
  row(ctx, "keys", Rect({10, 846}, {1270, 872}), 16.0f, [&](Region& r) {
    KeyCaps{"Ctrl", "K"}.show(r);
    KeyCaps("Z").show(r);
    KeyCaps{"Shift", "Space"}.show(r);
    KeyCaps{"Ctrl", "Shift", "\u2193"}.show(r);
  });
}

// Builds one whole frame. The theme goes in first, because each row takes its style from the
// context. The sheet is emptied next, because this runs for every frame: without that, the 39 live
// cells would be 78 after the second one.
void draw_sheet(toolkit::Context& ctx, const ThemeTokens& t, Sheet& sheet) {
  install_theme(t, ctx);
  sheet = Sheet{};
  buttons(ctx, t, sheet);
  segments(ctx, t, sheet);
  switches(ctx, t, sheet);
  tab_strips(ctx, t, sheet);
  tiles(ctx, t);
  knobs(ctx, t, sheet);
  key_caps(ctx, t);
}

toolkit::RawInput input_of(std::vector<toolkit::Event> events) {
  toolkit::RawInput raw;
  raw.screen_size_px = toolkit::Vec2{static_cast<float>(kWidth), static_cast<float>(kHeight)};
  // One pixel per point, so layout coordinates can be used directly as pixel positions when cells
  // are copied and colours are read.
  raw.native_pixels_per_point = 1.0f;
  raw.time = 0.0;
  raw.events = std::move(events);
  return raw;
}

// The cell's neighbourhood (its rings and shadows) copied into the sheet.
void paste(Picture& sheet, const Picture& from, Rect cell) {
  // Copies 5 px more on each side, clamped to the picture. A cell from x = 100 to 160 gives
  // columns 95 to 165, as x1 is exclusive.
  const int x0 = std::max(0, static_cast<int>(cell.min.x) - 5), x1 = std::min(kWidth, static_cast<int>(cell.max.x) + 6);
  const int y0 = std::max(0, static_cast<int>(cell.min.y) - 5),
            y1 = std::min(kHeight, static_cast<int>(cell.max.y) + 6);
  for (int y = y0; y < y1; ++y) {
    // The row offset uses kWidth for both pictures, so both must have the full sheet size with
    // four bytes per pixel.
    std::copy_n(&from.rgba[static_cast<std::size_t>((y * kWidth + x0) * 4)], (x1 - x0) * 4,
                &sheet.rgba[static_cast<std::size_t>((y * kWidth + x0) * 4)]);
  }
}

void expect_color(Rgb got, Color32 want, const std::string& where, int tolerance = 2) {
  toolkit::test::expect_rgb_near(got, want, where, tolerance);
}

// Truncates to the pixel that contains the point, so x = 12.9 reads column 12.
Rgb at(const Picture& p, float x, float y) { return p.at(static_cast<int>(x), static_cast<int>(y)); }

// For each palette, draws the sheet at rest, then gives every live cell its input, draws again and
// pastes that cell's surroundings into the resting picture. The finished picture is written out,
// and a few pixels are compared with the tokens.
TEST(KitControls, ContactSheetInBothPalettes) {
  toolkit::test::GlCapture window("kit controls", kWidth, kHeight);
  ASSERT_TRUE(window.ok()) << window.error();
  for (ThemeTokens tokens : {widgets::test::dark_tokens(), widgets::test::light_tokens()}) {
    // Frames here do not advance the clock: states show at once.
    tokens.reduced_motion = true;
    const std::string name = tokens.dark ? "dark" : "light";
    SCOPED_TRACE(name);
    // A new context for each palette, so no theme record, pointer position or focus carries over
    // from the one before.
    toolkit::Context ctx;
    Sheet sheet;
    auto ui = [&](toolkit::Context& c) { draw_sheet(c, tokens, sheet); };
    // The first frame goes to the window: it carries the font atlas. The
    // frames that only move the pointer or the focus add no texture.
    window.draw(ctx, ui);
    Picture picture = window.draw(ctx, ui);
    EXPECT_TRUE(picture.gl_ok);
    // A copy, because every later frame runs draw_sheet, which clears and refills sheet.cells
    // while the loop below is still going through the list.
    const std::vector<Cell> cells = sheet.cells;
    // The buttons alone give 5 kinds times 6 cells, which is 30, so passing this also needs cells
    // from the other controls. Segments, switches and tabs add 3 each, for 39. An empty list would
    // otherwise skip the loop unnoticed.
    ASSERT_GT(cells.size(), 30u);

    for (const Cell& cell : cells) {
      const Pos2 c = cell.rect.center();
      // At (5, 895), left of all rows and below the last one, so no control lies under it.
      const Pos2 away{5.0f, static_cast<float>(kHeight) - 5.0f};
      switch (cell.state) {
        // This frame only feeds the input in, and its output is dropped. The picture comes from
        // the window.draw after the switch.
        case Live::Hover: ctx.run(input_of({toolkit::event::PointerMoved{c}}), ui); break;
        case Live::Press:
          // Only the button going down is sent. It stays held through the captured frame, and the
          // release follows in the clean-up frame below.
          ctx.run(input_of({toolkit::event::PointerMoved{c},
                            toolkit::event::PointerButton{c, toolkit::PointerButton::Primary, true, {}}}),
                  ui);
          break;
        case Live::Focus:
          // The pointer is removed so that no hover mixes with the focus ring. Focus is requested
          // after the controls have run, and the next frame is the one captured.
          ctx.run(input_of({toolkit::event::PointerGone{}}), [&](toolkit::Context& in) {
            ui(in);
            in.request_focus(cell.id);
          });
          break;
      }
      paste(picture, window.draw(ctx, ui), cell.rect);
      // Released far away: no click, nothing changes.
      ctx.run(input_of({toolkit::event::PointerMoved{away},
                        toolkit::event::PointerButton{away, toolkit::PointerButton::Primary, false, {}},
                        toolkit::event::PointerGone{}}),
              [&](toolkit::Context& in) {
                // Focus is dropped after the controls have run, whichever state was shown, so no
                // ring is left for the next cell's picture.
                ui(in);
                if (auto f = in.focused()) in.surrender_focus(*f);
              });
    }
    // Written before the colours are checked, so a mismatch still leaves a picture to look at.
    EXPECT_TRUE(picture.write_png(std::string(TAMBRELO_WIDGETS_PICTURE_DIR) + "/kit-controls-" + name + ".png"));

    // Right of the rows, which end at 1270, and above the first caption at y = 8, so nothing is
    // drawn over this pixel.
    expect_color(picture.at(kWidth - 3, 3), tokens.background, "background");
    // Resting fills, left of the label.
    const Rect pb = sheet.primary_button;
    expect_color(at(picture, pb.min.x + 4, pb.center().y), tokens.primary, "Primary fill");
    const Rect sb = sheet.secondary_button;
    // The mix is spelled out here with its own ratios for dark and light, so a deliberate change
    // to this button's fill has to be repeated in the test.
    expect_color(at(picture, sb.min.x + 4, sb.center().y),
                 tokens.dark ? lerp_color(tokens.surface_elevated, tokens.hover, 0.72f)
                             : lerp_color(tokens.surface, tokens.hover, 0.35f),
                 "Secondary fill");
    // An on switch: a primary track, the white knob at its right end.
    const Rect sw = sheet.on_switch;
    expect_color(at(picture, sw.min.x + 5, sw.center().y), tokens.primary, "on track");
    // 23 px from the switch's left edge. Both switch checks count from that edge, so they depend
    // on the track's size and on the switch being on.
    expect_color(at(picture, sw.min.x + 32 - 9, sw.center().y), toolkit::WHITE, "knob");
    // The selected tab's bar.
    const Rect ts = sheet.tab_strip;
    // The lowest pixel row of the strip, halfway along the first tab.
    expect_color(at(picture, ts.min.x + sheet.first_tab_width / 2.0f, ts.max.y - 1.0f), tokens.primary,
                 "selected tab bar");
    // The full knob's value arc at the top of its sweep.
    const Rect kn = sheet.full_knob;
    // Label band of 15, half of the 48 px dial, and 2 more. With the face's top at 726 this gives
    // 767, so the pixel read is at y = 745. The full knob is the fifth face, from x = 346 to 418,
    // so its column is 382.
    const float cy = kn.min.y + 15.0f + 24.0f + 2.0f;
    expect_color(at(picture, kn.center().x, cy - 22.0f), tokens.primary, "knob value arc", 3);
  }
}

}  // namespace
}  // namespace tambrelo::widgets
