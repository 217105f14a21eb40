/*
 * Drives a toggle switch through simulated pointer, keyboard and clock input and checks its size,
 * state, painted shapes and tooltip. A fixture holds the bound value, the label settings and the
 * last response, and each call to its frame method shows the switch once. Input is queued between
 * frames, so a test needs one frame to learn where the switch is and another to see what the input
 * did.
 */
#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/toggle_switch/toggle_switch.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::CircleShape;
using toolkit::Key;
using toolkit::Rect;
using toolkit::RectShape;
using toolkit::Response;

struct Switch {
  Kit k;
  bool on = false;
  std::string_view label = "Sustain";
  bool inline_label = true;
  Response out;
  std::function<void(toolkit::Region&)> before;

  void frame() {
    k.frame([&](toolkit::Region& root) {
      // The hook runs before the switch is shown, so it can alter the region the switch is placed
      // in.
      if (before) before(root);
      out = ToggleSwitch{on, label, inline_label}.show(root);
    });
  }
  // The white knob: its centre and radius.
  CircleShape knob() const {
    for (const CircleShape& c : k.shapes<CircleShape>()) {
      if (c.fill == toolkit::WHITE) return c;
    }
    // A missing knob is recorded as a failure, but the test goes on with a default circle.
    ADD_FAILURE() << "no knob";
    return {};
  }
  // Relies on the track being the first rectangle painted; a focus ring is a rectangle too.
  toolkit::Color32 track() const { return k.shapes<RectShape>().at(0).fill; }
};

TEST(ToggleSwitch, Size) {
  struct Case {
    std::string_view label;
    bool inline_label;
    bool wider;
  } cases[] = {{"", true, false}, {"Sustain", false, false}, {"Sustain", true, true}};
  for (const Case& c : cases) {
    Switch s;
    s.label = c.label;
    s.inline_label = c.inline_label;
    s.frame();
    EXPECT_EQ(s.out.rect().height(), 28.0f);
    if (!c.wider) {
      EXPECT_EQ(s.out.rect().width(), 32.0f);
    }
    EXPECT_EQ(s.k.shapes<toolkit::TextShape>().size(), c.wider ? 1u : 0u);
    if (c.wider) {
      // The text starts at 40, which leaves a gap of 8 after the 32 wide track.
      EXPECT_EQ(s.k.shapes<toolkit::TextShape>()[0].pos.x, s.out.rect().min.x + 40.0f);
      EXPECT_GT(s.out.rect().width(), 40.0f);
    }
  }
}

TEST(ToggleSwitch, AClickFlipsOnceHoldingShrinksTheKnob) {
  Switch s;
  s.frame();
  EXPECT_EQ(s.knob().radius, 7.0f);
  EXPECT_EQ(s.knob().center.x, s.out.rect().min.x + 9.0f);
  s.k.h.move_pointer(s.out.rect().center());
  s.k.h.press();
  // The press alone must not flip the value; that waits for the release.
  s.frame();
  EXPECT_EQ(s.knob().radius, 6.0f) << "held";
  EXPECT_FALSE(s.on);
  s.k.h.release();
  s.frame();
  EXPECT_TRUE(s.on);
  EXPECT_TRUE(s.out.changed());
  // With no new input the value stays, and changed() must fall back to false after its single
  // frame.
  s.frame();
  EXPECT_TRUE(s.on);
  EXPECT_FALSE(s.out.changed());
  auto rec = s.k.record("Sustain");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->info.role, toolkit::WidgetRole::Checkbox);
  EXPECT_EQ(rec->info.checked, std::optional<bool>(true));
  // The knob slides over 0.16 s to the right end.
  s.k.h.advance(0.2);
  s.frame();
  EXPECT_EQ(s.knob().center.x, s.out.rect().min.x + 32.0f - 9.0f);
  EXPECT_EQ(s.track(), s.k.tokens.primary);
}

TEST(ToggleSwitch, ReducedMotionJumps) {
  for (bool reduced : {false, true}) {
    Switch s;
    s.k.tokens.reduced_motion = reduced;
    s.frame();
    const toolkit::Color32 off = s.track();
    EXPECT_EQ(off, lerp_color(s.k.tokens.surface, s.k.tokens.border, 0.72f));
    s.k.h.click(s.out.rect().center());
    s.frame();
    s.k.h.move_pointer({700, 500});
    s.frame();
    // Comparing with reduced covers both runs: the track colour and the knob, at 32 - 9 = 23, are
    // at their end only when motion is reduced.
    EXPECT_EQ(s.track() == s.k.tokens.primary, reduced);
    EXPECT_EQ(s.knob().center.x == s.out.rect().min.x + 23.0f, reduced);
  }
}

TEST(ToggleSwitch, EnterOrSpaceTogglesAndIsTaken) {
  for (Key key : {Key::Enter, Key::Space}) {
    Switch s;
    s.frame();
    // Focus needs the id from a frame already shown, and one more frame runs before the key is
    // pressed.
    s.k.h.ctx().request_focus(s.out.id());
    s.frame();
    s.k.h.key_press(key);
    s.frame();
    EXPECT_TRUE(s.on);
    EXPECT_TRUE(s.out.changed());
    // An empty keys_left means that the switch consumed the key, so it is not left for others.
    EXPECT_TRUE(s.k.keys_left.empty());
    // Focused: a ring 3 outside the track.
    bool ring = false;
    for (const RectShape& r : s.k.shapes<RectShape>())
      ring = ring || (r.stroke.width == 1.5f && r.stroke_kind == toolkit::StrokeKind::Outside);
    EXPECT_TRUE(ring);
  }
}

TEST(ToggleSwitch, WithoutInlineLabelTheTooltipShowsEvenWhenNotPainted) {
  Switch s;
  s.inline_label = false;
  s.before = [](toolkit::Region& root) { root.set_invisible(); };
  s.frame();
  s.k.h.move_pointer(s.out.rect().center());
  // Four steps of 0.5 s keep the pointer resting on the switch long enough for the tooltip to
  // open.
  for (int i = 0; i < 4; ++i) {
    s.k.h.advance(0.5);
    s.frame();
  }
  bool tooltip = false;
  // The region is invisible and the inline label is off, so this text can only come from the
  // tooltip.
  for (const toolkit::ClippedShape& c : s.k.h.shapes()) {
    const auto* t = std::get_if<toolkit::TextShape>(&c.shape);
    tooltip = tooltip || (t && t->galley->text == "Sustain");
  }
  EXPECT_TRUE(tooltip);
}

}  // namespace
}  // namespace tambrelo::widgets
