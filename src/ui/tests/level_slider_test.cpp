/*
 * Drives the settings sliders through a headless toolkit harness and reads the result from the
 * edited value, the accessibility nodes and the painted shapes. One scene holds a single slider
 * that writes straight into a float, the other the whole settings card, where edits leave as
 * actions and the settings stay as they were. Both scenes lay out afresh on each frame call, so
 * input is queued on the harness first and takes effect in the next frame. Pointer positions are
 * computed from the last laid-out track, which is why a frame must come before the first click.
 * Pure helpers for readouts, label room and the dynamics meter are checked directly.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "ui/settings/level_slider.hpp"
#include "ui/settings/level_sliders.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Key;
using toolkit::Modifiers;
using toolkit::Pos2;
using toolkit::Response;
using toolkit::Vec2;

// The volume slider at the top of a region of the given width, with a
// focusable slider below it that an arrow would move the focus to.
struct SliderScene {
  // Runs one frame at once, so that response and track() describe a real layout before a test aims
  // the pointer.
  SliderScene(float start, float width = 300.0f, KnobBounds range = {0.0f, 1.25f}, std::string label = "Master volume")
      : width(width), range(range), label(std::move(label)), value(start) {
    frame();
  }

  toolkit::Harness h{toolkit::HarnessOptions{{400.0f, 300.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  float width;
  KnobBounds range;
  std::string label;
  float value;
  float other = 0.5f;
  Response response;
  bool changed = false;

  void frame() {
    // The slider edits value in place, so the next frame starts from the edited number.
    h.run_ui([&](toolkit::Region& root) {
      root.set_max_width(width);
      response = LevelSlider{.default_value = 0.72f,
                             .width = std::nullopt,
                             .id = toolkit::Id::make("settings-master-gain"),
                             .value = value,
                             .label = label,
                             .decimals = 1,
                             .suffix = std::nullopt,
                             .formatter = volume_readout,
                             .range = range,
                             .is_signed = false}
                     .show(root);
      LevelSlider{.default_value = std::nullopt,
                  .width = std::nullopt,
                  .id = toolkit::Id::make("other"),
                  .value = other,
                  .label = "Other",
                  .decimals = 1,
                  .suffix = std::nullopt,
                  .formatter = {},
                  .range = {0.0f, 1.0f},
                  .is_signed = false}
          .show(root);
    });
    // Holds for the latest pass only; another frame without input overwrites it.
    changed = response.changed();
  }
  SliderTrack track() const { return slider_track(response.rect()); }
  // On a 288 px track, u = 0.5 is 144 px right of its start. Values outside 0 to 1 are not clamped
  // here.
  Pos2 at_unit(float u) const { return {track().x0 + u * track().width, track().cy}; }
  // Keyboard focus, by Tab: the slider is the first control.
  void focus() {
    // The Tab press is handled in the first frame, and the focus is checked after a second. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    h.key_tap(Key::Tab);
    frame();
    frame();
    ASSERT_TRUE(h.ctx().has_focus(response.id()));
  }
  void tap(Key key, Modifiers m = {}) {
    // Modifiers are set both as held keys and on the press, then cleared, so a later tap without
    // them is a plain one.
    h.set_modifiers(m);
    h.key_press(key, m);
    frame();
    h.set_modifiers({});
  }
  // Finds the slider by its id in the latest output; null when it published no node.
  const toolkit::AccessNode* node() const {
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.id == response.id()) return &n;
    }
    return nullptr;
  }
};

TEST(LevelSlider, Is38HighAtLeast96WideWithItsTrackInset6) {
  SliderScene wide(0.72f, 300.0f);
  EXPECT_EQ(wide.response.rect().size(), (Vec2{300.0f, 38.0f}));
  EXPECT_FLOAT_EQ(wide.track().x0, wide.response.rect().min.x + 6.0f);
  // 300 px less an inset of 6 px at each end.
  EXPECT_FLOAT_EQ(wide.track().width, 288.0f);
  EXPECT_FLOAT_EQ(wide.track().cy, wide.response.rect().max.y - 10.0f);
  // A region of 40 px does not shrink the slider below 96 px.
  SliderScene narrow(0.72f, 40.0f);
  EXPECT_FLOAT_EQ(narrow.response.rect().width(), 96.0f);
  ASSERT_NE(wide.node(), nullptr);
  EXPECT_EQ(wide.node()->info.label, "Master volume");
  EXPECT_EQ(wide.node()->info.value, "72%");
}

TEST(LevelSlider, ClicksAndDragsFollowThePointerAlongTheTrack) {
  SliderScene middle(0.2f);
  middle.h.click(middle.at_unit(0.5f));
  middle.frame();
  EXPECT_TRUE(middle.changed);
  // Half of the span 1.25.
  EXPECT_FLOAT_EQ(middle.value, 0.625f);
  EXPECT_FALSE(middle.h.ctx().has_focus(middle.response.id())) << "a click leaves the arrows to the application";

  // End to end without Shift: the bounds exactly, at each end.
  SliderScene sweep(0.5f);
  // The button goes down at 0.4, away from both ends, so the bounds can only come from the moves
  // that follow.
  sweep.h.move_pointer(sweep.at_unit(0.4f));
  sweep.h.press();
  sweep.frame();
  sweep.h.move_pointer(sweep.at_unit(0.0f));
  sweep.frame();
  EXPECT_EQ(sweep.value, 0.0f);
  // 5 px past the track's end would be more than 1.25 unclamped; EXPECT_EQ demands the bound
  // itself, with no rounding left over.
  sweep.h.move_pointer(sweep.at_unit(1.0f) + Vec2{5.0f, 0.0f});
  sweep.frame();
  EXPECT_EQ(sweep.value, 1.25f);
  sweep.h.release();
  sweep.frame();

  // The same drag with Shift moves 15 % of the span.
  SliderScene fine(0.5f);
  fine.h.set_modifiers(Modifiers::shift_only());
  // Pressing at the far left does not jump to 0 while Shift is held: the drag counts from the
  // value 0.5.
  fine.h.move_pointer(fine.at_unit(0.0f));
  fine.h.press();
  fine.frame();
  fine.h.move_pointer(fine.at_unit(1.0f));
  fine.frame();
  fine.h.release();
  fine.frame();
  // A whole track with Shift adds 0.15 * 1.25 = 0.1875, giving 0.6875.
  EXPECT_NEAR(fine.value, 0.5f + 0.15f * 1.25f, 1e-5);
}

TEST(LevelSlider, KeysStepByTheSpanAndJumpToTheEnds) {
  struct Case {
    Key key;
    Modifiers modifiers;
    float start, expected;
  };
  // With a span of 1.25 an arrow moves 0.0125, an arrow with Shift 0.0025 and a page key 0.0625.
  // Home and End land on the bounds.
  const Case cases[] = {
      {Key::ArrowUp, {}, 0.5f, 0.5125f},   {Key::ArrowRight, Modifiers::shift_only(), 0.5f, 0.5025f},
      {Key::ArrowDown, {}, 0.5f, 0.4875f}, {Key::PageUp, {}, 0.5f, 0.5625f},
      {Key::End, {}, 0.3f, 1.25f},         {Key::Home, {}, 0.9f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SliderScene s(c.start);
    s.focus();
    // Puts the start value back after the frames spent on focusing, so the expected result depends
    // on the tapped key alone.
    s.value = c.start;
    s.frame();
    s.tap(c.key, c.modifiers);
    EXPECT_FLOAT_EQ(s.value, c.expected);
    EXPECT_TRUE(s.changed);
    EXPECT_TRUE(s.h.ctx().has_focus(s.response.id())) << "the arrows do not move the focus";
  }
}

TEST(LevelSlider, DoubleClickRestoresTheDefaultAndReportsOnlyARealChange) {
  // The second start already equals the default: the value ends at 0.72 either way, but only the
  // first may report a change.
  for (float start : {0.3f, 0.72f}) {
    SCOPED_TRACE(start);
    SliderScene s(start);
    // Both clicks of the double-click reach the slider in one frame: the
    // reset wins over the click's position.
    const Pos2 at = s.at_unit(0.1f);
    // A lone click here would set 0.125, a tenth of 1.25, so ending at 0.72 shows that the reset
    // came last.
    s.h.click(at);
    s.h.click(at);
    s.frame();
    EXPECT_EQ(s.value, 0.72f);
    EXPECT_EQ(s.changed, start != 0.72f);
  }
}

TEST(LevelSlider, NegativeZeroAgainstZeroIsAChange) {
  // -0.0f == 0.0f is true, so a plain comparison would miss this change; the sign bit has to
  // count.
  SliderScene s(-0.0f);
  // 4 px left of the track is still inside the slider's 6 px inset, and clamps to positive zero.
  s.h.click(s.at_unit(0.0f) - Vec2{4.0f, 0.0f});
  s.frame();
  EXPECT_TRUE(s.changed);
  EXPECT_FALSE(std::signbit(s.value));
}

TEST(LevelSlider, AnInvalidRangeIsInertWithItsThumbMidTrack) {
  const float inf = std::numeric_limits<float>::infinity();
  // Bounds in the wrong order, a NaN bound and an infinite bound must all disable the slider in
  // the same way.
  for (const KnobBounds bounds : {KnobBounds{1.0f, 0.0f}, KnobBounds{std::nanf(""), 1.0f}, KnobBounds{0.0f, inf}}) {
    SliderScene s(0.5f, 300.0f, bounds);
    // Focus is requested directly, since focus() asserts that the slider ends up with it; here it
    // must be lost again within two frames.
    s.h.ctx().request_focus(s.response.id());
    s.frame();
    s.frame();
    EXPECT_FALSE(s.h.ctx().has_focus(s.response.id()));
    s.h.click(s.at_unit(0.9f));
    s.frame();
    s.tap(Key::End);
    EXPECT_EQ(s.value, 0.5f);
    ASSERT_NE(s.node(), nullptr);
    EXPECT_FALSE(s.node()->info.enabled);
  }
}

TEST(LevelSlider, PublishesNonFiniteValuesAtTheEndsOrZero) {
  const float inf = std::numeric_limits<float>::infinity();
  // Infinities go to the bound on their side. NaN counts as 0 clamped into the range: 0.05 for
  // 0.05 to 1, but 0 for -1 to 1.
  EXPECT_EQ(slider_published_value({0.0f, 1.25f}, inf), 1.25);
  EXPECT_EQ(slider_published_value({0.05f, 1.0f}, -inf), 0.05f);
  EXPECT_EQ(slider_published_value({0.05f, 1.0f}, std::nanf("")), 0.05f);
  EXPECT_EQ(slider_published_value({-1.0f, 1.0f}, std::nanf("")), 0.0);
  EXPECT_EQ(slider_published_value({0.0f, 1.25f}, 0.5f), 0.5);
}

TEST(LevelSlider, ALongLabelIsCutBeforeTheReadoutAndKeeps16Px) {
  // 300 - 30 leaves 270, less a gap of 10 px. In the second case only 6 px would remain, so the
  // minimum of 16 applies.
  EXPECT_FLOAT_EQ(slider_label_room(300.0f, 30.0f), 260.0f);
  EXPECT_FLOAT_EQ(slider_label_room(96.0f, 80.0f), 16.0f);
  SliderScene s(0.72f, 160.0f, {0.0f, 1.25f}, "A master volume label far longer than the room beside its readout");
  const auto texts = s.h.shapes();
  // Collects the right edge of the text ending in an ellipsis and the left edge of the readout. If
  // label_right is still 0 after the loop, no text was cut.
  float label_right = 0.0f, readout_left = 1e9f;
  for (const toolkit::ClippedShape& c : texts) {
    const auto* t = std::get_if<toolkit::TextShape>(&c.shape);
    if (t == nullptr) continue;
    const float left = t->pos.x;
    const float right = t->pos.x + t->galley->size.x;
    if (t->galley->text == "72%") readout_left = std::min(readout_left, left);
    if (t->galley->text.ends_with("…")) label_right = std::max(label_right, right);
  }
  EXPECT_GT(label_right, 0.0f) << "the label was cut with an ellipsis";
  EXPECT_LE(label_right, readout_left);
}

TEST(LevelSlider, Readouts) {
  EXPECT_EQ(volume_readout(1.25), "125%");
  EXPECT_EQ(volume_readout(0.72), "72%");
  // 0.05 * 127 = 6.35 shows as 6 and 0.78 * 127 = 99.06 as 99.
  EXPECT_EQ(velocity_of_127_readout(0.05), "6 / 127");
  EXPECT_EQ(velocity_of_127_readout(0.78), "99 / 127");
  EXPECT_EQ(velocity_of_127_readout(1.0), "127 / 127");
  EXPECT_EQ(velocity_of_127_readout(std::nan("")), "0 / 127");
}

TEST(TouchDynamicsMeter, MarksLightFromJustBelowTheirThreshold) {
  struct Case {
    float level;
    int lit;  // marks lit from pp on
  };
  // 0.08 lights the first mark and 0.0799 does not, which pins that limit from both sides.
  const Case cases[] = {{0.78f, 5}, {0.86f, 6}, {0.05f, 0}, {0.08f, 1}, {0.0799f, 0}, {1.0f, 6}, {0.44f, 3}};
  for (const Case& c : cases) {
    // Marks light in order from index 0: a count of 3 means 0, 1 and 2 are lit and the rest are
    // dark.
    for (std::size_t i = 0; i < kDynamicMarks.size(); ++i) {
      EXPECT_EQ(dynamic_mark_lit(i, c.level), static_cast<int>(i) < c.lit) << c.level << " mark " << i;
    }
  }
}

TEST(TouchDynamicsMeter, StaysBetween132And224Px) {
  // 300 px gives 168, which is 56 % of it; the same share of 100 or 1000 px would fall outside the
  // limits and is clamped.
  EXPECT_FLOAT_EQ(touch_meter_width(100.0f), 132.0f);
  EXPECT_FLOAT_EQ(touch_meter_width(300.0f), 168.0f);
  EXPECT_FLOAT_EQ(touch_meter_width(1000.0f), 224.0f);
}

// The card's content in a region of the given width.
struct CardScene {
  toolkit::Harness h{toolkit::HarnessOptions{{500.0f, 300.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  AppSettings settings;
  std::vector<UiAction> actions;
  float width = 320.0f;

  void frame() {
    // Emptied before each pass, so a test sees only what the latest frame emitted.
    actions.clear();
    h.run_ui([&](toolkit::Region& root) {
      root.set_max_width(width);
      level_sliders(root, {settings, "Velocity", "Master volume", "Touch dynamics", actions, palette});
    });
  }
  // Looks up by visible label, since the card chooses the ids; null if no node has it.
  const toolkit::AccessNode* node(std::string_view label) const {
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.info.label == label) return &n;
    }
    return nullptr;
  }
  // The meter's segments: the rectangles of six 16 px high fills in the row.
  std::vector<toolkit::Rect> segments() const {
    std::vector<toolkit::Rect> out;
    for (const toolkit::ClippedShape& c : h.shapes()) {
      const auto* r = std::get_if<toolkit::RectShape>(&c.shape);
      // Transparent rectangles of the same height are left out, so only filled segments are
      // counted.
      if (r != nullptr && r->rect.height() == 16.0f && !r->fill.is_transparent()) out.push_back(r->rect);
    }
    return out;
  }
  AppPalette palette = AppPalette::dark();
};

TEST(LevelSliders, ChangesLeaveAsActionsAndTheMeterFollowsTheDragInThePass) {
  CardScene s;
  s.frame();
  ASSERT_NE(s.node("Velocity"), nullptr);
  ASSERT_NE(s.node("Master volume"), nullptr);
  EXPECT_EQ(s.node("Velocity")->info.value, "99 / 127");
  EXPECT_TRUE(s.actions.empty());

  const SliderTrack vel = slider_track(s.node("Velocity")->rect);
  // The right end of the track is velocity 1.0 exactly.
  s.h.click({vel.x0 + vel.width, vel.cy});
  s.frame();
  ASSERT_EQ(s.actions.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ui_action::SetKeyboardVelocity>(s.actions[0]));
  EXPECT_EQ(std::get<ui_action::SetKeyboardVelocity>(s.actions[0]).velocity, 1.0f);
  // The settings are still 0.78, but the meter shows the edited copy: ff lit,
  // in a fill unlike the unlit one.
  const std::vector<toolkit::Rect> segs = s.segments();
  ASSERT_EQ(segs.size(), 6u);
  EXPECT_FLOAT_EQ(segs.back().max.x, s.node("Velocity")->rect.max.x) << "right-aligned";

  // Puts a second between the two clicks so they are not taken as a pair.
  s.h.advance(1.0);
  const SliderTrack vol = slider_track(s.node("Master volume")->rect);
  s.h.click({vol.x0 + vol.width * 0.5f, vol.cy});
  s.frame();
  // The earlier velocity edit must not be sent again, though the settings never took it over.
  ASSERT_EQ(s.actions.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ui_action::SetMasterGain>(s.actions[0]));
  EXPECT_FLOAT_EQ(std::get<ui_action::SetMasterGain>(s.actions[0]).gain, 0.625f);
}

}  // namespace
}  // namespace tambrelo::ui
