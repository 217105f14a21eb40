#include "tambrelo/synth/modular/curved_segment.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/mpfr_value.hpp"

namespace tambrelo {
namespace {

using test::Mpfr;
using test::rounded;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// 640 bits: far more than the distance of any curve value from a rounding
// midpoint that the double-double evaluation can resolve.
constexpr mpfr_prec_t kCurveBits = 640;

Mpfr wide(double x) { return Mpfr(x, kCurveBits); }

// start + (target - start) x expm1(c k / n) / expm1(c), or the straight line
// (start (n - k) + target k) / n, rounded to nearest.
double curve_value(double start, double target, double c, std::uint64_t k, std::uint64_t n) {
  const Mpfr kk = wide(static_cast<double>(k));
  const Mpfr nn = wide(static_cast<double>(n));
  if (c == 0.0) return rounded((wide(start) * (nn - kk) + wide(target) * kk) / nn, 0);
  const Mpfr progress = (wide(c) * kk / nn).expm1() / wide(c).expm1();
  return rounded(wide(start) + (wide(target) - wide(start)) * progress, 0);
}

TEST(WideCurvedSegment, EdgeCases) {
  // Count 0 is one step.
  WideCurvedSegment once(0.0, 1.0, 0, 0.0);
  EXPECT_EQ(once.count(), 1u);
  EXPECT_EQ(once.advance(), 1.0);
  // The straight line in four steps.
  WideCurvedSegment line(0.0, 1.0, 4, 0.0);
  for (const double want : {0.25, 0.5, 0.75, 1.0, 1.0}) EXPECT_EQ(line.advance(), want);
  // Start equal to target.
  WideCurvedSegment flat(0.3, 0.3, 10, 5.0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(flat.advance(), 0.3);
  // The form by curvature.
  EXPECT_TRUE(WideCurvedSegment(0, 1, 8, 0.00390625).series_form());
  EXPECT_TRUE(WideCurvedSegment(0, 1, 8, -0.00390625).series_form());
  EXPECT_FALSE(WideCurvedSegment(0, 1, 8, std::nextafter(0.00390625, 1.0)).series_form());
  EXPECT_FALSE(WideCurvedSegment(0, 1, 8, -8.0).series_form());
}

TEST(WideCurvedSegment, TheLastStepIsTheTargetForEveryCurvature) {
  for (const double c : {0.0, 1e-9, -1e-5, 0.00390625, -0.00390625, 0.004, 0.5, -1.0, 8.0, -8.0}) {
    for (const std::uint64_t n : {1ull, 2ull, 7ull, 4800ull}) {
      WideCurvedSegment s(-0.4, 0.7, n, c);
      double last = 0.0;
      for (std::uint64_t k = 0; k < n; ++k) last = s.advance();
      EXPECT_EQ(bits(last), bits(0.7)) << c << " " << n;
      EXPECT_EQ(s.advance(), 0.7) << "and after it";
    }
  }
}

TEST(WideCurvedSegment, SeriesFormValuesAreCorrectlyRounded) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> level(-1e6, 1e6), unit(-1.0, 1.0);
  std::uniform_int_distribution<std::uint64_t> count(2, 600);
  struct Segment {
    double start, target, curvature;
    std::uint64_t n;
  };
  std::vector<Segment> segments = {
      {0.0, 1.0, 0.00390625, 256},   {1.0, -1.0, -0.00390625, 300}, {1e-310, 3e-310, 0.002, 100},
      {-4e-320, 9e-321, -0.003, 64}, {5e-324, 0.0, 0.001, 33},      {0.3, 0.30000000000000004, 1e-3, 5},
  };
  for (int i = 0; i < 160; ++i) {
    const double c = i % 8 == 0 ? 0.0 : unit(rng) * 0.00390625;
    const double scale = i % 5 == 0 ? 1e-305 : 1.0;
    segments.push_back({level(rng) * scale, level(rng) * scale, c, count(rng)});
  }
  for (const Segment& g : segments) {
    WideCurvedSegment s(g.start, g.target, g.n, g.curvature);
    ASSERT_TRUE(s.series_form());
    for (std::uint64_t k = 1; k <= g.n; ++k) {
      const double got = s.advance();
      const double want = k == g.n ? g.target : curve_value(g.start, g.target, g.curvature, k, g.n);
      ASSERT_EQ(bits(got), bits(want)) << g.start << " -> " << g.target << " c " << g.curvature << " step " << k
                                       << " of " << g.n;
    }
  }
}

TEST(WideCurvedSegment, TiesLostInTheLineGoToTheCurvesSide) {
  // From 1 to 1 + 2^-52 in two steps the line's midpoint 1 + 2^-53 is a tie
  // between 1 and 1 + 2^-52; a curvature of 2^-70 moves the curve far less
  // than the line's double-double precision, so only the tie rule decides.
  struct Case {
    double start, target, curvature, want;
  } cases[] = {
      {1.0, 1.0 + 0x1p-52, 0x1p-70, 1.0},             // rising, curving below the line
      {1.0, 1.0 + 0x1p-52, -0x1p-70, 1.0 + 0x1p-52},  // rising, above it
      {1.0 + 0x1p-52, 1.0, 0x1p-70, 1.0 + 0x1p-52},   // falling, above it
      {1.0 + 0x1p-52, 1.0, -0x1p-70, 1.0},            // falling, below it
      {1.0, 1.0 + 0x1p-52, 0.0, 1.0},                 // the straight line: ties to even
  };
  for (const Case& c : cases) {
    WideCurvedSegment s(c.start, c.target, 2, c.curvature);
    const double got = s.advance();
    EXPECT_EQ(bits(got), bits(c.want)) << c.start << " -> " << c.target << " c " << c.curvature;
    EXPECT_EQ(bits(got), bits(curve_value(c.start, c.target, c.curvature, 1, 2)));
  }
}

TEST(WideCurvedSegment, RecurrenceFollowsItsExactRunWithinAnUlpOverAMillionSteps) {
  constexpr std::uint64_t kSteps = 1000000;
  for (const double c : {3.7, -5.0}) {
    const double start = -0.3, target = 0.8;
    WideCurvedSegment s(start, target, kSteps + 1, c);
    ASSERT_FALSE(s.series_form());
    // MPFR's run of the same recurrence with the same rounded e and r.
    const Mpfr factor = wide(1.0) + wide(s.growth());
    const Mpfr ratio = wide(s.ratio());
    const Mpfr rise = wide(target) - wide(start);
    Mpfr p = wide(0.0);
    double worst = 0.0;
    for (std::uint64_t k = 1; k <= kSteps; ++k) {
      p = p * factor + ratio;
      const double got = s.advance();
      if (k % 97 != 0 && k != kSteps) continue;
      const double want = rounded(wide(start) + rise * p, 0);
      const double ulps = std::abs(got - want) / (std::nextafter(std::abs(want), 2.0) - std::abs(want));
      worst = std::max(worst, ulps);
    }
    EXPECT_LE(worst, 1.0) << c;
    EXPECT_EQ(s.advance(), target) << "step n";
  }
}

}  // namespace
}  // namespace tambrelo
