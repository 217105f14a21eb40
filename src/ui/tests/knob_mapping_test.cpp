/*
 * Checks the arithmetic that places a value on a knob, applies a relative step to it and turns key
 * presses into such steps. The conversions are called directly with edge inputs such as
 * infinities, NaN and empty ranges. The key step needs a toolkit pass, because it also removes the
 * press it used from the input. A step is a share of the range's span, so what the key lookup
 * returns has the same unit as the last argument of the step conversion.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/knob_mapping.hpp"

namespace tambrelo::ui {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

TEST(KnobMapping, ValueToUnitSanitisesBeforeDividing) {
  // 0.72 over a span of 1.25 is 0.576; values past either bound clamp to 0 or 1.
  const KnobRange volume = KnobRange::of(0.0f, 1.25f);
  struct Case {
    float value;
    float unit;
  };
  for (const Case c :
       {Case{0.72f, 0.576f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {kInf, 1.0f}, {-kInf, 0.0f}, {kNaN, 0.0f}, {1.25f, 1.0f}}) {
    EXPECT_FLOAT_EQ(knob_value_to_unit(volume, c.value), c.unit) << c.value;
  }
  // Not a number counts as 0, clamped into a range that excludes 0.
  EXPECT_FLOAT_EQ(knob_value_to_unit(KnobRange::of(0.05f, 1.0f), kNaN), 0.0f);
  // NaN taken as 0 lies midway between -1 and 1, hence 0.5; the next line covers a span of zero,
  // which must give 0 and not 0/0.
  EXPECT_FLOAT_EQ(knob_value_to_unit(KnobRange::of(-1.0f, 1.0f), kNaN), 0.5f);
  EXPECT_EQ(knob_value_to_unit(KnobRange::of(0.3f, 0.3f), 0.3f), 0.0f);
}

TEST(KnobMapping, UnitToValueReturnsTheBoundsExactly) {
  const KnobRange velocity = KnobRange::of(0.05f, 1.0f);
  EXPECT_EQ(knob_unit_to_value(velocity, 1.0f, 0.01), 1.0f);
  // 0.06 - 0.05 * 0.95 = 0.0125 is under the low bound, so the result must be 0.05 to the bit,
  // hence EXPECT_EQ.
  EXPECT_EQ(knob_unit_to_value(velocity, 0.06f, -0.05), 0.05f);
  EXPECT_EQ(knob_unit_to_value(velocity, 0.5f, -kInf), std::nullopt);
  EXPECT_EQ(knob_unit_to_value(velocity, 0.5f, std::nan("")), std::nullopt);
  EXPECT_EQ(knob_unit_to_value(velocity, 0.5f, 0.0), std::nullopt);
  EXPECT_EQ(knob_unit_to_value(KnobRange::of(0.5f, 0.5f), 0.5f, 0.1), std::nullopt);
  // A NaN value starts from the low bound 0.05, then moves by 0.01 * 0.95.
  EXPECT_EQ(knob_unit_to_value(velocity, kNaN, 0.01), 0.05f + 0.0095f);
  const std::optional<float> up = knob_unit_to_value(KnobRange::of(0.0f, 1.25f), 0.72f, 0.01);
  ASSERT_TRUE(up.has_value());
  EXPECT_FLOAT_EQ(*up, 0.7325f);
}

TEST(KnobMapping, RangesWithDisorderedOrNonFiniteBoundsAreInvalid) {
  EXPECT_TRUE(KnobRange::of(0.0f, 1.25f).valid());
  EXPECT_TRUE(KnobRange::of(0.5f, 0.5f).valid());
  EXPECT_FALSE(KnobRange::of(1.0f, 0.0f).valid());
  EXPECT_FALSE(KnobRange::of(kNaN, 1.0f).valid());
  EXPECT_FALSE(KnobRange::of(0.0f, kInf).valid());
  EXPECT_FALSE(KnobRange::of(-kInf, 0.0f).valid());
  const float big = std::numeric_limits<float>::max();
  EXPECT_TRUE(KnobRange::of(-big, big).valid());  // the span is finite in double precision
}

// The step keys in the table's order; the first one found is taken and the
// others stay for later readers.
TEST(KnobMapping, KeyStepTakesTheFirstStepKeyOfThePass) {
  using toolkit::Key;
  using toolkit::Modifiers;
  struct Case {
    Key key;
    Modifiers modifiers;
    std::optional<double> step;
  };
  const Modifiers shift = Modifiers::shift_only();
  // Shift cuts an arrow's step to a fifth but leaves Page Down at 0.05. Home and End step ten
  // whole spans, so clamping reaches the bound from any start.
  const Case cases[] = {
      {Key::ArrowUp, {}, 0.01},
      {Key::ArrowRight, {}, 0.01},
      {Key::ArrowDown, {}, -0.01},
      {Key::ArrowLeft, {}, -0.01},
      {Key::ArrowUp, shift, 0.002},
      {Key::ArrowLeft, shift, -0.002},
      {Key::PageUp, {}, 0.05},
      {Key::PageDown, shift, -0.05},
      {Key::Home, {}, -10.0},
      {Key::End, {}, 10.0},
      {Key::ArrowUp, Modifiers::ctrl_only(), std::nullopt},
      {Key::End, Modifiers::alt_only(), std::nullopt},
      {Key::ArrowUp, Modifiers{false, false, false, true, false}, std::nullopt},
      {Key::Enter, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    toolkit::Harness h;
    h.set_modifiers(c.modifiers);
    h.key_press(c.key, c.modifiers);
    std::optional<double> got;
    std::size_t left = 0;
    h.run([&](toolkit::Context& ctx) {
      got = knob_key_step(ctx);
      left = ctx.input().num_presses(c.key);
    });
    EXPECT_EQ(got, c.step) << toolkit::key_name(c.key);
    // A press that yields a step is consumed; one that does not stays for other readers.
    EXPECT_EQ(left, c.step ? 0u : 1u) << toolkit::key_name(c.key);
  }

  toolkit::Harness h;
  // End goes down first, yet the first call returns the arrow's step; End waits for the second
  // call and the third finds nothing.
  h.key_press(Key::End);
  h.key_press(Key::ArrowDown);
  std::optional<double> first, second, third;
  h.run([&](toolkit::Context& ctx) {
    first = knob_key_step(ctx);
    second = knob_key_step(ctx);
    third = knob_key_step(ctx);
  });
  EXPECT_EQ(first, -0.01);
  EXPECT_EQ(second, 10.0);
  EXPECT_EQ(third, std::nullopt);
}

}  // namespace
}  // namespace tambrelo::ui
