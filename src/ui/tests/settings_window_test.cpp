/*
 * Tests the settings window as a whole: its size and place on the screen, the choice between a
 * rail and tabs, closing, the remembered section, and the status box and dots. Pure functions such
 * as settings_geometry and engine_status_lines are checked with tables, and the drawn tests then
 * compare the window with them. SettingsScene draws the window while draft.open_page is 0, and
 * closing it writes 2 there. The draft outlives the closed window, which is how the chosen section
 * is still known at the next opening.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chrome_scene.hpp"
#include "ui/settings/settings_window.hpp"

namespace tambrelo::ui {
namespace {

using namespace test;
using toolkit::Color32;

// Holds everything one settings window needs between passes. The constructor sets open_page to 0
// so that the first run already shows the window.
struct SettingsScene {
  explicit SettingsScene(Vec2 size) : h(make_harness(size)) { draft.open_page = 0; }
  Harness h;
  FrameRecords records;
  AppPalette palette = AppPalette::dark();
  UiDraft draft;
  std::vector<UiAction> actions;
  bool escape_seen_after = false;
  bool popup_open = false;

  void run() {
    h.run([&](toolkit::Context& ctx) {
      // The popup is opened before the window is drawn, so the window finds it open in the same
      // pass.
      if (popup_open) ctx.open_popup(toolkit::Id::make("a section's drop-down"));
      if (draft.open_page == 0) settings_window(ctx, palette, english(), records.frame, draft, actions);
      // Read after the window had its turn: the key is still there if the window left it alone,
      // and gone if the window took it.
      escape_seen_after = ctx.input().key_pressed(toolkit::Key::Escape);
    });
  }
  // The window's rectangle as the last frame showed it.
  std::optional<Rect> window() const {
    // Empty when the last frame drew no settings window, which is how the tests see that it is
    // closed.
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.info.role == toolkit::WidgetRole::Window && n.info.label == "Settings") return n.rect;
    }
    return std::nullopt;
  }
  std::optional<Rect> entry(std::string_view label) const {
    const std::optional<toolkit::AccessNode> n = node(h, label);
    return n ? std::optional<Rect>(n->rect) : std::nullopt;
  }
  // The first pass handles the click and the second draws its result, so nodes and texts read
  // afterwards already show the new state. The label has to be in the last drawn frame.
  void click(std::string_view label) {
    h.click(centre_of(h, label));
    run();
    run();
  }
};

TEST(SettingsGeometry, WidthHeightAndDefaultPositionFollowTheScreen) {
  struct Case {
    Vec2 screen;
    float width, height;
    Pos2 pos;
  };
  // The numbers fit these rules: the width is the screen's less 48, from 340 to 744 but not wider
  // than the screen; the body is the height less 112, from 140 to 436. The window is centred, at
  // least 12 from the left and 34 from the top. For 560 x 640 that gives a width of 512, x = (560
  // - 512) / 2 = 24 and y = (640 - 436 - 49) / 2 = 77.5, with 49 px for the parts around the body.
  const Case cases[] = {
      {{1280, 720}, 744, 436, {268, 117.5f}}, {{900, 520}, 744, 408, {78, 34}}, {{560, 640}, 512, 436, {24, 77.5f}},
      {{300, 400}, 300, 288, {12, 34}},       {{200, 150}, 200, 140, {12, 34}},  // narrower than 340: the screen's
                                                                                 // width
  };
  for (const Case& c : cases) {
    const SettingsGeometry g = settings_geometry(Rect{{0, 0}, {c.screen.x, c.screen.y}});
    EXPECT_FLOAT_EQ(g.width, c.width) << c.screen.x << " x " << c.screen.y;
    EXPECT_FLOAT_EQ(g.body_height, c.height) << c.screen.x << " x " << c.screen.y;
    EXPECT_FLOAT_EQ(g.default_pos.x, c.pos.x) << c.screen.x << " x " << c.screen.y;
    EXPECT_FLOAT_EQ(g.default_pos.y, c.pos.y) << c.screen.x << " x " << c.screen.y;
  }
  // The same size as the first case, moved by the screen's origin: 100 + 268 = 368 and 50 + 117.5
  // = 167.5.
  const SettingsGeometry offset = settings_geometry(Rect{{100, 50}, {1380, 770}});
  EXPECT_EQ(offset.default_pos, (Pos2{368, 167.5f}));
}

TEST(SettingsWindow, FirstShownAtItsDefaultPositionAt744By485) {
  SettingsScene s({1280, 720});
  s.run();
  s.run();
  const std::optional<Rect> w = s.window();
  ASSERT_TRUE(w.has_value());
  EXPECT_FLOAT_EQ(w->min.x, 268.0f);
  EXPECT_FLOAT_EQ(w->min.y, 117.5f);
  EXPECT_FLOAT_EQ(w->width(), 744.0f);
  // The body's 436 px and 49 px around it.
  EXPECT_FLOAT_EQ(w->height(), 485.0f);
}

TEST(SettingsWindow, FollowsTheScreenWhenItIsResizedOrScaled) {
  // First shown at 1280 x 620, then the window grows, shrinks, and the
  // interface scale goes to 150 % (853.3 x 413.3 points of the default window).
  SettingsScene s({1280, 620});
  s.run();
  s.run();
  struct Step {
    Vec2 screen;
    float ppp;
  };
  for (const Step step : {Step{{1600, 1000}, 1.0f}, Step{{700, 420}, 1.0f}, Step{{1280, 620}, 1.5f},
                          Step{{560, 300}, 1.5f}, Step{{1280, 620}, 1.0f}}) {
    // The harness gets the size in points, pixels divided by the scale. That is all a change of
    // the interface scale means here.
    s.h.set_screen_size({step.screen.x / step.ppp, step.screen.y / step.ppp});
    s.run();
    s.run();
    const Rect screen{{0, 0}, {step.screen.x / step.ppp, step.screen.y / step.ppp}};
    const SettingsGeometry g = settings_geometry(screen);
    const std::optional<Rect> w = s.window();
    ASSERT_TRUE(w.has_value());
    SCOPED_TRACE(testing::Message() << step.screen.x << " x " << step.screen.y << " at " << step.ppp);
    EXPECT_FLOAT_EQ(w->width(), g.width);
    EXPECT_FLOAT_EQ(w->min.x, g.default_pos.x);
    // Kept inside when the screen is lower than the window and the top bar.
    EXPECT_FLOAT_EQ(w->min.y, std::min(g.default_pos.y, screen.max.y - w->height()));
    EXPECT_GE(w->min.y, 0.0f);
    EXPECT_LE(w->max.y, screen.max.y);
  }
}

TEST(SettingsWindow, TheRailFrom580PxOfContentWidthTabsBelow) {
  // W = w − 48 for these screens.
  for (const auto& [screen_width, rail] :
       std::vector<std::pair<float, bool>>{{628.0f, true}, {627.9f, false}, {1280.0f, true}, {560.0f, false}}) {
    // 628 leaves exactly 580 for the content and still gets the rail; 627.9 leaves 579.9 and gets
    // the tabs.
    SettingsScene s({screen_width, 640});
    s.run();
    s.run();
    const std::optional<Rect> appearance = s.entry("Appearance");
    ASSERT_TRUE(appearance.has_value()) << screen_width;
    // A rail entry is the rail's 156 px; the tabs share the width.
    EXPECT_EQ(appearance->width() == 156.0f, rail) << screen_width << ": " << appearance->width();
    EXPECT_EQ(painted(s.h, "Appearance"), true);
  }
}

TEST(SettingsWindow, EscapeClosesItAndIsTakenUnlessAPopupIsOpen) {
  SettingsScene s({1280, 720});
  s.run();
  s.popup_open = true;
  // With a popup open the window must leave Escape to it, so it stays open and the key is still
  // visible after it.
  s.h.key_tap(toolkit::Key::Escape);
  s.run();
  EXPECT_EQ(s.draft.open_page, 0);
  EXPECT_TRUE(s.escape_seen_after);
  // The popup closes at the end of the first pass that does not show it.
  s.popup_open = false;
  // This pass without the popup has to come before the next key press, or the window would still
  // find the popup open and leave the key alone again.
  s.run();
  s.h.key_tap(toolkit::Key::Escape);
  s.run();
  EXPECT_EQ(s.draft.open_page, 2);
  EXPECT_FALSE(s.escape_seen_after);
}

TEST(SettingsWindow, TheCloseButtonClosesIt) {
  SettingsScene s({1280, 720});
  s.run();
  s.run();
  s.click("Close");
  EXPECT_EQ(s.draft.open_page, 2);
}

TEST(SettingsWindow, TheChosenSectionStaysForTheNextOpeningAndStartsAtAppearance) {
  EXPECT_EQ(UiDraft{}.settings_section, static_cast<std::uint8_t>(SettingsSection::Appearance));
  // The wide screen shows the rail and the narrow one the tabs, so both ways of choosing a section
  // are covered.
  for (Vec2 screen : {Vec2{1280, 720}, Vec2{560, 640}}) {
    SettingsScene s(screen);
    s.run();
    s.run();
    EXPECT_EQ(node(s.h, "Appearance")->info.selected, std::optional<bool>(true));
    s.click("Diagnostics");
    EXPECT_EQ(s.draft.settings_section, static_cast<std::uint8_t>(SettingsSection::Diagnostics)) << screen.x;
    s.click("Close");
    s.run();
    EXPECT_FALSE(s.window().has_value());
    s.draft.open_page = 0;
    s.run();
    s.run();
    EXPECT_EQ(node(s.h, "Diagnostics")->info.selected, std::optional<bool>(true)) << screen.x;
    // An entry that is not chosen may report false or no selected state at all, and both are
    // accepted.
    EXPECT_EQ(node(s.h, "Appearance")->info.selected.value_or(false), false) << screen.x;
  }
}

TEST(EngineStatus, LinesForEachOutputState) {
  const AppPalette p = AppPalette::dark();
  struct Case {
    AudioOutputState output;
    std::uint32_t frames;
    EngineStatusLines expected;
  };
  // The time is frames / rate: 512 / 48000 is 10.7 ms and 256 / 44100 is 5.8 ms. A rate of 0 is
  // shown as 0.0 kHz but counts as 1 in the division, hence 512000 ms. A running stream's own 256
  // frames win over the 512 passed in. A failed output offers the retry text and not its reason.
  const Case cases[] = {
      {FrameRecords::ready(48000), 512, {p.emerald, "48.0 kHz · 512", "~10.7 ms · CI"}},
      {FrameRecords::ready(44100, 0, "pulse"), 256, {p.emerald, "44.1 kHz · 256", "~5.8 ms · pulse"}},
      {FrameRecords::ready(0), 512, {p.emerald, "0.0 kHz · 512", "~512000.0 ms · CI"}},
      {FrameRecords::running(48000, 256), 512, {p.emerald, "48.0 kHz · 256", "~5.3 ms · CI"}},
      {AudioOutputState::connecting(), 512, {p.sky, "Connecting…", "Audio output"}},
      {AudioOutputState::failed("gone"), 512, {p.rose, "Audio unavailable", "Retry audio"}},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_status_lines(c.output, c.frames, p, english()), c.expected);
}

TEST(EngineStatus, TheBoxShowsOnlyWhenTheBodyIsTallerThan222Px) {
  // H = h − 112 here: 334 gives 222, 335 gives 223.
  for (const auto& [height, shown] : std::vector<std::pair<float, bool>>{{334.0f, false}, {335.0f, true}}) {
    SettingsScene s({1280, height});
    s.records.output = FrameRecords::ready(48000);
    s.run();
    s.run();
    EXPECT_EQ(painted(s.h, "48.0 kHz · 512"), shown) << height;
    EXPECT_EQ(painted(s.h, "~10.7 ms · CI"), shown) << height;
  }
}

TEST(RailStatusDots, TheOutputsStateAndTheFaultCounters) {
  FrameRecords records;
  const AppPalette p = AppPalette::dark();
  using S = SettingsSection;
  EXPECT_EQ(rail_status_dot(S::Appearance, records.frame, p), std::nullopt);
  EXPECT_EQ(rail_status_dot(S::Performance, records.frame, p), std::nullopt);
  // A fresh record has an output that is still connecting, hence sky.
  EXPECT_EQ(rail_status_dot(S::AudioOutput, records.frame, p), std::optional<Color32>(p.sky));
  records.output = FrameRecords::ready(48000);
  EXPECT_EQ(rail_status_dot(S::AudioOutput, records.frame, p), std::optional<Color32>(p.emerald));
  records.output = AudioOutputState::failed("gone");
  EXPECT_EQ(rail_status_dot(S::AudioOutput, records.frame, p), std::optional<Color32>(p.rose));

  EXPECT_EQ(rail_status_dot(S::Diagnostics, records.frame, p), std::optional<Color32>(p.emerald));
  const std::vector<std::function<void(RuntimeDiagnostics&)>> faults = {
      [](RuntimeDiagnostics& d) { d.engine_commands_dropped = 1; },
      [](RuntimeDiagnostics& d) { d.overrun_blocks = 1; },
      [](RuntimeDiagnostics& d) { d.skipped_note_ons = 1; },
      [](RuntimeDiagnostics& d) { d.stream_decode_errors = 1; },
  };
  for (const auto& fault : faults) {
    // The counters are reset before each fault, so every one of the four has to turn the dot amber
    // by itself.
    records.diagnostics = {};
    fault(records.diagnostics);
    EXPECT_EQ(rail_status_dot(S::Diagnostics, records.frame, p), std::optional<Color32>(p.amber));
  }
  // Counters that are not faults leave it emerald.
  records.diagnostics = {};
  records.diagnostics.ui_events_dropped = 5;
  records.diagnostics.queue_failed_sends = 2;
  EXPECT_EQ(rail_status_dot(S::Diagnostics, records.frame, p), std::optional<Color32>(p.emerald));

  // Drawn at the entry's right end.
  SettingsScene s({1280, 720});
  s.records.diagnostics.engine_commands_dropped = 1;
  s.run();
  s.run();
  const Rect diagnostics = *s.entry("Diagnostics");
  bool dot = false;
  for (const auto& c : shapes_of<toolkit::CircleShape>(s.h)) {
    // Colour, radius and place are matched together, because the audio output's entry has a dot of
    // its own in another colour.
    dot = dot || (c.radius == 2.8f && c.fill == p.amber &&
                  c.center == Pos2{diagnostics.max.x - 10.0f, diagnostics.center().y});
  }
  EXPECT_TRUE(dot);
}

TEST(SectionTabs, AnUnknownKeyHighlightsTheFirstTabAndWritesNothingUntilATabIsPicked) {
  Harness h = make_harness({600, 200});
  const std::array<SectionTab, 4> tabs = settings_section_tabs(english());
  // A key that belongs to no section. Two passes must leave it at 9 although the first tab is
  // shown as selected, so drawing alone does not overwrite a stored value.
  std::uint8_t key = 9;
  auto run = [&] { h.run_ui([&](toolkit::Region& root) { section_tabs(root, "settings-section", tabs, key); }); };
  run();
  run();
  EXPECT_EQ(key, 9);
  EXPECT_EQ(node(h, "Appearance")->info.selected, std::optional<bool>(true));
  h.click(centre_of(h, "Performance"));
  run();
  EXPECT_EQ(key, static_cast<std::uint8_t>(SettingsSection::Performance));
  // An empty list draws nothing.
  std::uint8_t untouched = 1;
  // With no tabs there is no first one to fall back to; the call has to return without drawing and
  // without touching the key.
  h.run_ui([&](toolkit::Region& root) { section_tabs(root, "none", {}, untouched); });
  EXPECT_TRUE(h.shapes().empty());
  EXPECT_EQ(untouched, 1);
}

}  // namespace
}  // namespace tambrelo::ui
