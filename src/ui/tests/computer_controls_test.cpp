/*
 * Checks the stage's computer-keyboard controls twice over: as the numbers a width yields, and as
 * what a frame draws at that width. The drawing tests build a scene around the panel, change the
 * scene's settings, run a frame and look widgets up by label. Clicks are judged by the actions
 * they leave in the scene's output.
 */
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "stage_scene.hpp"
#include "ui/stage/computer_controls.hpp"

namespace tambrelo::ui {
namespace {

using test::StageScene;

constexpr std::string_view kOctaveDown = "Octave \xE2\x88\x92 \xC2\xB7 Page Down";
constexpr std::string_view kPlayCaps = "Z\xE2\x80\x93M + Q\xE2\x80\x93P";

// The panel in a region of the given width from (20, 10).
StageScene panel(float width) {
  // The width is captured by value because the scene runs this callback in later frames, after
  // panel() has returned.
  return StageScene([width](toolkit::Region& root, const UiFrameContext& f, UiDraft&, UiPassOutput& o) {
    root.scope_builder(
        toolkit::RegionBuilder{}.with_max_rect(toolkit::Rect::from_min_size({20.0f, 10.0f}, {width, 70.0f})),
        [&](toolkit::Region& r) {
          show_computer_controls(r, app_strings(UiLocale::English), AppPalette::dark(), f, o.ui_actions);
        });
  });
}

TEST(ComputerControls, RowsFollowTheRegionsWidth) {
  struct Case {
    float width;
    bool wide;
    float row;
    float indent;
    bool escape;
  };
  // Past 390 px the row stops growing and 45% of the spare width goes to its left: 500 leaves 110
  // spare, so 49.5, and 401 leaves 11, so 4.95 before rounding.
  const Case cases[] = {
      {240, false, 240, 0, false}, {249.9f, false, 249.9f, 0, false}, {250, true, 250, 0, false},
      {300, true, 300, 0, false},  {339, true, 339, 0, false},        {340, true, 340, 0, false},
      {390, true, 390, 0, true},   {500, true, 390, 49.5f, true},     {401, true, 390, 4.9375f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const ComputerControlsLayout l = computer_controls_layout(c.width);
    EXPECT_EQ(l.wide, c.wide);
    EXPECT_FLOAT_EQ(l.row_width, c.row);
    EXPECT_EQ(l.indent, c.indent);  // 4.95 rounds to 4.9375 in 1/32 px
    EXPECT_EQ(l.top_gap, c.wide ? 7.0f : 18.0f);
    EXPECT_EQ(l.escape_hint, c.row >= 340.0f);
  }

  struct Drawn {
    float width;
    float row_left;
    float row1_top;
    bool second_row;
    bool escape;
  };
  // The layout's numbers moved by the region's origin: 10 + 7 = 17 for a wide first row, 10 + 18 =
  // 28 for a narrow one, 20 + 49.5 = 69.5 for the left edge at 500.
  for (const Drawn d : {Drawn{300, 20, 17, true, false}, Drawn{240, 20, 28, false, false},
                        Drawn{500, 69.5f, 17, true, true}, Drawn{340, 20, 17, true, true}}) {
    SCOPED_TRACE(d.width);
    StageScene s = panel(d.width);
    s.frame();
    const toolkit::Rect down = s.rect_of(kOctaveDown);
    EXPECT_FLOAT_EQ(down.min.x, d.row_left);
    EXPECT_FLOAT_EQ(down.min.y, d.row1_top);
    EXPECT_EQ(s.find(kPlayCaps) != nullptr, d.second_row);
    EXPECT_EQ(s.find("Esc") != nullptr, d.escape);
    if (d.second_row) {
      const toolkit::Rect caps = s.rect_of(kPlayCaps);
      EXPECT_FLOAT_EQ(caps.min.x, d.row_left);
      EXPECT_FLOAT_EQ(caps.min.y, d.row1_top + 24.0f + 8.0f);
      EXPECT_NE(s.find("Space"), nullptr);
    }
  }
}

TEST(ComputerControls, TheBadgeNamesTheOctaveAndTheRangeTheKeysPlay) {
  struct Case {
    std::int8_t octave;
    std::string_view badge;
    std::string_view range;
  };
  // The range literals are split before the E because a hex escape would otherwise take that
  // letter as one more digit.
  for (const Case c : {Case{4, "Octave 4",
                            "C4\xE2\x80\x93"
                            "E6"},
                       Case{6, "Octave 6",
                            "C6\xE2\x80\x93"
                            "E8"},
                       Case{1, "Octave 1",
                            "C1\xE2\x80\x93"
                            "E3"}}) {
    StageScene s = panel(400);
    s.settings.computer_base_octave = c.octave;
    s.frame();
    EXPECT_NE(s.find(c.badge), nullptr) << c.badge;
    EXPECT_NE(s.find(c.range), nullptr) << c.range;
  }
}

TEST(ComputerControls, ChipsAndStepsEmitTheirActions) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    StageScene s = panel(400);
    s.settings.show_note_labels = on;
    // The two settings start opposite, so a chip that read the other's setting would fail. Each
    // action carries the negation of its own setting.
    s.settings.show_keyboard_hints = !on;
    s.frame();
    EXPECT_EQ(s.find("Notes")->info.selected, on);
    s.click("Notes");
    ASSERT_EQ(s.out.ui_actions.size(), 1u);
    EXPECT_EQ(std::get<ui_action::SetShowNoteLabels>(s.out.ui_actions[0]).show, !on);
    s.h.advance(1.0);
    s.click("Keys");
    // Still one action after a second click: the list holds the latest click's actions, not a
    // running total.
    ASSERT_EQ(s.out.ui_actions.size(), 1u);
    EXPECT_EQ(std::get<ui_action::SetShowKeyboardHints>(s.out.ui_actions[0]).show, on);
    s.h.advance(1.0);
    s.click(kOctaveDown);
    ASSERT_EQ(s.out.ui_actions.size(), 1u);
    EXPECT_EQ(std::get<ui_action::ShiftOctave>(s.out.ui_actions[0]).step, -1);
  }
}

}  // namespace
}  // namespace tambrelo::ui
