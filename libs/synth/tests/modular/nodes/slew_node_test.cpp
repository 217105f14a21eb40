// The slew node in both domains: its taps, gates, rate offsets, note start,
// reset and twin copy.

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/nodes/slew_node.hpp"

namespace tambrelo {
namespace {

using test::node_of;
using test::storage_of;
using test::tick32;
using test::tick64;
using K = NodeKind;
// Fed to the target and to each gate in one script step, where it has to act as 0 and as a low
// gate.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Inputs: 0 target, 1 reset, 2 jump, 3 hold, 4 rise offset, 5 fall offset.
std::vector<float> in(float target, float reset = 0.0f, float jump = 0.0f, float hold = 0.0f, float rise = 0.0f,
                      float fall = 0.0f) {
  return {target, reset, jump, hold, rise, fall};
}

// A linear slew of `rise` and `fall` units per second with the reset value.
NodeStorage linear_slew(float rise, float fall, float reset_value = 0.0f) {
  // The controls are written straight into the current values, so the very first tick runs at
  // these rates. Rows 0, 1 and 2 are the rise rate, the fall rate and the reset value.
  NodeStorage s = storage_of(node_of(K::Slew{SlewMode::Linear}));
  s.controls.values32[0] = rise;
  s.controls.values32[1] = fall;
  s.controls.values32[2] = reset_value;
  return s;
}

// One tick of a script: the inputs to give and the taps they must produce. The label is printed
// when a step fails.
struct SlewStepCase {
  const char* what;
  std::vector<float> inputs;
  std::vector<float> taps;  // gain x value + offset, value, rising, falling, moving
};

// One script on a slew built at 0, then given 0.5 units a sample up and 0.25
// down, reset value -0.5, output gain 2 and offset 0.25.
TEST(SlewNode, TapsFollowTheScript) {
  // At 48000 samples a second, 24000 units a second is 0.5 a sample and 12000 is 0.25.
  NodeStorage s = linear_slew(24000.0f, 12000.0f, -0.5f);
  s.controls.values32[4] = 2.0f;
  s.controls.values32[5] = 0.25f;
  // All steps run on the same slew, so each starts from the value and the gate level the step
  // before left, and their order matters. The first goes from 0 to 0.5 and gives 2 x 0.5 + 0.25 =
  // 1.25 on the first tap. Near the end, a rise rate of 24000 - 30000 would be negative and counts
  // as 0, so the value stays at 0; then 12000 + 12000 makes the fall 0.5 a sample.
  const SlewStepCase steps[] = {
      {"rises by the rate", in(1.0f), {1.25f, 0.5f, 1, 0, 1}},
      {"lands exactly on the target", in(1.0f), {2.25f, 1.0f, 1, 0, 1}},
      {"then stands still", in(1.0f), {2.25f, 1.0f, 0, 0, 0}},
      {"falls by the fall rate", in(0.0f), {1.75f, 0.75f, 0, 1, 1}},
      {"hold freezes", in(-1.0f, 0.0f, 0.0f, 1.0f), {1.75f, 0.75f, 0, 0, 0}},
      {"jump passes the target", in(-0.8f, 0.0f, 1.0f), {-1.35f, -0.8f, 0, 1, 1}},
      {"a rising reset takes the reset value", in(-0.8f, 1.0f), {-0.75f, -0.5f, 1, 0, 1}},
      {"a reset held high lets it move", in(-0.8f, 1.0f), {-1.25f, -0.75f, 0, 1, 1}},
      {"a jump to the reset value", in(-0.5f, 0.0f, 1.0f), {-0.75f, -0.5f, 1, 0, 1}},
      {"a rising reset that changes nothing is not moving", in(-0.5f, 1.0f), {-0.75f, -0.5f, 0, 0, 0}},
      {"a NaN target is 0, NaN gates are low", in(kNaN, kNaN, kNaN, kNaN), {0.25f, 0.0f, 1, 0, 1}},
      {"a rise offset below the rate's zero clamps it to 0",
       in(1.0f, 0.0f, 0.0f, 0.0f, -30000.0f),
       {0.25f, 0.0f, 0, 0, 0}},
      {"the fall offset adds to the fall rate", in(-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 12000.0f), {-0.75f, -0.5f, 0, 1, 1}},
  };
  for (const SlewStepCase& step : steps) {
    EXPECT_EQ(tick32(s, step.inputs, kSlewTaps), step.taps) << step.what;
  }
}

TEST(SlewNode, JumpClearsTheRoundingCarry) {
  // A third of a unit a second leaves a carry on every step.
  NodeStorage s = linear_slew(1.0f / 3.0f, 1.0f / 3.0f);
  // A hundred steps cover only about 0.0007 units, so the slew is still far from its target and
  // the carry is still live.
  for (int i = 0; i < 100; ++i) tick32(s, in(1.0f), kSlewTaps);
  ASSERT_NE(s.state.slew().compensation(), 0.0);
  // 0.25 is exact in binary32 and binary64, so the value can be compared without a tolerance.
  tick32(s, in(0.25f, 0.0f, 1.0f), kSlewTaps);
  EXPECT_EQ(s.state.slew().value(), 0.25);
  EXPECT_EQ(s.state.slew().compensation(), 0.0);
}

TEST(SlewNode, TheTimeConstantLawApproachesByItsCoefficient) {
  NodeStorage s = storage_of(node_of(K::Slew{SlewMode::Exponential}));
  s.controls.values32[0] = 10.0f;  // ms
  // The share of the remaining distance covered in one sample, here about 0.00208. Starting from 0
  // with a target of 1, the first value is the coefficient itself.
  const double a = -std::expm1(-1000.0 / (10.0 * 48000.0));
  EXPECT_EQ(tick32(s, in(1.0f), kSlewTaps)[1], static_cast<float>(a));
  // A time constant of 0 is raised to the law's 0.01 ms.
  s.controls.values32[0] = 0.0f;
  // The coefficient follows the changed control only once a tick has run.
  tick32(s, in(1.0f), kSlewTaps);
  // The lower limit is the binary32 0.01 widened to binary64; a binary64 0.01 would give a
  // slightly different coefficient and fail the exact comparison.
  EXPECT_EQ(s.state.slew().rise_coefficient(), -std::expm1(-1000.0 / (static_cast<double>(0.01f) * 48000.0)));
}

// Both domains on one random script of targets, gates and rate offsets give
// the same taps, to binary32 rounding.
TEST(SlewNode, BothDomainsAgree) {
  for (const SlewMode mode : {SlewMode::Linear, SlewMode::Exponential}) {
    const ProgramNode node = node_of(K::Slew{mode});
    NodeStorage narrow = storage_of(node);
    NodeStorage wide = storage_of(node);
    // A fixed seed keeps the script the same on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> target(-2.0f, 2.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int i = 0; i < 20000; ++i) {
      // The draw is uniform over 0 to 99, so gate(3) is high on about 3 samples in 100.
      const auto gate = [&](int below) { return pick(random) < below ? 1.0f : 0.0f; };
      // Targets alternate every 200 samples between a narrow band around 1 and the full range from
      // -2 to 2. The vector is built once per sample, so both domains get identical inputs. The
      // rise offset runs from -5 to 4.9.
      const std::vector<float> inputs = in(i % 400 < 200 ? target(random) * 0.01f + 1.0f : target(random), gate(2),
                                           gate(1), gate(3), static_cast<float>(pick(random) - 50) * 0.1f, 0.0f);
      const std::vector<float> a = tick32(narrow, inputs, kSlewTaps);
      const std::vector<double> b = tick64(wide, inputs, kSlewTaps);
      for (std::size_t t = 0; t < kSlewTaps; ++t) {
        // The binary64 tap is rounded to binary32 first, and then the two must be equal, not just
        // close.
        ASSERT_EQ(a[t], static_cast<float>(b[t])) << "sample " << i << " tap " << t;
      }
    }
  }
}

TEST(SlewNode, BinaryControlsOfBothWidthsDriveThePreciseSlew) {
  const ProgramNode node = node_of(K::Slew{SlewMode::Linear}, ControlPrecision::Binary64);
  NodeStorage s = storage_of(node, ControlPrecision::Binary64);
  ASSERT_TRUE(s.controls.values64.has_value());
  (*s.controls.values64)[0] = 4800.0;  // 0.1 a sample
  (*s.controls.values64)[4] = 0.5;
  const double tap = tick64(s, in(1.0f), kSlewTaps)[0];
  // The gain is applied in binary64, so the tap is exactly half the value.
  EXPECT_EQ(tap, 0.5 * s.state.slew().value());
  EXPECT_EQ(s.state.slew().value(), 4800.0 / 48000.0);
}

TEST(SlewNode, ANoteStartResetsOnlyWhenAsked) {
  const ProgramNode node = node_of(K::Slew{SlewMode::Linear});
  for (const float reset_on_note : {0.0f, 1.0f}) {
    // Same node kind as the one passed to start_node below.
    NodeStorage s = linear_slew(24000.0f, 24000.0f, 0.3f);
    // A note start reads the target of row 3, so the switch is set there and not in the current
    // values.
    std::visit([&](auto& rows) { rows[3].target = reset_on_note; }, s.controls.smoothers);
    // One fall of 0.5 puts the value at -0.5, away from both 0 and the reset value.
    tick32(s, in(-1.0f), kSlewTaps);
    ASSERT_EQ(s.state.slew().value(), -0.5);
    start_node(s, node);
    EXPECT_EQ(s.state.slew().value(), reset_on_note == 1.0f ? static_cast<double>(0.3f) : -0.5) << reset_on_note;
    EXPECT_EQ(s.state.slew().compensation(), 0.0);
  }
}

TEST(SlewNode, AResetReturnsToTheBuiltStateAndATwinCopyTakesEverything) {
  const ProgramNode node = node_of(K::Slew{SlewMode::Linear});
  NodeStorage used = storage_of(node);
  NodeStorage fresh = storage_of(node);
  NodeStorage twin = storage_of(node);
  // A third has no exact binary form, so these steps tend to leave a rounding carry for the copy
  // to take over.
  for (int i = 0; i < 10; ++i) tick32(used, in(1.0f, 0.0f, 0.0f, 0.0f, 1.0f / 3.0f), kSlewTaps);
  copy_node(twin, used);
  EXPECT_EQ(twin.state.slew().value(), used.state.slew().value());
  EXPECT_EQ(twin.state.slew().compensation(), used.state.slew().compensation());
  // The next tick has to match as well, which also covers state that the two getters do not show.
  EXPECT_EQ(tick32(twin, in(1.0f), kSlewTaps), tick32(used, in(1.0f), kSlewTaps));
  reset_node(used);
  EXPECT_EQ(used.state.slew().value(), fresh.state.slew().value());
  EXPECT_EQ(used.state.slew().compensation(), 0.0);
  EXPECT_EQ(used.state.slew().settings(), fresh.state.slew().settings());
  // The reset input is high on the first tick after the reset, so both slews must see the same
  // rising edge.
  EXPECT_EQ(tick32(used, in(1.0f, 1.0f), kSlewTaps), tick32(fresh, in(1.0f, 1.0f), kSlewTaps));
}

}  // namespace
}  // namespace tambrelo
