/*
 * Checks two one-pole smoothers, Smoother in double and GainSmoother in float: their coefficients,
 * the agreement of next() with the closed form skip(), and the results of hold() and
 * add_under_gain(). The usual pattern copies a smoother, steps one copy frame by frame as the
 * reference, sends the other through the shortcut and compares where they end. Skips are compared
 * with stepping inside a tolerance, because repeated steps round differently; holds and mixes are
 * compared bit for bit. The hold tests build their starting states with moved() and share
 * expect_hold_as_steps() across both types.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/effects/smoother.hpp"

namespace tambrelo {
namespace {

TEST(Smoother, CoefficientFromTimeAndRate) {
  EXPECT_EQ(Smoother(0.0, 15.0, 48000.0).coefficient(), -std::expm1(-1.0 / 720.0));  // 1 - e^(-1/720), to the last bit
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // A zero, negative or non-finite time, or a non-finite rate, gives coefficient 1: the next step
  // lands on the target.
  struct Case {
    double time_ms, rate;
  } jumps[] = {{0.0, 48000.0}, {15.0, nan}, {nan, 48000.0}, {inf, 48000.0}, {15.0, inf}, {-3.0, 48000.0}};
  for (const Case& c : jumps) {
    EXPECT_EQ(Smoother(0.0, c.time_ms, c.rate).coefficient(), 1.0) << c.time_ms << " " << c.rate;
  }
  // A rate below 1 counts as 1.
  EXPECT_DOUBLE_EQ(Smoother(0.0, 1000.0, 0.25).coefficient(), -std::expm1(-1.0));
  // A NaN start value reads back as 0, so it cannot enter the recursion.
  EXPECT_EQ(Smoother(nan, 15.0, 48000.0).current(), 0.0);
}

TEST(Smoother, SkipEqualsSingleSteps) {
  const std::uint64_t counts[] = {0, 1, 2, 17, 255, 720, 4096, 100000};
  for (std::uint64_t n : counts) {
    Smoother stepped(0.25, 15.0, 48000.0);
    // Copied before either target is set, so both start from the same state and then move
    // independently.
    Smoother skipped = stepped;
    stepped.set_target(-0.75);
    skipped.set_target(-0.75);
    for (std::uint64_t i = 0; i < n; ++i) stepped.next();
    skipped.skip(n);
    EXPECT_NEAR(skipped.current(), stepped.current(), 1e-12) << n;
  }
  Smoother far(0.0, 15.0, 48000.0);
  far.set_target(1.0);
  EXPECT_DOUBLE_EQ(far.skip(std::numeric_limits<std::uint64_t>::max()), 1.0);
  // A time of 0 means coefficient 1, so one step is enough to reach 0.5 exactly.
  Smoother jump(0.0, 0.0, 48000.0);
  jump.set_target(0.5);
  EXPECT_EQ(jump.next(), 0.5);
}

// From -max to max the difference is 2 * max, which overflows to infinity. A plain current + c *
// difference would become infinite on the first step; the value must stay finite and still rise.
TEST(Smoother, NonFiniteDifferenceStillMovesTowardTheTarget) {
  Smoother s(-std::numeric_limits<double>::max(), 15.0, 48000.0);
  s.set_target(std::numeric_limits<double>::max());
  double v = s.next();
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_GT(v, -std::numeric_limits<double>::max());
  Smoother t = Smoother(-std::numeric_limits<double>::max(), 15.0, 48000.0);
  t.set_target(std::numeric_limits<double>::max());
  EXPECT_TRUE(std::isfinite(t.skip(100)));
}

// The closed form must match stepping on both update paths: a finite
// difference, and one so large that target - current overflows.
TEST(Smoother, SkipMatchesSteppingOnBothPaths) {
  // With 720 frames per time constant, the distance 2 * max * e^(-n/720) drops below max after
  // about 720 * ln 2 = 499 frames. So 100 frames stay on the overflowing path and 3000 change path
  // midway. The slow row runs 480000 frames, one whole time constant, to let any error in a tiny
  // coefficient build up.
  const double max = std::numeric_limits<double>::max();
  struct Case {
    double from, to, time_ms, rate;
    std::uint64_t frames;
    double tolerance;  // relative to half the distance (the whole may overflow)
  } cases[] = {
      {0.25, -0.75, 15.0, 48000.0, 20000, 1e-12},
      {0.0, 1.0, 10000.0, 48000.0, 480000, 1e-10},  // slow: c is about 2e-6
      {-max, max, 15.0, 48000.0, 1, 1e-12},
      {-max, max, 15.0, 48000.0, 100, 1e-12},   // still on the overflowing path
      {-max, max, 15.0, 48000.0, 3000, 1e-12},  // crosses onto the finite path
  };
  for (const Case& c : cases) {
    Smoother stepped(c.from, c.time_ms, c.rate);
    stepped.set_target(c.to);
    Smoother skipped = stepped;
    for (std::uint64_t i = 0; i < c.frames; ++i) stepped.next();
    skipped.skip(c.frames);
    // Each end is halved before subtracting: max/2 - (-max/2) is max, still finite. Subtracting
    // first would give infinity, and a bound of infinity would accept any finite error.
    const double half_distance = std::abs(c.to / 2.0 - c.from / 2.0);
    ASSERT_TRUE(std::isfinite(skipped.current())) << c.frames;
    EXPECT_LE(std::abs(skipped.current() - stepped.current()), half_distance * c.tolerance)
        << c.from << " -> " << c.to << " over " << c.frames;
  }
}

// Counts near and beyond the 32-bit boundaries land on the target exactly; a
// count truncated to 32 bits would leave the value unchanged or overshoot.
TEST(Smoother, HugeSkipsLandOnTheTarget) {
  // Cut to 32 bits, 4294967296 becomes 0 and 4294967297 becomes 1; 2147483648 does not fit a
  // signed 32-bit integer. 2^53 + 1 is the first whole number a double cannot hold.
  const std::uint64_t counts[] = {2147483647u, 2147483648u,      4294967296u,
                                  4294967297u, (1ull << 53) + 1, std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t n : counts) {
    Smoother s(0.25, 15.0, 48000.0);
    s.set_target(-0.75);
    // Exact equality is fair here: even the smallest count is almost three million time constants,
    // and e to minus that is zero in double.
    EXPECT_EQ(s.skip(n), -0.75) << n;
    GainSmoother g(1.0f, 48000.0f);
    g.set_target(0.25f);
    EXPECT_EQ(g.skip(n), 0.25f) << n;
  }
}

TEST(GainSmoother, CoefficientForTheRate) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  // 15 ms at 44100 is 661.5 frames, so the frame count is not rounded to a whole number. In the
  // rows where the rate counts as 1, e^(-66.7) is too small to change 1.0f, so they also come out
  // as 1.
  struct Case {
    float rate, coefficient;
  } cases[] = {
      {48000.0f, 1.0f - std::exp(-1.0f / 720.0f)},
      {44100.0f, 1.0f - std::exp(-1.0f / (44100.0f * 0.015f))},
      {0.5f, 1.0f - std::exp(-1.0f / 0.015f)},  // rates below 1 count as 1
      {-48000.0f, 1.0f - std::exp(-1.0f / 0.015f)},
      {nan, 1.0f},
      {inf, 1.0f},  // would otherwise be 0: a gain that never moves
  };
  for (const Case& c : cases) EXPECT_EQ(GainSmoother::coefficient_15ms(c.rate), c.coefficient) << c.rate;
  GainSmoother g(0.0f, inf);
  g.set_target(0.5f);
  EXPECT_EQ(g.next(), 0.5f);
}

TEST(GainSmoother, FifteenMillisecondLawAndClosedFormSkip) {
  GainSmoother g(0.0f, 48000.0f);
  EXPECT_FLOAT_EQ(g.coefficient(), 1.0f - std::exp(-1.0f / 720.0f));
  g.set_target(1.0f);
  // 720 frames are one time constant, so the gain has covered 1 - 1/e = 0.632 of the way from 0 to
  // 1.
  EXPECT_NEAR(g.skip(720), 0.632f, 0.001f);

  const std::uint64_t counts[] = {0, 1, 64, 720, 5000};
  // The tolerance leaves room for float rounding in up to 5000 single steps, which the closed form
  // does not repeat.
  for (std::uint64_t n : counts) {
    GainSmoother stepped(0.8f, 44100.0f);
    GainSmoother skipped = stepped;
    stepped.set_target(0.1f);
    skipped.set_target(0.1f);
    for (std::uint64_t i = 0; i < n; ++i) stepped.next();
    skipped.skip(n);
    EXPECT_NEAR(skipped.current(), stepped.current(), 2e-5f) << n;
  }
  GainSmoother huge(1.0f, 48000.0f);
  huge.set_target(0.0f);
  EXPECT_EQ(huge.skip(std::numeric_limits<std::uint64_t>::max()), 0.0f);
  EXPECT_EQ(GainSmoother::coefficient_15ms(0.0f), 1.0f - std::exp(-1.0f / 0.015f));
}

// hold() must give what every next() would give, bit for bit, and leave the
// smoother where they would; a gain at rest (settled, stuck a few ulps short
// of its target as a one-pole ends up, a jump, a zero reached from -0) must
// hold, a moving one must not. add_under_gain must equal the frame-by-frame
// mix either way.
template <class S>
void expect_hold_as_steps(const S& start, std::optional<bool> holds, const std::string& what) {
  using T = decltype(S().current());
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  S held = start;
  S stepped = start;
  const std::optional<T> value = held.hold();
  // An empty expectation accepts either answer from hold(); the checks below still require that
  // answer to match the steps.
  if (holds) {
    EXPECT_EQ(value.has_value(), *holds) << what;
  }
  // Comparing bits tells -0 from 0 and lets a NaN match itself, which == would not. If hold()
  // declines, it must leave the state untouched, so the caller can go on stepping from there.
  if (value) {
    for (int i = 0; i < 300; ++i) ASSERT_EQ(std::bit_cast<Bits>(stepped.next()), std::bit_cast<Bits>(*value)) << what;
    EXPECT_EQ(std::bit_cast<Bits>(held.current()), std::bit_cast<Bits>(stepped.current())) << what;
  } else {
    EXPECT_EQ(std::bit_cast<Bits>(held.current()), std::bit_cast<Bits>(start.current())) << what;
  }

  std::vector<float> from_left(256), from_right(256);
  for (std::size_t i = 0; i < from_left.size(); ++i) {
    from_left[i] = i % 7 == 0 ? -0.0f : std::sin(0.1f * static_cast<float>(i));
    from_right[i] = -0.5f * from_left[i] + 1e-30f;
  }
  // Signed zeros expose a mix that is skipped at zero gain: -0 plus a positive sample times 0 is
  // +0, so leaving the destination alone would keep the wrong sign bit.
  std::vector<float> into_left(256, 0.25f), into_right(256, -0.0f);
  std::vector<float> want_left = into_left, want_right = into_right;
  S mixed = start;
  S reference = start;
  add_under_gain(mixed, std::span<const float>(from_left), std::span<const float>(from_right),
                 std::span<float>(into_left), std::span<float>(into_right));
  for (std::size_t i = 0; i < want_left.size(); ++i) {
    // The gain is narrowed to float before it multiplies. For a Smoother, multiplying in double
    // and narrowing afterwards could round differently and fail the bit comparison.
    const float g = static_cast<float>(reference.next());
    want_left[i] += from_left[i] * g;
    want_right[i] += from_right[i] * g;
  }
  for (std::size_t i = 0; i < want_left.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(into_left[i]), std::bit_cast<std::uint32_t>(want_left[i])) << what << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(into_right[i]), std::bit_cast<std::uint32_t>(want_right[i])) << what << i;
  }
  // The mix must also advance the smoother by the 256 frames it covered, so that the next block
  // continues from the right gain.
  EXPECT_EQ(std::bit_cast<Bits>(mixed.current()), std::bit_cast<Bits>(reference.current())) << what;
}

// Works on its own copy and returns it. With 0 frames the target is set but no step is taken,
// which is how the jump, -0 and non-finite cases are made.
template <class S, class T>
S moved(S s, T target, int frames) {
  s.set_target(target);
  for (int i = 0; i < frames; ++i) s.next();
  return s;
}

TEST(Smoother, HoldGivesWhatEveryStepWouldGive) {
  const double nan = std::nan("");
  // 200000 frames are about 278 time constants, so whatever distance is left is due to rounding,
  // while after 10 frames the value still changes at each step. The jump has coefficient 1: its
  // first step gives 0.7 and later ones repeat it, so it holds although current() has not moved
  // yet.
  struct Case {
    const char* what;
    Smoother smoother;
    std::optional<bool> holds;
  } cases[] = {
      {"settled", Smoother(0.9, 15.0, 48000.0), true},
      {"stuck short of its target", moved(Smoother(1.0, 15.0, 48000.0), 0.9, 200000), true},
      {"moving", moved(Smoother(1.0, 15.0, 48000.0), 0.9, 10), false},
      {"a jump to a new target", moved(Smoother(0.2, 0.0, 48000.0), 0.7, 0), true},
      {"zero from -0", moved(Smoother(-0.0, 15.0, 48000.0), 0.0, 0), true},
      {"muted", Smoother(0.0, 15.0, 48000.0), true},
      {"a non-finite target", moved(Smoother(0.5, 15.0, 48000.0), nan, 0), std::nullopt},
  };
  for (const Case& c : cases) expect_hold_as_steps(c.smoother, c.holds, c.what);
}

// The same states in float, where a step becomes too small to change the value while still further
// from the target than in double.
TEST(GainSmoother, HoldGivesWhatEveryStepWouldGive) {
  struct Case {
    const char* what;
    GainSmoother smoother;
    std::optional<bool> holds;
  } cases[] = {
      {"settled", GainSmoother(0.9f, 48000.0f), true},
      {"stuck short of its target", moved(GainSmoother(1.0f, 48000.0f), 0.9f, 200000), true},
      {"moving", moved(GainSmoother(1.0f, 48000.0f), 0.9f, 10), false},
      {"zero from -0", moved(GainSmoother(-0.0f, 48000.0f), 0.0f, 0), true},
      {"a non-finite target", moved(GainSmoother(0.5f, 48000.0f), std::nanf(""), 0), std::nullopt},
  };
  for (const Case& c : cases) expect_hold_as_steps(c.smoother, c.holds, c.what);
}

}  // namespace
}  // namespace tambrelo
