/*
 * Checks how a node's controls glide to their targets. A set of bits marks the smoothers still in
 * motion; a step writes the value columns and clears the bit of a smoother that did not move. The
 * step is tested in a binary32, a binary64 and a scaled form, the last one down to subnormal
 * results against MPFR. Values are compared exactly, so a change in the order of the arithmetic
 * can fail these tests.
 */
#include "tambrelo/synth/modular/nodes/node_controls.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "../runtime/mpfr_value.hpp"
#include "tambrelo/synth/modular/runtime_services.hpp"

namespace tambrelo {
namespace {

// Controls of n Binary32 smoothers, words as the plan gives them.
NodeControls controls_of(std::size_t n, float coefficient = 1.0f) {
  NodeControls c;
  c.smoothers = std::vector<Smoother32>(n, Smoother32{0.0f, 0.0f, coefficient});
  c.values32.assign(n, 0.0f);
  // The first 64 bits sit in active, so only the words after it are allocated: 65 smoothers need
  // 128 / 64 - 1 = 1, and 129 need 192 / 64 - 1 = 2. mark_all_active comes last, as it fills words
  // that must already have their size.
  c.active_words = zeroed_u64_vec(n > 64 ? (n + 63) / 64 - 1 : 0);
  c.mark_all_active();
  return c;
}

TEST(NodeControls, ActivityBitsCoverExactlyTheSmoothers) {
  struct Case {
    std::size_t n;
    std::uint64_t active;
    std::vector<std::uint64_t> words;
    std::uint64_t summary;
  };
  // Summary bit k stands for active_words[k]; active has no bit of its own there. At 64 the first
  // word is full and there is still no extra one.
  const Case cases[] = {
      {0, 0, {}, 0},
      {3, 0b111, {}, 0},
      {64, ~std::uint64_t{0}, {}, 0},
      {65, ~std::uint64_t{0}, {1}, 1},
      {129, ~std::uint64_t{0}, {~std::uint64_t{0}, 1}, 0b11},
  };
  for (const Case& c : cases) {
    const NodeControls controls = controls_of(c.n);
    EXPECT_EQ(controls.values32.size(), c.n);
    EXPECT_EQ(controls.active, c.active) << c.n;
    EXPECT_EQ(controls.active_words, c.words) << c.n;
    EXPECT_EQ(controls.active_summary, c.summary) << c.n;
  }
}

TEST(NodeControls, JumpingSmootherReachesItsTargetThenClears) {
  NodeControls c = controls_of(70);
  auto& rows = std::get<std::vector<Smoother32>>(c.smoothers);
  rows[2].target = 0.25f;
  rows[66].target = -3.0f;
  c.advance_smoothers();  // every smoother steps once; the unmoved ones settle
  EXPECT_EQ(c.values32[2], 0.25f);
  EXPECT_EQ(c.values32[66], -3.0f);
  // A row that arrives in this step still counts as moved, so its bit outlives the arrival by one
  // step.
  EXPECT_EQ(c.active, std::uint64_t{1} << 2);
  EXPECT_EQ(c.active_words[0], std::uint64_t{1} << 2);
  EXPECT_EQ(c.active_summary, 1u);
  c.advance_smoothers();  // nothing moves any more
  EXPECT_EQ(c.active, 0u);
  EXPECT_EQ(c.active_words[0], 0u);
  EXPECT_EQ(c.active_summary, 0u);
  EXPECT_FALSE(c.any_active());
}

TEST(NodeControls, SlowSmootherStaysActiveWhileMoving) {
  NodeControls c = controls_of(1, 0.5f);
  std::get<std::vector<Smoother32>>(c.smoothers)[0].target = 1.0f;
  c.advance_smoothers();
  EXPECT_EQ(c.values32[0], 0.5f);
  c.advance_smoothers();
  EXPECT_EQ(c.values32[0], 0.75f);
  EXPECT_EQ(c.active, 1u);
}

TEST(NodeControls, Binary64StepTakesTheOverflowForm) {
  // The difference of 2e308 overflows to infinity, so current + c * (target - current) cannot be
  // used. Weighing the two ends apart gives 0.25e308 - 0.75e308 = -5e307.
  Smoother64 s{-1e308, 1e308, 0.25};
  ASSERT_FALSE(std::isfinite(s.target - s.current));
  EXPECT_EQ(step_smoother(s), 1e308 * 0.25 + (1.0 - 0.25) * -1e308);
  Smoother64 jump{-1e308, 1e308, 1.0};
  EXPECT_EQ(step_smoother(jump), 1e308);
  Smoother64 plain{1.0, 2.0, 0.25};
  EXPECT_EQ(step_smoother(plain), 1.25);
}

TEST(NodeControls, SnapWithNonFiniteTargetKeepsTheValueAndStaysActive) {
  NodeControls c = controls_of(2, 0.5f);
  auto& rows = std::get<std::vector<Smoother32>>(c.smoothers);
  rows[0] = {0.3f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  rows[1] = {0.3f, 0.9f, 0.5f};
  // Clearing the bits first shows that the snap itself raises them, for the row that snapped as
  // well as for the one whose NaN target was passed over.
  c.active = 0;
  c.snap_to_targets();
  EXPECT_EQ(c.values32[0], 0.3f);
  EXPECT_EQ(c.values32[1], 0.9f);
  EXPECT_EQ(c.active, 0b11u);
}

TEST(NodeControls, WideStepWritesBinary64ValuesAndRefreshesBinary32) {
  NodeControls c;
  c.smoothers = std::vector<Smoother64>{{0.0, 0.1, 1.0}};
  c.values32 = {0.0f};
  c.values64 = std::vector<double>{0.0};
  c.mark_all_active();
  c.advance_smoothers_wide();
  c.refresh_values32();
  EXPECT_EQ((*c.values64)[0], 0.1);
  EXPECT_EQ(c.values32[0], 0.1f);
}

TEST(ScaledSmoother, JumpAndSnapKeepTheExactScaledForm) {
  ScaledSmoother s{0.0, 0.0, 0x1p-1060, 1.0};
  // hi holds the current times 2^512: 2^-1060 is subnormal, while 2^-548 is normal and keeps full
  // precision.
  EXPECT_EQ(step_smoother(s), 0x1p-1060);
  EXPECT_EQ(s.hi, 0x1p-548);
  EXPECT_EQ(s.lo, 0.0);
  ScaledSmoother huge{0.0, 0.0, 1e300, 1.0};
  EXPECT_EQ(step_smoother(huge), 1e300);
  EXPECT_EQ(huge.hi, 0.0);  // beyond the binary32 range: the current stays
}

// In the subnormal range the value is the double-double current times 2^-512,
// rounded once, as MPFR rounds it.
TEST(ScaledSmoother, SubnormalValuesAreCorrectlyRounded) {
  std::mt19937_64 rng(72);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> coefficient(1e-4, 0.9);
  int subnormal = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    // hi is already scaled, so the true current is within 2^-1052 and the target within 2^-1030;
    // both lie under 2^-1022, the smallest normal.
    ScaledSmoother s{unit(rng) * 0x1p-540, 0.0, unit(rng) * 0x1p-1030, coefficient(rng)};
    for (int k = 0; k < 4; ++k) {
      const double value = step_smoother(s);
      if (std::abs(s.hi) > 0x1p-510) continue;
      ++subnormal;
      const double expected = test::rounded(test::exact_sum(s.hi, s.lo).scaled(-512), 0);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected)) << s.hi << " " << s.lo;
    }
  }
  // Skipped steps check nothing, so this keeps the loop from passing empty.
  EXPECT_GT(subnormal, 1000);
}

TEST(Smoothers, BuiltRowsStartAtTheirValues) {
  const ParameterDescriptor rows[] = {{"a", 0, 1, 0, 0.0f}, {"b", 0, 1, 0, 10.0f}};
  const ParameterValues values{std::vector<double>{0.5, std::numeric_limits<double>::infinity()}};
  const auto f32 = build_smoothers_f32(values, rows, 48000.0f);
  EXPECT_EQ(f32[0].coefficient, 1.0f);
  // A smoothing time of 10 ms is 480 samples at 48 kHz, hence exp(-1/480); a time of 0 gives
  // coefficient 1, a jump.
  EXPECT_EQ(f32[1].coefficient, 1.0f - std::exp(-1.0f / 480.0f));
  const auto wide = build_smoothers_wide(values, rows, 48000.0);
  EXPECT_EQ(wide[0].hi, 0.5 * 0x1p512);
  EXPECT_EQ(wide[1].target, 0.0);  // not finite: 0
  EXPECT_EQ(wide[1].coefficient, -std::expm1(-1.0 / 480.0));
}

}  // namespace
}  // namespace tambrelo
