/*
 * Draws the appearance and performance pages of the settings in a test harness and reads back what
 * came out: accessibility nodes, painted shapes and texts, and the emitted UiAction list. Layout
 * functions are checked directly with tables of widths; the drawn tests go through SectionScene,
 * which owns the records a page reads. A click is checked by the action it yields, and the test
 * itself then changes the records, playing the application's part. Click positions come from the
 * last drawn pass, so a scene has to run before it can be clicked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chrome_scene.hpp"
#include "ui/settings/appearance_section.hpp"
#include "ui/settings/level_slider.hpp"
#include "ui/settings/performance_section.hpp"
#include "ui/settings/settings_rows.hpp"

namespace tambrelo::ui {
namespace {

using namespace test;
using toolkit::Color32;

enum class Page { Appearance, Performance };

// One section in a region of the given width, as the settings window gives it.
struct SectionScene {
  SectionScene(Page page, float width, bool dark = true)
      : page(page), width(width), palette(dark ? AppPalette::dark() : AppPalette::light()) {
    h.set_system_theme(dark ? toolkit::Theme::Dark : toolkit::Theme::Light);
    // The frame holds pointers to this scene's own optionals, so a test can fill or change a note
    // after construction and the next run sees it. The scene has to stay where it was built,
    // because a copy's frame would still point at the first scene's notes.
    records.frame.font_note = &font_note;
    records.frame.settings_load_note = &load_note;
    records.frame.settings_save_note = &save_note;
  }
  Harness h = make_harness({900, 1000});
  Page page;
  float width;
  AppPalette palette;
  FrameRecords records;
  std::optional<std::string> font_note, load_note, save_note;
  std::vector<UiAction> actions;

  // Draws one pass of the chosen page. The list is cleared first, so afterwards it holds what this
  // one pass emitted and a test can expect an exact count.
  void run() {
    actions.clear();
    h.run_ui([&](toolkit::Region& root) {
      root.set_max_width(width);
      if (page == Page::Appearance) {
        appearance_section(root, palette, english(), records.frame, actions);
      } else {
        performance_section(root, palette, english(), records.frame, actions);
      }
    });
  }
  // The harness takes the click, the pass after it handles it, and the clock then moves on by a
  // second without another pass. The actions of the click are therefore still in the list when
  // this returns.
  void click(Pos2 at) {
    h.click(at);
    run();
    h.advance(1.0);
  }
  std::optional<toolkit::AccessNode> find(std::string_view label) const { return node(h, label); }
  // A keybed overlay card's preview: the button of that label.
  std::optional<toolkit::AccessNode> preview(std::string_view label) const {
    // Label and role both have to match, and the first hit wins. Without a hit the result is
    // empty, so tests assert on it before they read the rectangle.
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.info.label == label && n.info.role == toolkit::WidgetRole::Button) return n;
    }
    return std::nullopt;
  }
  int count_painted(std::string_view text) const {
    int n = 0;
    // Whole strings are compared, so a longer text that merely contains the wanted one is not
    // counted.
    for (const std::string& t : painted_texts(h)) n += t == text ? 1 : 0;
    return n;
  }
};

// Copies out the actions of one type in the order they were emitted. Other types are skipped
// silently, so a test that must rule them out checks the size of the full list as well.
template <class A>
std::vector<A> actions_of(const std::vector<UiAction>& all) {
  std::vector<A> out;
  for (const UiAction& a : all) {
    if (const A* x = std::get_if<A>(&a)) out.push_back(*x);
  }
  return out;
}

TEST(AppearanceLayout, CardsRowsAndScaleSteps) {
  // The numbers fit three cards with two gaps of 10 px, rounded down and never below 112: (380 -
  // 20) / 3 = 120, (700 - 20) / 3 = 226.67 gives 226, and (300 - 20) / 3 = 93.3 is raised to 112.
  EXPECT_FLOAT_EQ(theme_card_width(380.0f), 120.0f);
  EXPECT_FLOAT_EQ(theme_card_width(300.0f), 112.0f);
  EXPECT_FLOAT_EQ(theme_card_width(700.0f), 226.0f);
  // Three in a row while three fit, else rows of two, else one.
  struct Grid {
    float w;
    int columns;
    float width;
  };
  // The pairs sit on both sides of each switch. Three cards of 112 with two gaps need 356, so 355
  // falls to two columns of (355 - 10) / 2 = 172.5, rounded down to 172. Two cards need 234, so
  // 233 gives one card of the full width, and at 90 the minimum of 112 wins over the region's
  // width.
  for (const Grid g :
       {Grid{700.0f, 3, 226.0f}, Grid{356.0f, 3, 112.0f}, Grid{355.0f, 2, 172.0f}, Grid{284.0f, 2, 137.0f},
        Grid{234.0f, 2, 112.0f}, Grid{233.0f, 1, 233.0f}, Grid{90.0f, 1, 112.0f}}) {
    const ThemeCardGrid grid = theme_card_grid(g.w);
    EXPECT_EQ(grid.columns, g.columns) << g.w;
    EXPECT_FLOAT_EQ(grid.width, g.width) << g.w;
  }

  struct Row {
    float w;
    bool stacked;
    float caption, control;
  };
  // Rows stack below 420. Side by side, the numbers fit a control of 48 % of the width, at most
  // 224, and a 14 px gap: 420 gives 201.6 and leaves 204.4, while 600 is capped at 224 and leaves
  // 362. Stacked, the caption has the full width and the control is the smaller of 224 and the
  // width.
  const Row rows[] = {
      {419, true, 419, 224}, {420, false, 204.4f, 201.6f}, {600, false, 362, 224}, {200, true, 200, 200}};
  for (const Row& r : rows) {
    const SettingsRowLayout l = settings_row_layout(r.w);
    EXPECT_EQ(l.stacked, r.stacked) << r.w;
    EXPECT_NEAR(l.caption_width, r.caption, 1e-3) << r.w;
    EXPECT_NEAR(l.control_width, r.control, 1e-3) << r.w;
  }

  struct Scale {
    float value;
    std::size_t index;
  };
  // A stored scale matches a step within a small tolerance: 1.2505 still counts as 1.25, but 1.502
  // is too far from 1.5. Whatever matches no step, such as 1.1 or NaN, falls back to index 1, the
  // 100 % step.
  const Scale scales[] = {{0.8f, 0}, {1.0f, 1},   {1.1f, 1}, {1.2505f, 2},
                          {1.5f, 3}, {1.502f, 1}, {NAN, 1},  {0.7995f, 0}};
  for (const Scale& s : scales) EXPECT_EQ(scale_segment_index(s.value), s.index) << s.value;
}

TEST(AppearanceSection, TheSystemCardIsSelectedAndSplitDarkAndLight) {
  SectionScene s(Page::Appearance, 380.0f);
  s.records.settings.theme = ThemeMode::System;
  s.run();
  s.run();
  const auto system = s.find("System");
  const auto dark = s.find("Dark");
  ASSERT_TRUE(system && dark);
  EXPECT_EQ(system->info.selected, std::optional<bool>(true));
  EXPECT_EQ(dark->info.selected, std::optional<bool>(false));
  EXPECT_FLOAT_EQ(system->rect.width(), 120.0f);
  EXPECT_FLOAT_EQ(system->rect.height(), 124.0f);
  // The split preview: the dark window fill clipped to the left half, the
  // light one to the right, and the violet line at the centre.
  const float cx = (system->rect.min.x + 7.0f + system->rect.max.x - 7.0f) / 2.0f;
  bool dark_left = false, light_right = false, line = false;
  for (const toolkit::ClippedShape& c : s.h.shapes()) {
    if (const auto* r = std::get_if<toolkit::RectShape>(&c.shape)) {
      // The clip's right edge on the centre line proves the left half, and the next check uses the
      // left edge for the other half. The fill alone would not tell which side it covers.
      if (r->fill == Color32::from_rgb(0x0C, 0x0D, 0x12) && c.clip_rect.max.x == cx) dark_left = true;
      if (r->fill == Color32::from_rgb(0xF5, 0xF6, 0xFB) && c.clip_rect.min.x == cx) light_right = true;
    }
    if (const auto* l = std::get_if<toolkit::SegmentShape>(&c.shape)) {
      if (l->points[0].x == cx && l->stroke.color == Color32::from_rgb(0x8B, 0x5C, 0xF6)) line = true;
    }
  }
  EXPECT_TRUE(dark_left);
  EXPECT_TRUE(light_right);
  EXPECT_TRUE(line);
}

TEST(AppearanceSection, ClickingACardAlwaysEmitsItsThemeAndTheHostSnaps) {
  SectionScene s(Page::Appearance, 380.0f);
  s.records.settings.theme = ThemeMode::Dark;
  s.run();
  // Dark is already the theme in use, yet the click has to emit it again.
  s.click(centre_of(s.h, "Dark"));
  ASSERT_EQ(actions_of<ui_action::SetTheme>(s.actions).size(), 1u);
  EXPECT_EQ(actions_of<ui_action::SetTheme>(s.actions)[0].theme, ThemeMode::Dark);
  s.run();
  s.click(centre_of(s.h, "Light"));
  ASSERT_EQ(actions_of<ui_action::SetTheme>(s.actions).size(), 1u);
  EXPECT_EQ(actions_of<ui_action::SetTheme>(s.actions)[0].theme, ThemeMode::Light);

  // On the software host the new card's check mark is at full strength in
  // the first frame that shows it selected.
  s.records.settings.theme = ThemeMode::Light;
  s.run();
  const auto light = s.find("Light");
  ASSERT_TRUE(light);
  // The mark's centre is found from the card's corner, 17 px in from the right and 97 px down. The
  // comparison is exact, so moving the mark in the card means changing these offsets too.
  const toolkit::Pos2 check{light->rect.max.x - 17.0f, light->rect.min.y + 97.0f};
  bool full = false;
  for (const toolkit::CircleShape& c : shapes_of<toolkit::CircleShape>(s.h)) {
    // A mark that is still fading in would have another fill than the full violet. The violet is
    // that of the scene's dark palette, which stays in use although the theme setting is now
    // Light.
    if (c.center == check && c.radius == 8.0f) full = c.fill == s.palette.violet;
  }
  EXPECT_TRUE(full);
}

TEST(AppearanceSection, TheLanguageSelectShowsSystemAndChoicesLeaveAsActions) {
  SectionScene s(Page::Appearance, 560.0f);
  s.records.settings.locale = UiLocale::System;
  s.records.frame.locale = UiLocale::German;  // detected; the select still says "System"
  s.run();
  ASSERT_EQ(s.count_painted("System"), 2) << "the card and the select";
  // The scale segment: "125%" chosen from 100 %.
  s.run();
  s.click(centre_of(s.h, "125%"));
  const auto scales = actions_of<ui_action::SetUiScale>(s.actions);
  ASSERT_EQ(scales.size(), 1u);
  EXPECT_EQ(scales[0].scale, 1.25f);
}

TEST(AppearanceSection, TheCjkWarningShowsForACjkLanguageWithoutAFont) {
  struct Case {
    UiLocale resolved;
    bool font;
    bool warning;
  };
  const Case cases[] = {{UiLocale::Japanese, false, true},
                        {UiLocale::SimplifiedChinese, false, true},
                        {UiLocale::Korean, true, false},
                        {UiLocale::English, false, false},
                        {UiLocale::Russian, false, false}};
  for (const Case& c : cases) {
    SectionScene s(Page::Appearance, 560.0f);
    s.records.frame.locale = c.resolved;
    // An engaged note stands for a font that was found, so the Korean case shows no warning. The
    // other cases leave it empty, and there the language alone decides.
    if (c.font) s.font_note = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    s.run();
    EXPECT_EQ(painted(s.h, "CJK font fallback"), c.warning) << static_cast<int>(c.resolved);
  }
}

TEST(AppearanceSection, RecoveryNoticesAreSaltedByTheirPlaceAndStayDismissedWhileUnchanged) {
  FrameRecords records;
  std::optional<std::string> load = "settings were reset: bad json", save = "could not save: disk full";
  records.frame.settings_save_note = &save;
  ASSERT_EQ(recovery_notices(records.frame).size(), 1u);
  // The salt is the place in the list and not the kind of note: the save note has 0 while it is
  // alone and 1 once the load note stands before it.
  EXPECT_EQ(recovery_notices(records.frame)[0].salt, 0);
  records.frame.settings_load_note = &load;
  const std::vector<RecoveryNotice> both = recovery_notices(records.frame);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].text, *load);
  EXPECT_EQ(both[1].salt, 1);
  EXPECT_EQ(both[1].text, *save);

  SectionScene s(Page::Appearance, 560.0f);
  s.load_note = load;
  s.save_note = save;
  s.run();
  s.run();
  EXPECT_EQ(s.count_painted("Settings recovery"), 2);
  // Dismiss the first one: the save note's stays.
  s.click(centre_of(s.h, "Dismiss"));
  s.run();
  EXPECT_EQ(s.count_painted("Settings recovery"), 1);
  EXPECT_TRUE(painted(s.h, *save));
  EXPECT_FALSE(painted(s.h, *load));
  EXPECT_TRUE(s.load_note.has_value()) << "the note stays with the application";
  // A new text shows again.
  s.load_note = "settings were reset: another cause";
  // The dismissal belongs to the text that was shown, so a changed load note in the same place
  // appears again beside the save note.
  s.run();
  EXPECT_EQ(s.count_painted("Settings recovery"), 2);
}

TEST(PerformanceLayout, CardsSideBySideFrom370Px) {
  // Two cards and a 10 px gap share the width: (370 - 10) / 2 = 180. One pixel less stacks them at
  // the full 369.
  const settings::OverlayCardsLayout at370 = settings::overlay_cards_layout(370.0f);
  EXPECT_TRUE(at370.side_by_side);
  EXPECT_FLOAT_EQ(at370.card_width, 180.0f);
  const settings::OverlayCardsLayout at369 = settings::overlay_cards_layout(369.0f);
  EXPECT_FALSE(at369.side_by_side);
  EXPECT_FLOAT_EQ(at369.card_width, 369.0f);

  SectionScene s(Page::Performance, 370.0f);
  s.run();
  const auto notes = s.preview("Note labels");
  const auto hints = s.preview("Key hints");
  ASSERT_TRUE(notes && hints);
  // The card's 180 px less 22 px around its content leaves 158, the same 22 that the stacked case
  // takes from 369.
  EXPECT_FLOAT_EQ(notes->rect.width(), 158.0f) << "the preview spans the content column";
  EXPECT_FLOAT_EQ(notes->rect.min.y, hints->rect.min.y);
  EXPECT_LT(notes->rect.min.x, hints->rect.min.x);
  SectionScene stacked(Page::Performance, 369.0f);
  stacked.run();
  ASSERT_TRUE(stacked.preview("Note labels") && stacked.preview("Key hints"));
  EXPECT_LT(stacked.preview("Note labels")->rect.max.y, stacked.preview("Key hints")->rect.min.y);
  EXPECT_FLOAT_EQ(stacked.preview("Key hints")->rect.width(), 369.0f - 22.0f);
}

TEST(PerformanceSection, PreviewsShowTheirOverlayOnlyWhenOn) {
  SectionScene s(Page::Performance, 560.0f);
  s.records.settings.show_note_labels = false;
  s.records.settings.show_keyboard_hints = true;
  s.run();
  EXPECT_FALSE(painted(s.h, "C4"));
  // With the hints on, all eight letters have to be painted as texts of their own, while the note
  // label C4 stays away.
  for (const char* t : {"Z", "X", "C", "V", "B", "S", "D", "G"}) EXPECT_TRUE(painted(s.h, t)) << t;
  s.records.settings.show_keyboard_hints = false;
  s.records.settings.show_note_labels = true;
  s.run();
  EXPECT_TRUE(painted(s.h, "C4")) << "at once on the software host";
  EXPECT_FALSE(painted(s.h, "Z"));
}

TEST(PerformanceSection, LabelsFadeInOverTheToggleTime) {
  SectionScene s(Page::Performance, 560.0f);
  // Without the software host the toggle is animated instead of switching at once.
  s.records.frame.software_host = false;
  s.records.settings.show_note_labels = false;
  // This pass records the off state. Without it there would be no change from off to on for the
  // next pass to animate.
  s.run();
  s.records.settings.show_note_labels = true;
  s.run();
  EXPECT_FALSE(painted(s.h, "C4")) << "the fade starts from 0";
  s.h.advance(0.05);
  s.run();
  EXPECT_TRUE(painted(s.h, "C4"));
  // A repaint request shows that the fade has not ended after 0.05 s.
  EXPECT_NE(s.h.output().repaint_delay, toolkit::kNoRepaint) << "still moving";
  s.h.advance(0.2);
  s.run();
  EXPECT_TRUE(painted(s.h, "C4"));
}

TEST(PerformanceSection, APreviewClickTogglesLikeTheSwitchAndBothGoInOrder) {
  SectionScene s(Page::Performance, 560.0f);
  s.run();
  ASSERT_TRUE(s.preview("Key hints"));
  s.click(s.preview("Key hints")->rect.center());
  const auto hints = actions_of<ui_action::SetShowKeyboardHints>(s.actions);
  ASSERT_EQ(s.actions.size(), 1u);
  ASSERT_EQ(hints.size(), 1u);
  // The hints are on by default, and the action carries the wanted new value, here false, rather
  // than a bare toggle.
  EXPECT_FALSE(hints[0].show);

  // The switch gives the same action: the second switch is the hints'.
  s.records.settings.show_keyboard_hints = false;
  s.run();
  std::vector<toolkit::Rect> switches;
  for (const toolkit::AccessNode& n : s.h.output().accessibility) {
    if (n.info.role == toolkit::WidgetRole::Checkbox) switches.push_back(n.rect);
  }
  ASSERT_EQ(switches.size(), 2u);
  // The rectangles stay valid for both clicks, because the actions are not applied to the settings
  // and the layout does not change in between.
  s.click(switches[1].center());
  ASSERT_EQ(s.actions.size(), 1u);
  ASSERT_EQ(actions_of<ui_action::SetShowKeyboardHints>(s.actions).size(), 1u);
  EXPECT_TRUE(actions_of<ui_action::SetShowKeyboardHints>(s.actions)[0].show);
  s.click(switches[0].center());
  ASSERT_EQ(actions_of<ui_action::SetShowNoteLabels>(s.actions).size(), 1u);
  EXPECT_FALSE(actions_of<ui_action::SetShowNoteLabels>(s.actions)[0].show);
}

}  // namespace
}  // namespace tambrelo::ui
