/*
 * Exercises the stage knobs with keys, clicks, drags and the wheel, and checks the value, the
 * change flag, the focus and the readout. The scene owns the value and lends it to the knob in
 * each frame, so an edit carries over to the next one. Input is queued on the harness first and
 * handled by the next frame, after which the response and the change flag describe that frame
 * alone. The last test calls the readout functions directly, without a harness.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "ui/stage/value_knob.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Key;
using toolkit::Modifiers;
using toolkit::Pos2;
using toolkit::Response;

using KnobFn = std::function<Response(toolkit::Region&, float&)>;

const KnobFn kVolume = [](toolkit::Region& r, float& v) { return master_gain_knob(r, v, "Volume"); };
const KnobFn kVelocity = [](toolkit::Region& r, float& v) { return velocity_knob(r, v, "Velocity"); };

// One knob at the top left, and a second focusable knob below it that an
// arrow key would move the focus to.
struct KnobScene {
  // The first frame runs in the constructor body, once the members are set up, so that the
  // response has a rectangle and an id before a test asks for them.
  explicit KnobScene(KnobFn f, float start) : knob(std::move(f)), value(start) { frame(); }

  toolkit::Harness h{toolkit::HarnessOptions{{400.0f, 300.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  KnobFn knob;
  float value;
  float other = 0.5f;
  Response response;
  bool changed = false;

  const toolkit::FullOutput& frame() {
    const toolkit::FullOutput& out = h.run_ui([&](toolkit::Region& root) {
      response = knob(root, value);
      velocity_knob(root, other, "Other");
    });
    changed = response.changed();
    return out;
  }
  Pos2 centre() const { return response.rect().center(); }
  // Keyboard focus, by Tab: the knob is the first control.
  void focus() {
    // The second frame lets the focus settle before it is checked. The ASSERT leaves just this
    // helper when it fails, so a caller that has to stop too wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    h.key_tap(Key::Tab);
    frame();
    frame();
    ASSERT_TRUE(h.ctx().has_focus(response.id()));
  }
  void tap(Key key, Modifiers m = {}) {
    h.set_modifiers(m);
    h.key_press(key, m);
    frame();
    h.set_modifiers({});
  }
  // Ends with the release frame, so the change flag left behind is that frame's. Tests that need
  // the flag during the movement go through the steps by hand.
  void drag(toolkit::Vec2 by, Modifiers m = {}) {
    h.set_modifiers(m);
    h.move_pointer(centre());
    h.press();
    frame();
    h.move_pointer(centre() + by);
    frame();
    h.release();
    frame();
    h.set_modifiers({});
  }
  // Points into the harness's current output, so look it up again after a frame. It is null if the
  // knob has no access node.
  const toolkit::AccessNode* node() const {
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.id == response.id()) return &n;
    }
    return nullptr;
  }
};

// The label row accounts for 70 - 15 = 55. Velocity reads out on a scale of 127: 0.78 x 127 =
// 99.06, shown as 99. Without a label the readout itself becomes the accessible name.
TEST(ValueKnob, TheStageKnobsAre64By70AndAnEmptyLabelTakes15PxOff) {
  KnobScene volume(kVolume, 0.72f);
  EXPECT_EQ(volume.response.rect().size(), (toolkit::Vec2{64.0f, 70.0f}));
  ASSERT_NE(volume.node(), nullptr);
  EXPECT_EQ(volume.node()->info.label, "Volume");
  EXPECT_EQ(volume.node()->info.value, "72%");
  EXPECT_TRUE(volume.node()->info.enabled);

  KnobScene velocity(kVelocity, 0.78f);
  EXPECT_EQ(velocity.node()->info.value, "99");

  KnobScene bare([](toolkit::Region& r, float& v) { return master_gain_knob(r, v, ""); }, 0.5f);
  EXPECT_EQ(bare.response.rect().size(), (toolkit::Vec2{64.0f, 55.0f}));
  EXPECT_EQ(bare.node()->info.label, "50%");
}

// For the volume knob an arrow moves 0.0125, Shift cuts that to a fifth, 0.0025, and a page key
// moves five arrow steps, 0.0625. Home and End go to the velocity knob's ends, 0.05 and 1, and a
// page up from 0.99 stops at 1.
TEST(ValueKnob, KeysStepTheFocusedKnobAndKeepTheFocus) {
  struct Case {
    KnobFn knob;
    float start;
    Key key;
    Modifiers modifiers;
    float expected;
  };
  const Modifiers shift = Modifiers::shift_only();
  const Case cases[] = {
      {kVolume, 0.5f, Key::ArrowUp, {}, 0.5125f},      {kVolume, 0.5f, Key::ArrowUp, shift, 0.5025f},
      {kVolume, 0.5f, Key::ArrowRight, {}, 0.5125f},   {kVolume, 0.5f, Key::ArrowDown, {}, 0.4875f},
      {kVolume, 0.5f, Key::ArrowLeft, shift, 0.4975f}, {kVolume, 0.5f, Key::PageUp, {}, 0.5625f},
      {kVolume, 0.5f, Key::PageDown, {}, 0.4375f},     {kVelocity, 0.5f, Key::Home, {}, 0.05f},
      {kVelocity, 0.5f, Key::End, {}, 1.0f},           {kVelocity, 0.99f, Key::PageUp, {}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(toolkit::key_name(c.key)) + (c.modifiers.shift ? " with Shift" : ""));
    KnobScene s(c.knob, c.start);
    ASSERT_NO_FATAL_FAILURE(s.focus());
    EXPECT_EQ(s.value, c.start);  // the click alone changes nothing
    s.tap(c.key, c.modifiers);
    EXPECT_TRUE(s.changed);
    EXPECT_FLOAT_EQ(s.value, c.expected);
    // Stepped values may carry rounding, but a value placed on an end of the range has to equal it
    // exactly.
    if (c.key == Key::Home || c.key == Key::End || c.expected == 1.0f) {
      EXPECT_EQ(s.value, c.expected);
    }
    EXPECT_TRUE(s.h.ctx().has_focus(s.response.id()));
    // A focus move may show one frame after the key, hence the second look.
    s.frame();
    EXPECT_TRUE(s.h.ctx().has_focus(s.response.id())) << "an arrow moved the focus on";
  }
}

TEST(ValueKnob, KeysReachOnlyTheFocusedKnobAndNotWithCtrl) {
  KnobScene s(kVolume, 0.5f);
  s.tap(Key::ArrowUp);
  EXPECT_EQ(s.value, 0.5f);
  // A click leaves the arrows to the application.
  s.h.click(s.centre());
  s.frame();
  s.tap(Key::ArrowUp);
  EXPECT_EQ(s.value, 0.5f);
  EXPECT_FALSE(s.h.ctx().has_focus(s.response.id()));
  // Tab on from the clicked knob and back.
  s.h.key_tap(Key::Tab);
  s.frame();
  // The first Tab went to the knob below, so Shift+Tab comes back to this one, now with keyboard
  // focus.
  s.h.key_tap(Key::Tab, Modifiers::shift_only());
  s.frame();
  s.frame();
  ASSERT_TRUE(s.h.ctx().has_focus(s.response.id()));
  s.tap(Key::ArrowUp, Modifiers::ctrl_only());
  EXPECT_EQ(s.value, 0.5f);
  EXPECT_FALSE(s.changed);
  // Tab still moves on.
  s.tap(Key::Tab);
  s.frame();
  EXPECT_FALSE(s.h.ctx().has_focus(s.response.id()));
}

// Up is negative y: 15 px up adds 0.125, and with Shift a tenth of that, 0.0125. Sideways movement
// counts for 0.35 as much, so 15 px to the right adds 0.125 x 0.35 = 0.04375.
TEST(ValueKnob, DragsMoveByAPixelShareOfTheRange) {
  struct Case {
    toolkit::Vec2 by;
    Modifiers modifiers;
    float added;
  };
  const Case cases[] = {
      {{0.0f, -15.0f}, {}, 0.125f},
      {{0.0f, -15.0f}, Modifiers::shift_only(), 0.0125f},
      {{15.0f, 0.0f}, {}, 0.04375f},
      {{0.0f, 15.0f}, {}, -0.125f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.by.x + c.by.y);
    KnobScene s(kVolume, 0.5f);
    float before = s.value;
    s.h.set_modifiers(c.modifiers);
    s.h.move_pointer(s.centre());
    s.h.press();
    s.frame();
    s.h.move_pointer(s.centre() + c.by);
    s.frame();
    EXPECT_TRUE(s.changed);
    EXPECT_NEAR(s.value - before, c.added, 1e-6);
    EXPECT_FALSE(s.h.ctx().has_focus(s.response.id())) << "a drag gives the knob no keys";
    s.h.release();
    s.frame();
  }
}

TEST(ValueKnob, NothingIsReportedWhenTheValueCannotMove) {
  // 1.25 is the top of the volume range, so an upward drag has nowhere to go.
  KnobScene top(kVolume, 1.25f);
  top.drag({0.0f, -30.0f});
  EXPECT_EQ(top.value, 1.25f);
  // Each frame of the drag reported no change.
  top.h.move_pointer(top.centre());
  top.h.press();
  top.frame();
  top.h.move_pointer(top.centre() + toolkit::Vec2{0.0f, -20.0f});
  top.frame();
  EXPECT_FALSE(top.changed);
  top.h.release();
  top.frame();

  KnobScene wheel(kVolume, 0.5f);
  wheel.h.move_pointer(wheel.centre());
  wheel.h.scroll({0.0f, 40.0f});
  wheel.frame();
  wheel.h.scroll({0.0f, -40.0f});
  wheel.frame();
  EXPECT_EQ(wheel.value, 0.5f);
  EXPECT_FALSE(wheel.changed);
}

TEST(ValueKnob, DoubleClickRestoresTheDefaultAndReportsOnlyARealChange) {
  for (float start : {0.3f, 0.72f}) {
    SCOPED_TRACE(start);
    KnobScene s(kVolume, start);
    s.h.click(s.centre());
    s.frame();
    EXPECT_FALSE(s.changed);
    s.h.click(s.centre());
    s.frame();
    EXPECT_EQ(s.value, 0.72f);
    // The comparison can be exact because the start and the default come from the same float
    // literal. Starting at 0.72, the reset changes nothing and must not be reported.
    EXPECT_EQ(s.changed, start != 0.72f);
  }
}

TEST(ValueKnob, AnInvalidRangeIsShownButInert) {
  const float inf = std::numeric_limits<float>::infinity();
  // Reversed, not a number, and endless upwards or downwards: none of these gives a span to turn
  // the knob through.
  const KnobBounds ranges[] = {{1.0f, 0.0f}, {std::nanf(""), 1.0f}, {0.0f, inf}, {-inf, 1.0f}};
  for (const KnobBounds bounds : ranges) {
    SCOPED_TRACE(std::to_string(bounds.min) + " .. " + std::to_string(bounds.max));
    KnobScene s(
        [bounds](toolkit::Region& r, float& v) {
          return ValueKnob{.default_value = 0.2f,
                           .label_width = std::nullopt,
                           .value = v,
                           .label = "Odd",
                           .decimals = 2,
                           .suffix = "dB",
                           .formatter = {},
                           .id_salt = toolkit::Id::make("odd-knob"),
                           .range = bounds,
                           .size = 34.0f,
                           .is_signed = false}
              .show(r);
        },
        0.5f);
    // Focus set from outside is given up.
    s.h.ctx().request_focus(s.response.id());
    s.frame();
    s.frame();
    EXPECT_FALSE(s.h.ctx().has_focus(s.response.id()));
    s.h.click(s.centre());
    s.frame();
    s.h.click(s.centre());
    s.frame();
    // The start of 0.5 differs from the default of 0.2, so a reset by the double click above would
    // show, as would a move by the drag or the End key.
    s.drag({0.0f, -30.0f});
    s.tap(Key::End);
    EXPECT_EQ(s.value, 0.5f);
    ASSERT_NE(s.node(), nullptr);
    EXPECT_FALSE(s.node()->info.enabled);
    EXPECT_EQ(s.node()->info.value, "0.50 dB");  // the stored value still reads out
  }
}

// 0.005 is 0.5 percent and goes up to 1, and 2.5 becomes 3 where rounding to even would give 2.
// Values too large for an int stop at its limits, and NaN reads as 0.
TEST(ValueKnob, ReadoutsRoundHalvesAwayFromZeroWithinThe32BitRange) {
  EXPECT_EQ(percent_readout(0.72), "72%");
  EXPECT_EQ(percent_readout(0.005), "1%");
  EXPECT_EQ(percent_readout(-0.005), "-1%");
  EXPECT_EQ(percent_readout(std::nan("")), "0%");
  EXPECT_EQ(percent_readout(1e300), "2147483647%");
  EXPECT_EQ(velocity_readout(0.78), "99");
  EXPECT_EQ(velocity_readout(-1e300), "-2147483648");
  EXPECT_EQ(velocity_readout(std::numeric_limits<double>::infinity()), "2147483647");
  EXPECT_EQ(readout_integer(2.5), 3);
  EXPECT_EQ(readout_integer(-2.5), -3);
}

}  // namespace
}  // namespace tambrelo::ui
