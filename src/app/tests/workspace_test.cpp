/*
 * Drives the stage through the toolkit's harness, which runs passes without a real window, and
 * reads back the painted shapes, the accessibility nodes and the requested repaint delay. The
 * density and key height tests call those functions directly, while the rest go through the
 * Workspace fixture, which keeps one draft and one harness across passes. The painted parts are
 * recognised by fill, size and corner radius, so a change of colour or height in the drawing code
 * can make a test here lose its part. Several tests run two passes before measuring, and the
 * number of passes is part of what they check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/keyboard_strip.hpp"
#include "ui/stage/stage_layout.hpp"

namespace tambrelo {
namespace {

using toolkit::Harness;
using toolkit::HarnessOptions;

Harness make_harness(toolkit::Vec2 size) { return Harness(HarnessOptions{size, 1.0f, 0.0, std::nullopt}); }

// The density is kept in the harness's context between calls, so a result depends on the sizes
// asked for earlier with the same harness. A fresh harness starts with no stored band.
ResponsiveDensity density_in(Harness& h, toolkit::Vec2 size) {
  h.set_screen_size(size);
  ResponsiveDensity d{};
  h.run([&](toolkit::Context& ctx) { d = responsive_density(ctx); });
  return d;
}

TEST(ResponsiveDensity, BandsWithHysteresis) {
  using D = ResponsiveDensity;
  struct Step {
    float w, h;
    D expected;
  };
  // Each walk gets its own harness, so its first step is judged by the plain limits and the later
  // ones by the band before them. In the first walk 750 stays Comfortable because that band holds
  // down to 736, 730 drops to Compact, and 780 is still short of the 784 needed to climb back.
  const std::vector<std::vector<Step>> walks = {
      {{760, 560, D::Comfortable},
       {750, 560, D::Comfortable},
       {730, 560, D::Compact},
       {780, 580, D::Compact},
       {784, 584, D::Comfortable}},
      {{500, 400, D::Minimal}, {560, 400, D::Minimal}, {584, 424, D::Compact}},
      {{600, 450, D::Compact}, {560, 400, D::Compact}, {536, 376, D::Compact}, {535, 376, D::Minimal}},
      {{1280, 720, D::Comfortable}, {500, 700, D::Minimal}},
      {{700, 500, D::Compact}, {500, 700, D::Minimal}},
  };
  for (const auto& walk : walks) {
    Harness h = make_harness({walk[0].w, walk[0].h});
    for (const Step& s : walk) EXPECT_EQ(density_in(h, {s.w, s.h}), s.expected) << s.w << " x " << s.h;
  }
  // Infinity is the telling case: it passes every lower limit and would come out Comfortable
  // without the finite check, whereas NaN fails each comparison anyway.
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(density_for_size(std::nanf(""), 800.0f, nullptr), D::Minimal);
  EXPECT_EQ(density_for_size(inf, inf, nullptr), D::Minimal);
}

// With the button down the stored band is returned and left as it was. The pass after the release
// therefore still starts from Comfortable: 650 x 450 misses 736 x 536 but meets 536 x 376, which
// gives Compact.
TEST(ResponsiveDensity, FrozenWhileThePrimaryButtonIsHeld) {
  Harness h = make_harness({1280, 720});
  EXPECT_EQ(density_in(h, {1280, 720}), ResponsiveDensity::Comfortable);
  h.move_pointer({10, 10});
  h.press();
  EXPECT_EQ(density_in(h, {500, 300}), ResponsiveDensity::Comfortable);
  EXPECT_EQ(density_in(h, {650, 450}), ResponsiveDensity::Comfortable);
  h.release();
  EXPECT_EQ(density_in(h, {650, 450}), ResponsiveDensity::Compact);
}

// In the full form 12 + 4 + 2 + u = 28 px of the height go to other things than the keys, so 124
// leaves exactly the 96 px minimum and 123 leaves no keys at all. In the compact form the
// deduction is 6 + 3 + 2 + u = 21 px.
TEST(KeyboardStrip, KeyHeightForTheFullAndTheCompactForm) {
  struct Case {
    float w, h;
    bool compact;
    std::optional<float> keys;
  };
  const float u = 10.0f;
  const std::vector<Case> cases = {
      {300, 400, true, 96.0f},    // 300 / 3.4 = 88, raised to 96
      {1000, 600, true, 240.0f},  // at most 240
      {1000, 200, true, 179.0f},  // the room left: 200 - 6 - 3 - 2 - 10
      // The full form: the room left, up to the keyboard's width over 3.4
      // (its frame's 5 px margins aside), and never over 620.
      {1200, 300, false, 300.0f - 12 - 4 - 2 - u},
      {1260, 390, false, 390.0f - 12 - 4 - 2 - u},  // the default window: the room, 360 < 367.6
      {1200, 900, false, 1190.0f / 3.4f},
      {1580, 770, false, 1570.0f / 3.4f},  // 1600 x 1000: not 30 x 620 px keys
      {2400, 1400, false, 620.0f},
      {740, 600, false, 1040.0f / 3.4f},  // narrower than the keys, which scroll at 20 px each
      {1200, 124, false, 96.0f},          // exactly 96 for the keys
      {1200, 123, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const ui::KeyboardStripBudget b = ui::keyboard_strip_budget(c.w, c.h, u, c.compact);
    if (c.keys) {
      ASSERT_TRUE(b.keys.has_value()) << c.w << " x " << c.h;
      EXPECT_FLOAT_EQ(*b.keys, *c.keys) << c.w << " x " << c.h;
      // The height that holds those keys gives them back.
      const float fits = ui::keyboard_strip_height(*c.keys, u, c.compact);
      // Checks that the height and budget functions are inverses. For 1200 x 900 the width set the
      // key height; with the fitted height the room is exactly that height, so the same keys must
      // come out. A deduction changed in only one of the two functions fails here.
      EXPECT_FLOAT_EQ(*ui::keyboard_strip_budget(c.w, fits, u, c.compact).keys, *c.keys) << c.w << " x " << c.h;
    } else {
      EXPECT_FALSE(b.keys.has_value()) << c.w << " x " << c.h;
    }
  }
}

// The workspace of a window with the snapshot's keys, through the harness.
struct Workspace {
  // The software host flag has to be set before the frame is built from the status. A test that
  // changes the output state later builds the frame again.
  explicit Workspace(toolkit::Vec2 size) : h(make_harness(size)) {
    status.software_host = true;
    frame = status.frame();
  }
  Harness h;
  test::StageStatus status;
  // Refers into this object's own status, so a copied Workspace would still write to the status of
  // the one it was copied from. The key animation test changes a key through it without rebuilding
  // the frame.
  KeyboardSnapshot& snapshot = status.status.keyboard;
  UiFrameContext frame;
  UiDraft draft;
  AppPalette palette = AppPalette::dark();
  UiPassOutput out;

  // One call is one UI pass. The output is replaced each time while the draft carries over, so
  // actions must be read before the next run.
  void run() {
    h.run_ui([&](toolkit::Region& root) { out = show_workspace(root, palette, frame, draft, WindowHooks{}); });
  }
  // Keeps the paint order, which lets two passes be compared element by element.
  std::vector<toolkit::RectShape> rects() const {
    std::vector<toolkit::RectShape> r;
    for (const auto& s : h.shapes()) {
      if (const auto* rect = std::get_if<toolkit::RectShape>(&s.shape)) r.push_back(*rect);
    }
    return r;
  }
};

// With nothing stored, 1280 x 720 is Comfortable and 700 x 500 is Compact, since it misses 760 x
// 560 but meets 560 x 400. The keys' frame must reach both side margins in either density.
TEST(Workspace, BarsAndTheCentralPanelMarginFollowTheDensity) {
  for (const auto& [size, margin] :
       std::vector<std::pair<toolkit::Vec2, float>>{{{1280, 720}, 10.0f}, {{700, 500}, 8.0f}}) {
    Workspace w(size);
    w.run();
    w.run();
    bool top = false, bottom = false;
    std::optional<toolkit::Rect> keys_frame;
    for (const toolkit::RectShape& r : w.rects()) {
      if (r.fill == w.palette.surface && r.rect.min.y == 0.0f && r.rect.height() == kTopBarHeight) top = true;
      if (r.fill == w.palette.surface && r.rect.max.y == size.y && r.rect.height() == kStatusBarHeight) bottom = true;
      if (r.fill == toolkit::Color32::from_rgb(0x0F, 0x10, 0x16)) keys_frame = r.rect;
    }
    EXPECT_TRUE(top);
    EXPECT_TRUE(bottom);
    ASSERT_TRUE(keys_frame.has_value());
    EXPECT_FLOAT_EQ(keys_frame->min.x, margin);
    EXPECT_FLOAT_EQ(keys_frame->max.x, size.x - margin);
  }
}

TEST(Workspace, TooShortForTheKeysReleasesTheHeldNoteAndDrawsTheMiniature) {
  // A central panel of 560 by 151 px inside its 8 px margins: below the
  // selector row and the compact strip too little is left for the keys.
  Workspace w({576, 240});
  // Stands for a press that an earlier pass accepted. Once the keys are gone no key can see the
  // pointer's release, so the stage itself has to end the note or it would go on sounding.
  w.draft.pointer_note_held = 1;
  w.draft.pointer_note = 60;
  w.run();
  ASSERT_EQ(w.out.performance_actions.size(), 1u);
  EXPECT_EQ(w.out.performance_actions[0].kind, PerformanceActionKind::NoteOff);
  EXPECT_EQ(w.out.performance_actions[0].note, 60);
  EXPECT_EQ(w.out.performance_actions[0].source, PerformanceSource::Pointer);
  EXPECT_EQ(w.draft.pointer_note_held, 0);
  const toolkit::Color32 ivory = toolkit::Color32::from_rgba_unmultiplied(0xF9, 0xF8, 0xF5, 163);
  const auto rects = w.rects();
  // The count depends on the exact ivory and its opacity of 163, so a change to either in the
  // miniature has to be repeated here.
  EXPECT_EQ(std::count_if(rects.begin(), rects.end(), [&](const toolkit::RectShape& r) { return r.fill == ivory; }),
            25);
  // Its name is read out, never painted across the keys.
  bool painted = false;
  for (const auto& s : w.h.shapes()) {
    const auto* t = std::get_if<toolkit::TextShape>(&s.shape);
    painted = painted || (t != nullptr && t->galley->text == "Tambrelo 88-key performance keyboard");
  }
  EXPECT_FALSE(painted);
  bool named = false;
  for (const toolkit::AccessNode& n : w.h.output().accessibility) {
    named = named || n.info.label == "Tambrelo 88-key performance keyboard";
  }
  EXPECT_TRUE(named);
  // The draft no longer holds the note, so the note-off must not be sent a second time.
  w.run();
  EXPECT_TRUE(w.out.performance_actions.empty());
}

TEST(Workspace, LeavingComfortableSwapsTheDeckAndFullKeysForTheStripAndCompactKeysInOnePass) {
  Workspace w({1280, 720});
  auto deck = [&] {
    const auto rects = w.rects();
    return std::count_if(rects.begin(), rects.end(), [&](const toolkit::RectShape& r) {
      return r.fill == w.palette.surface && r.rect.height() == ui::kDeckHeight;
    });
  };
  // Gives zero when no such key is announced, which fails either height check. Compact keys stop
  // at 240 px, so a height above that proves the full form.
  auto c4_height = [&] {
    for (const toolkit::AccessNode& n : w.h.output().accessibility) {
      if (n.info.label == "Piano key C4") return n.rect.height();
    }
    return 0.0f;
  };
  w.run();
  w.run();
  EXPECT_EQ(deck(), 1);
  EXPECT_GT(c4_height(), 240.0f);
  w.h.set_screen_size({700, 500});
  // A single pass on purpose: a deck or full-size keys left over for one frame after the resize
  // would fail the checks below. The width of 700 is under the 736 that Comfortable holds to, and
  // the compact keys become 684 / 3.4, about 201 px.
  w.run();
  EXPECT_EQ(deck(), 0);
  EXPECT_FLOAT_EQ(c4_height(), (700.0f - 2 * 8.0f) / 3.4f);
}

// Where the stage's parts lie in a pass of the workspace.
struct StageParts {
  std::optional<toolkit::Rect> controls;  // the deck or the compact strip
  std::optional<toolkit::Rect> keyboard;  // the keys' frame
  std::optional<toolkit::Rect> miniature;
  float white_key_height = 0.0f, white_key_width = 0.0f;
  std::vector<toolkit::Rect> sliders;
};
// A part that was not painted stays empty, and if several rectangles match, the last one painted
// wins. Callers have to check the optionals before using them.
StageParts stage_parts(const Workspace& w) {
  StageParts p;
  // The controls are filled with another palette colour in the light theme, so the match follows
  // the theme.
  const toolkit::Color32 strip_fill = w.palette.is_dark() ? w.palette.surface : w.palette.card;
  for (const toolkit::RectShape& r : w.rects()) {
    if (r.fill == toolkit::Color32::from_rgb(0x0F, 0x10, 0x16)) p.keyboard = r.rect;
    if (r.fill == ui::mix_color(w.palette.surface_raised, w.palette.background, 0.12f) &&
        r.corner_radius == toolkit::CornerRadius::same(9)) {
      p.miniature = r.rect;
    }
    const bool deck = r.fill == strip_fill && r.rect.height() == ui::kDeckHeight;
    // Fill alone is shared with other surfaces, so the strip must also match in border, corner
    // radius and one of its two heights.
    const bool strip = r.fill == strip_fill && r.stroke.color == w.palette.border &&
                       r.corner_radius == toolkit::CornerRadius::same(10) &&
                       (r.rect.height() == 36.0f || r.rect.height() == 66.0f);
    if (deck || strip) p.controls = r.rect;
  }
  for (const toolkit::AccessNode& n : w.h.output().accessibility) {
    if (n.info.label == "Piano key D4") {
      p.white_key_height = n.rect.height();
      p.white_key_width = n.rect.width();
    }
    if (n.info.role == toolkit::WidgetRole::Slider) p.sliders.push_back(n.rect);
  }
  return p;
}

TEST(Workspace, ATallStageKeepsTheKeysInProportionOnTheStatusBarWithTheControlsOnThem) {
  struct Case {
    toolkit::Vec2 size;
    float keys;  // the white keys' height
    float margin;
  };
  const Case cases[] = {
      {{1600, 1000}, (1600.0f - 20 - 10) / 3.4f, 10.0f},  // was 30 x 620 px with 115 px empty below
      {{1280, 900}, (1280.0f - 20 - 10) / 3.4f, 10.0f},
      {{700, 1000}, (700.0f - 16) / 3.4f, 8.0f},  // compact: its keys' own rule
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.x << " x " << c.size.y);
    Workspace w(c.size);
    w.run();
    w.run();
    const StageParts p = stage_parts(w);
    ASSERT_TRUE(p.keyboard && p.controls);
    EXPECT_NEAR(p.white_key_height, c.keys, 0.01f);
    // The 52 white keys together span the keyboard, so this bounds the key height by the
    // keyboard's width over its aspect, whatever the window size. The 0.01 allows for rounding.
    EXPECT_LE(p.white_key_height, 52.0f / ui::kKeysAspect * p.white_key_width + 0.01f);
    // No band above the status bar: its margin and the strip's 3 px spare.
    const float status_top = c.size.y - kStatusBarHeight;
    EXPECT_LE(status_top - p.keyboard->max.y, c.margin + 3.5f);
    EXPECT_GE(status_top - p.keyboard->max.y, c.margin - 0.5f);
    // The controls sit on the keys: the flexible gap and an item's spacing.
    EXPECT_LE(p.keyboard->min.y - p.controls->max.y, 10.0f + 8.0f);
    EXPECT_GE(p.keyboard->min.y - p.controls->max.y, 0.0f);
  }
}

TEST(Workspace, AStageLowerThanItsContentsScrollsToThemAndDrawsNoSliverOfAKeyboard) {
  // 560 x 300 and 700 x 420 at 150 %: the compact strip fell under the status
  // bar with a notice, and the keyboard's placeholder was a 1 px line.
  for (const toolkit::Vec2 size : {toolkit::Vec2{373, 200}, toolkit::Vec2{467, 280}}) {
    for (const bool notice : {false, true}) {
      SCOPED_TRACE(testing::Message() << size.x << " x " << size.y << (notice ? " with the audio notice" : ""));
      Workspace w(size);
      if (notice) {
        w.status.status.output = AudioOutputState::failed("the device is busy");
        // The frame is built again so that the pass sees the failed output.
        w.frame = w.status.frame();
      }
      w.run();
      w.run();
      const float status_top = size.y - kStatusBarHeight;
      StageParts p = stage_parts(w);
      if (p.miniature) {
        EXPECT_GE(p.miniature->height(), 12.0f) << "a sliver of a keyboard";
      }
      ASSERT_EQ(p.sliders.size(), 2u);
      float lowest = 0.0f;
      for (const toolkit::Rect& r : p.sliders) lowest = std::max(lowest, r.max.y);
      // Nothing to scroll when both sliders already end above the status bar. Only the notice may
      // push them lower, as the next check insists.
      if (lowest <= status_top) continue;
      ASSERT_TRUE(notice) << "the strip fits without a notice";
      // The pointer goes over the stage, just below the top bar, so that the scroll reaches the
      // stage. The distance is the overhang plus 20 px: sliders ending 15 px too low are scrolled
      // by 35.
      w.h.move_pointer({size.x / 2.0f, kTopBarHeight + 30.0f});
      w.h.scroll({0.0f, -(lowest - status_top + 20.0f)});
      w.run();
      w.run();
      p = stage_parts(w);
      for (const toolkit::Rect& r : p.sliders) {
        EXPECT_GE(r.min.y, kTopBarHeight);
        EXPECT_LE(r.max.y, status_top);
      }
    }
  }
}

TEST(Workspace, OnTheSoftwareHostEveryKeyAnimationJumps) {
  // A key pressed between two frames: the software host draws it settled at
  // once and asks for no further frame; the others animate into it.
  for (const bool software : {true, false}) {
    SCOPED_TRACE(software ? "software host" : "OpenGL host");
    Workspace w({1280, 720});
    // Replaces the flag the fixture set, so both hosts run on otherwise equal frames.
    w.frame.software_host = software;
    w.run();
    w.run();
    // The keys are indexed from MIDI note 21, the lowest of the 88, so C4 (60) is entry 39.
    w.snapshot.keys[60 - 21] = {1.0f, 1, KeyDrawState::Sounding};
    w.h.advance(1.0 / 60.0);
    w.run();
    auto fills = [&] {
      std::vector<toolkit::Color32> f;
      for (const toolkit::RectShape& r : w.rects()) f.push_back(r.fill);
      return f;
    };
    // Copied before time moves on, because the helper reads the latest pass. On the software host
    // the settled fills must equal these; on the other they must differ, which shows the first
    // pass was caught midway.
    const std::vector<toolkit::Color32> pressed = fills();
    const auto delay = w.h.output().repaint_delay;
    w.h.advance(1.0);
    w.run();
    w.run();
    EXPECT_EQ(w.h.output().repaint_delay, toolkit::kNoRepaint) << "settled";
    if (software) {
      EXPECT_EQ(delay, toolkit::kNoRepaint);
      EXPECT_EQ(pressed, fills());
    } else {
      EXPECT_LT(delay, std::chrono::seconds(1));
      EXPECT_NE(pressed, fills());
    }
  }
}

}  // namespace
}  // namespace tambrelo
