/*
 * Drives the top bar and the window's resize bands through a test harness and checks what comes
 * out: painted shapes, access nodes, commands, actions and draft changes. A scene keeps the state
 * that outlives a frame, and input handed to the harness takes effect in the next run, so the
 * tests alternate input and frames. Widgets are looked up by label in the last frame's output, so
 * a frame has to come before the first lookup. Window requests leave as toolkit commands or hook
 * calls, page switches go straight into the draft, and the theme button adds an action.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "chrome_scene.hpp"
#include "ui/about/about_icons.hpp"
#include "ui/chrome/top_bar.hpp"
#include "ui/chrome/window_zones.hpp"

namespace tambrelo::ui {
namespace {

using namespace test;
using toolkit::Color32;
using toolkit::ResizeDirection;
namespace command = toolkit::command;

// Halfway along the bar and halfway down its 44 px, which is clear of the buttons and below the 8
// px resize band at the window's top.
constexpr Pos2 kEmptyBar{640.0f, 22.0f};

// The bar and the edge bands of a 1280 x 720 window, one frame at a time.
struct BarScene {
  Harness h = make_harness({1280.0f, 720.0f});
  FrameRecords records;
  AppPalette palette = AppPalette::dark();
  UiDraft draft;
  std::vector<UiAction> actions;
  // While a hook is empty, the bar and the bands send toolkit commands instead. A test that wants
  // the hook path has to set it before the frame that handles the input.
  std::function<void()> drag_hook;
  std::function<void(ResizeDirection)> resize_hook;

  // Actions are cleared first, so afterwards they hold what this one frame asked for and an
  // earlier click is not counted again.
  void run() {
    actions.clear();
    h.run_ui([&](toolkit::Region& root) {
      top_bar(root, palette, english(), records.frame, draft, actions, drag_hook);
      window_edge_resize(root.ctx(), resize_hook);
    });
  }
  // A frame to lay the widgets out, then a click on the one labelled so.
  void click(std::string_view label) {
    run();
    h.click(centre_of(h, label));
    run();
  }
  // Two clicks 0.1 s apart, each with a frame of its own, so that the toolkit sees two clicks
  // close enough to pair.
  void double_click(Pos2 at) {
    run();
    h.click(at);
    run();
    h.advance(0.1);
    h.click(at);
    run();
  }
  // Recognises the window controls by their radius alone. If the bar draws them at another size,
  // the list comes back empty and the colour checks fail.
  std::vector<toolkit::CircleShape> control_circles() const {
    std::vector<toolkit::CircleShape> out;
    for (const auto& c : shapes_of<toolkit::CircleShape>(h)) {
      if (c.radius == 6.5f) out.push_back(c);
    }
    return out;
  }
};

TEST(TopBar, APanelOf44PxInTheSurfaceColourWithItsBorderLine) {
  BarScene s;
  s.run();
  bool panel = false, line = false;
  for (const auto& r : shapes_of<toolkit::RectShape>(s.h)) {
    panel = panel || (r.fill == s.palette.surface && r.rect == Rect{{0, 0}, {1280, kTopBarHeight}});
  }
  for (const auto& l : shapes_of<toolkit::SegmentShape>(s.h)) {
    line = line || (l.stroke.color == s.palette.border && l.points[0] == Pos2{0.0f, 43.5f} &&
                    l.points[1] == Pos2{1280.0f, 43.5f});
  }
  EXPECT_TRUE(panel);
  EXPECT_TRUE(line);
  // Read from left to right the row ends: theme, About, Settings, the
  // divider, the three controls; the block ends at the right margin.
  std::vector<float> xs;
  for (const char* label : {"Light", "About", "Settings", "Minimize", "Maximize", "Close"}) {
    xs.push_back(centre_of(s.h, label).x);
  }
  EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
  EXPECT_FLOAT_EQ(node(s.h, "Settings")->rect.width(), 30.0f);
  EXPECT_FLOAT_EQ(node(s.h, "Settings")->rect.height(), 26.0f);
  // The controls' block is 55 px wide and ends 12 px from the window's edge, so it starts at 1280
  // - 12 - 55 = 1213. Close starts 42 px into it and is 13 px wide, so its right edge is at 1268.
  EXPECT_FLOAT_EQ(node(s.h, "Close")->rect.max.x, 1280.0f - 12.0f - 55.0f + 42.0f + 13.0f);
}

TEST(TopBar, TheLogoIsTheOwnIconAt19PxWithRoundedCornersOrABlankSlot) {
  BarScene s;
  s.run();
  for (const auto& r : shapes_of<toolkit::RectShape>(s.h)) EXPECT_FALSE(r.fill_texture.has_value());
  const AboutIcons icons = load_about_icons(s.h.ctx());
  // The records hold just the address, so the icons have to outlive the run that follows.
  s.records.frame.app.icons = &icons;
  s.run();
  std::vector<toolkit::RectShape> images;
  for (const auto& r : shapes_of<toolkit::RectShape>(s.h)) {
    if (r.fill_texture) images.push_back(r);
  }
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(*images[0].fill_texture, icons.own.id());
  EXPECT_FLOAT_EQ(images[0].rect.width(), 19.0f);
  EXPECT_FLOAT_EQ(images[0].rect.height(), 19.0f);
  EXPECT_FLOAT_EQ(images[0].rect.min.x, 14.0f);
  EXPECT_EQ(images[0].corner_radius, toolkit::CornerRadius::same(5));
}

TEST(TopBar, DoubleClickOnTheEmptyBarMaximisesOrRestoresButNotOnAButton) {
  for (bool maximised : {false, true}) {
    BarScene s;
    s.h.set_viewport(reported(maximised));
    s.double_click(kEmptyBar);
    const auto sent = commands_of<command::Maximized>(s.h);
    ASSERT_EQ(sent.size(), 1u) << maximised;
    // The command carries the state wanted, not a toggle: a window reported as maximised gets
    // false, the other gets true.
    EXPECT_EQ(sent[0].maximized, !maximised);
  }
  BarScene s;
  s.run();
  s.double_click(centre_of(s.h, "Settings"));
  EXPECT_TRUE(commands_of<command::Maximized>(s.h).empty());
  // A single click maximises nothing either.
  s.h.advance(1.0);
  // The clock has moved on by 1.0 since the clicks on Settings, so this one can't pair up with
  // them.
  s.h.click(kEmptyBar);
  s.run();
  EXPECT_TRUE(commands_of<command::Maximized>(s.h).empty());
}

// The press gets a frame before the pointer moves, so that the drag is tied to the place where it
// began. The move of 40 px across and 8 px down then starts one window move, either through the
// hook or as a command, not both.
TEST(TopBar, ADragFromTheBarStartsAMoveThroughTheHookWhenThereIsOne) {
  for (bool hooked : {false, true}) {
    BarScene s;
    int hook_calls = 0;
    if (hooked) s.drag_hook = [&] { ++hook_calls; };
    s.run();
    s.h.move_pointer({300.0f, 22.0f});
    s.h.press();
    s.run();
    s.h.move_pointer({340.0f, 30.0f});
    s.run();
    EXPECT_EQ(hook_calls, hooked ? 1 : 0);
    EXPECT_EQ(commands_of<command::StartDrag>(s.h).size(), hooked ? 0u : 1u);
    s.h.release();
    s.run();
  }
  // From a button: no move.
  BarScene s;
  s.run();
  s.h.move_pointer(centre_of(s.h, "About"));
  s.h.press();
  s.run();
  // The pointer leaves the button's centre by 60 px, but the drag still belongs to the widget that
  // was pressed.
  s.h.move_pointer({centre_of(s.h, "About").x - 60.0f, 30.0f});
  s.run();
  EXPECT_TRUE(commands_of<command::StartDrag>(s.h).empty());
}

// A button opens its page, replaces the other page, or closes its own page if that is open. From
// Settings (0), a click on Settings leads to 2, no page, while a click on About leads to 1.
TEST(TopBar, SettingsAndAboutSwitchAndCloseTheOpenPage) {
  constexpr std::uint8_t kSettings = 0, kAbout = 1, kNone = 2;
  struct Case {
    std::uint8_t open;
    const char* clicked;
    std::uint8_t after;
  };
  const Case cases[] = {
      {kNone, "Settings", kSettings}, {kAbout, "Settings", kSettings}, {kSettings, "Settings", kNone},
      {kNone, "About", kAbout},       {kSettings, "About", kAbout},    {kAbout, "About", kNone},
  };
  for (const Case& c : cases) {
    BarScene s;
    s.draft.open_page = c.open;
    s.click(c.clicked);
    // The braces make the byte an int, as a uint8_t would print as a character.
    EXPECT_EQ(s.draft.open_page, c.after) << int{c.open} << " " << c.clicked;
    s.run();
    EXPECT_EQ(node(s.h, "Settings")->info.selected.value_or(false), c.after == kSettings);
    EXPECT_EQ(node(s.h, "About")->info.selected.value_or(false), c.after == kAbout);
    EXPECT_TRUE(s.actions.empty());
  }
}

TEST(TopBar, TheThemeButtonAsksForTheOtherPaletteNeverTheSystem) {
  for (bool dark : {true, false}) {
    BarScene s;
    s.palette = dark ? AppPalette::dark() : AppPalette::light();
    // With System stored, the request has to follow the palette on screen: under the dark palette
    // the button reads Light and asks for Light, and under the light one it is the reverse.
    s.records.settings.theme = ThemeMode::System;
    s.click(dark ? "Light" : "Dark");
    ASSERT_EQ(s.actions.size(), 1u);
    const auto* set = std::get_if<ui_action::SetTheme>(&s.actions[0]);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->theme, dark ? ThemeMode::Light : ThemeMode::Dark);
  }
}

TEST(WindowControls, EachControlSendsItsCommand) {
  for (bool maximised : {false, true}) {
    BarScene s;
    s.h.set_viewport(reported(maximised));
    s.click("Minimize");
    ASSERT_EQ(commands_of<command::Minimized>(s.h).size(), 1u);
    EXPECT_TRUE(commands_of<command::Minimized>(s.h)[0].minimized);
    s.click(maximised ? "Restore" : "Maximize");
    ASSERT_EQ(commands_of<command::Maximized>(s.h).size(), 1u);
    EXPECT_EQ(commands_of<command::Maximized>(s.h)[0].maximized, !maximised);
    s.click("Close");
    EXPECT_EQ(commands_of<command::Close>(s.h).size(), 1u);
  }
}

// The maximise glyph's triangles: their first corners, which lie out at
// the corners to maximise and in at the centre line to restore.
std::vector<Pos2> triangle_corners(const Harness& h) {
  std::vector<Pos2> out;
  for (const auto& p : shapes_of<toolkit::PathShape>(h)) {
    if (p.closed && p.points.size() == 3) out.push_back(p.points[0]);
  }
  return out;
}

TEST(WindowControls, MaximisedTheMiddleControlIsRestoreWithTrianglesPointingIn) {
  for (bool maximised : {false, true}) {
    BarScene s;
    s.h.set_viewport(reported(maximised));
    s.run();
    // Glyphs appear on hover, so the centre is taken first and the triangles are read from the
    // frame after the pointer has moved there.
    const Pos2 c = centre_of(s.h, maximised ? "Restore" : "Maximize");
    EXPECT_FALSE(node(s.h, maximised ? "Maximize" : "Restore").has_value());
    s.h.move_pointer(c);
    s.run();
    const std::vector<Pos2> corners = triangle_corners(s.h);
    ASSERT_EQ(corners.size(), 2u);
    const Pos2 first = corners[0];
    // The two states swap the offsets, 0.55 across and 2.45 up against 2.45 across and 0.55 up.
    // Above x = 1024 neighbouring floats lie about 0.00012 apart, so a tolerance of 0.0001 in
    // effect asks for equality in x.
    if (maximised) {
      EXPECT_NEAR(first.x, c.x - 0.55f, 1e-4f);
      EXPECT_NEAR(first.y, c.y - 2.45f, 1e-4f);
    } else {
      EXPECT_NEAR(first.x, c.x - 2.45f, 1e-4f);
      EXPECT_NEAR(first.y, c.y - 0.55f, 1e-4f);
    }
  }
}

TEST(WindowControls, UnfocusedGreyCirclesWithLighterOutlinesAndGlyphsOnHover) {
  struct Case {
    std::optional<bool> focused;
    bool dark;
    std::array<Color32, 3> fills;
    std::uint8_t outline_alpha;
  };
  const Color32 grey_dark = Color32::from_rgb(0x55, 0x55, 0x5C), grey_light = Color32::from_rgb(0xCA, 0xCE, 0xDA);
  // In paint order: minimise, maximise, close. The lists are compared item by item, so the focused
  // cases also pin that order.
  const std::array<Color32, 3> active = {Color32::from_rgb(0xFE, 0xBC, 0x2E), Color32::from_rgb(0x28, 0xC8, 0x40),
                                         Color32::from_rgb(0xFF, 0x5F, 0x57)};
  const Case cases[] = {
      {false, true, {grey_dark, grey_dark, grey_dark}, 24},
      {false, false, {grey_light, grey_light, grey_light}, 24},
      {true, true, active, 36},
      {std::nullopt, false, active, 36},  // not reported counts as focused
  };
  for (const Case& c : cases) {
    BarScene s;
    s.palette = c.dark ? AppPalette::dark() : AppPalette::light();
    s.h.set_viewport(reported(std::nullopt, std::nullopt, c.focused));
    s.run();
    std::vector<Color32> fills, outlines;
    // Fills and outlines are gathered apart, so one circle with both passes just as two circles
    // with one each do.
    for (const auto& circle : s.control_circles()) {
      if (!circle.fill.is_transparent()) fills.push_back(circle.fill);
      if (!circle.stroke.is_empty()) outlines.push_back(circle.stroke.color);
    }
    EXPECT_EQ(fills, std::vector<Color32>(c.fills.begin(), c.fills.end()));
    EXPECT_EQ(outlines, std::vector<Color32>(3, Color32::from_black_alpha(c.outline_alpha)));
    // No glyph until the pointer is over one control; then all three.
    EXPECT_TRUE(triangle_corners(s.h).empty());
    s.h.move_pointer(centre_of(s.h, "Close"));
    s.run();
    EXPECT_EQ(triangle_corners(s.h).size(), 2u);
    std::size_t glyph_lines = 0;
    for (const auto& l : shapes_of<toolkit::SegmentShape>(s.h)) {
      if (l.stroke.color == Color32::from_black_alpha(145)) ++glyph_lines;
    }
    EXPECT_EQ(glyph_lines, 3u);  // the minimise bar and the close cross
  }
}

TEST(WindowControls, APressedControlDarkensItsColourAtAlpha204) {
  // Pressing scales the colour by 204 / 255 = 0.8. Close, (255, 95, 87), becomes 204, 76 and 69.6,
  // stored as 70. The light unfocused grey, (202, 206, 218), becomes 161.6, 164.8 and 174.4,
  // stored as 162, 165 and 174.
  EXPECT_EQ(window_control_fill(WindowControlKind::Close, true, true, true),
            Color32::from_rgba_premultiplied(204, 76, 70, 204));
  EXPECT_EQ(window_control_fill(WindowControlKind::Minimize, false, false, true),
            Color32::from_rgba_premultiplied(162, 165, 174, 204));
  BarScene s;
  s.run();
  s.h.move_pointer(centre_of(s.h, "Maximize"));
  s.h.press();
  s.run();
  bool pressed = false;
  // The green (40, 200, 64) times 0.8 is 32, 160 and 51.2.
  const Color32 darkened = Color32::from_rgba_premultiplied(32, 160, 51, 204);
  for (const auto& c : s.control_circles()) pressed = pressed || c.fill == darkened;
  EXPECT_TRUE(pressed);
}

// An edge band takes distances below 8 px: 7 is West, 8 is nothing, and 1280 - 1273 = 7 is East.
// Corners reach at least 12 px both ways, so (10, 5) is a corner although x = 10 lies outside the
// west band and y = 5 alone would give North. At (13, 13) neither applies.
TEST(ResizeZones, CornersComeFirstThenTheEdges) {
  const Rect window{{0, 0}, {1280, 720}};
  struct Case {
    Pos2 p;
    std::optional<ResizeDirection> zone;
  };
  const Case cases[] = {
      {{10, 5}, ResizeDirection::NorthWest},
      {{12, 12}, ResizeDirection::NorthWest},
      {{10, 360}, std::nullopt},
      {{7, 360}, ResizeDirection::West},
      {{8, 360}, std::nullopt},
      {{1273, 360}, ResizeDirection::East},
      {{640, 7}, ResizeDirection::North},
      {{640, 713}, ResizeDirection::South},
      {{640, 712}, std::nullopt},
      {{1268, 5}, ResizeDirection::NorthEast},
      {{5, 708}, ResizeDirection::SouthWest},
      {{1270, 710}, ResizeDirection::SouthEast},
      {{13, 13}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resize_zone(c.p, window), c.zone) << c.p.x << ", " << c.p.y;
  EXPECT_EQ(resize_cursor(ResizeDirection::West), toolkit::CursorIcon::ResizeHorizontal);
  EXPECT_EQ(resize_cursor(ResizeDirection::South), toolkit::CursorIcon::ResizeVertical);
  EXPECT_EQ(resize_cursor(ResizeDirection::NorthEast), toolkit::CursorIcon::ResizeNeSw);
  EXPECT_EQ(resize_cursor(ResizeDirection::SouthWest), toolkit::CursorIcon::ResizeNeSw);
  EXPECT_EQ(resize_cursor(ResizeDirection::NorthWest), toolkit::CursorIcon::ResizeNwSe);
  EXPECT_EQ(resize_cursor(ResizeDirection::SouthEast), toolkit::CursorIcon::ResizeNwSe);
}

TEST(WindowEdgeResize, APressInABandBeginsAResizeUnlessMaximisedFullScreenOrPointerless) {
  struct Case {
    toolkit::ViewportInfo viewport;
    bool hooked;
    bool resizes;
  };
  // A maximised state that was not reported counts as not maximised, so the edges still resize.
  const Case cases[] = {
      {reported(std::nullopt), false, true}, {reported(std::nullopt), true, true},
      {reported(true), false, false},        {reported(std::nullopt, true), false, false},
      {reported(false, false), false, true},
  };
  for (const Case& c : cases) {
    BarScene s;
    std::vector<ResizeDirection> hooked;
    if (c.hooked) s.resize_hook = [&](ResizeDirection d) { hooked.push_back(d); };
    s.h.set_viewport(c.viewport);
    s.run();
    // 4 px from the right and bottom edges, so inside the south-east corner.
    s.h.move_pointer({1276.0f, 716.0f});
    s.run();
    EXPECT_EQ(s.h.output().platform_output.cursor_icon,
              c.resizes ? toolkit::CursorIcon::ResizeNwSe : toolkit::CursorIcon::Default);
    s.h.press();
    s.run();
    const auto begun = commands_of<command::BeginResize>(s.h);
    // The hook takes the place of the command, so a resize reaches exactly one of the two lists.
    if (!c.resizes) {
      EXPECT_TRUE(begun.empty());
      EXPECT_TRUE(hooked.empty());
    } else if (c.hooked) {
      EXPECT_TRUE(begun.empty());
      EXPECT_EQ(hooked, std::vector<ResizeDirection>{ResizeDirection::SouthEast});
    } else {
      ASSERT_EQ(begun.size(), 1u);
      EXPECT_EQ(begun[0].direction, ResizeDirection::SouthEast);
    }
  }
  // Without a pointer nothing happens at all.
  BarScene s;
  s.run();
  s.h.pointer_gone();
  s.run();
  EXPECT_EQ(s.h.output().platform_output.cursor_icon, toolkit::CursorIcon::Default);
}

}  // namespace
}  // namespace tambrelo::ui
