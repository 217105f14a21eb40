// The binary64 Gauss-8 estimate: its helpers' values, where it declines, and
// containment of the exact moments given true bounds of the cell.
#include "tambrelo/dsp/periodic/affine_moments/gauss8_estimate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/cell_segments.hpp"
#include "support/enclosure_expect.hpp"
#include "support/enclosure_oracle.hpp"
#include "support/moment_oracle.hpp"

namespace tambrelo::dsp {
namespace {

using test::contains;
using test::same_bits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

CellPolynomial constant(double c0) { return {{c0, 0, 0, 0, 0, 0, 0, 0}}; }

// Σ|c_k| bounds |f| and Σ k·|c_k| bounds |f'| on [0, 1]; both rounded up.
Gauss8Bounds true_bounds(const CellPolynomial& cell) {
  double value = 0;
  double slope = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    value += std::abs(cell.coefficients[k]);
    slope += static_cast<double>(k) * std::abs(cell.coefficients[k]);
  }
  // Each rounded product or sum errs by at most a relative 2^-53. The factor adds 2^-48, which is
  // 32 such units, more than the eight or so steps behind either sum can lose. A cell of zeros
  // still gets bounds of exactly 0.
  return {value * (1 + 0x1p-48), slope * (1 + 0x1p-48)};
}

TEST(Gauss8EstimateTest, HelperValues) {
  // The allowance does not vanish at 0, so even point inputs carry some error budget. The
  // comparison is exact, so a change in the helper's rounding shows up here.
  EXPECT_EQ(gauss8_allowance(0), 5.551115123125785e-16);
  // The radius comes out one double above the exact half-width 1, so midpoint ± radius still
  // covers [1, 3] after rounding. A point such as [5, 5] keeps a radius of exactly 0 and is not
  // widened.
  const auto [m13, r13] = midpoint_radius_clamped(1, 3);
  EXPECT_EQ(m13, 2);
  EXPECT_EQ(r13, 1.0000000000000002);
  const auto [m55, r55] = midpoint_radius_clamped(5, 5);
  EXPECT_EQ(m55, 5);
  EXPECT_EQ(r55, 0);
  // The results follow the order of the arguments, so index 3 belongs to [0.25, 0.5], whose
  // midpoint is 0.375.
  const auto four = midpoint_radius4({1, 3}, {5, 5}, {0, 0}, {0.25, 0.5});
  EXPECT_EQ(four[0].first, 2);
  EXPECT_EQ(four[1].second, 0);
  EXPECT_EQ(four[2].first, 0);
  EXPECT_EQ(four[3].first, 0.375);
  // Only the floor terms when V, S and Δ vanish; with Δ = 1 the underflowing
  // products still step up: b2 = 34, e2 = 35 and E = 164 units of 2^-1074.
  EXPECT_EQ(gauss8_error_bound(0, 0, 0, 0, 0, 0), 0x1p-1074 * 128);
  EXPECT_EQ(gauss8_error_bound(0, 0, 0, 0, 0, 1), 0x1p-1074 * 164);
}

// An inverted enclosure ends the program, unlike the inputs in the Declines test below, which only
// yield an empty result.
TEST(Gauss8EstimateDeathTest, InvertedEnclosureAtTheMidpointClampStops) {
  EXPECT_DEATH(midpoint_radius_clamped(0.5, 0.25), "midpoint clamp of an inverted or NaN enclosure");
  EXPECT_DEATH(midpoint_radius_clamped(nan, 0.25), "midpoint clamp of an inverted or NaN enclosure");
  // Past validation: a P0 that is inside [0, 1] but inverted.
  EXPECT_DEATH(affine_gauss8_moments(constant(1), {1, 0}, {0.5, 0.25}, {0, 0}, {0, 0}, {1, 1}),
               "midpoint clamp of an inverted or NaN enclosure");
}

TEST(Gauss8EstimateTest, AllZeroCell) {
  // The zeros are exact. The error bound alone would leave at least 128 units of 2^-1074, so a
  // zero cell must bypass the budget.
  const auto zeros = affine_gauss8_moments(constant(0), {0, 0}, {0.1, 0.2}, {0.5, 0.5}, {0.25, 0.5}, {0.5, 0.75});
  ASSERT_TRUE(zeros);
  for (const Enclosure& e : *zeros) {
    EXPECT_TRUE(same_bits(e, {0.0, 0.0}));
  }
  // Coefficients of -0.0 compare equal to 0; here it matters only that such a cell is accepted.
  const CellPolynomial negative_zeros{{-0.0, 0, -0.0, 0, 0, 0, 0, -0.0}};
  EXPECT_TRUE(affine_gauss8_moments(negative_zeros, {0, 0}, {0, 0}, {1, 1}, {0.25, 0.25}, {0.25, 0.25}));
  // m_T0 = 0.6 > m_T1 = 0.55 declines before the zero test.
  EXPECT_FALSE(affine_gauss8_moments(constant(0), {0, 0}, {0, 0}, {1, 1}, {0.6, 0.6}, {0.4, 0.7}));
}

TEST(Gauss8EstimateTest, NoDurationGivesTheBudgetAlone) {
  const CellPolynomial cell{{0.5, -1, 2, 0, 0.25, 0, 0, 1}};
  const Gauss8Bounds bounds = true_bounds(cell);
  // T0 and T1 are the same point 0.25, so the integral itself is 0 and what remains is the error
  // budget around it.
  const auto m = affine_gauss8_moments(cell, bounds, {0.2, 0.2}, {0.7, 0.7}, {0.25, 0.25}, {0.25, 0.25});
  ASSERT_TRUE(m);
  // Point inputs: radii 0, Δ = 0.
  const double e = gauss8_error_bound(bounds.value, bounds.slope, gauss8_allowance(0), gauss8_allowance(0),
                                      test::next_up(0x1p-53), 0);
  // Each moment gets the same symmetric interval, with both ends moved one double outward from ±e.
  for (const Enclosure& moment : *m) {
    EXPECT_TRUE(same_bits(moment, {test::next_down(-e), test::next_up(e)}));
  }
}

// Each case returns an empty result rather than a wide enclosure, so callers must test the result
// before they read it.
TEST(Gauss8EstimateTest, Declines) {
  struct Case {
    const char* what;
    CellPolynomial cell;
    Gauss8Bounds bounds;
    Enclosure p0, p1, t0, t1;
  };
  // Each coefficient is finite and passes a check for NaN or infinity, but near u = 1 the sum
  // heads for 8e308, beyond the largest double of about 1.8e308. The overflow therefore appears
  // only once the polynomial is evaluated.
  const CellPolynomial huge{{1e308, 1e308, 1e308, 1e308, 1e308, 1e308, 1e308, 1e308}};
  const Case cases[] = {
      {"P0 below 0", constant(1), {1, 0}, {-1e-300, 0.5}, {1, 1}, {0, 0}, {0.5, 0.5}},
      {"T1 above 1", constant(1), {1, 0}, {0, 0}, {1, 1}, {0, 0}, {0.5, 1.0000000000000002}},
      {"V NaN", constant(1), {nan, 0}, {0, 0}, {1, 1}, {0, 0}, {0.5, 0.5}},
      {"S infinite", constant(1), {1, std::numeric_limits<double>::infinity()}, {0, 0}, {1, 1}, {0, 0}, {0.5, 0.5}},
      {"NaN coefficient", {{1, nan, 0, 0, 0, 0, 0, 0}}, {1, 0}, {0, 0}, {1, 1}, {0, 0}, {0.5, 0.5}},
      {"T0 after T1", constant(1), {1, 0}, {0, 0}, {1, 1}, {0.6, 0.6}, {0.2, 0.5}},
      {"f overflows near u = 1", huge, {1, 1}, {1, 1}, {1, 1}, {0, 0}, {0.5, 0.5}},
      {"E overflows", constant(1), {1.7e308, 1.7e308}, {0, 1}, {1, 1}, {0, 0}, {0.5, 0.5}},
  };
  // The range checks have no tolerance: -1e-300 and the next double above 1 are both refused. In
  // the last case both bounds are finite, and it is the error computed from them that overflows.
  for (const Case& c : cases) {
    EXPECT_FALSE(affine_gauss8_moments(c.cell, c.bounds, c.p0, c.p1, c.t0, c.t1)) << c.what;
  }
}

TEST(Gauss8EstimateRigourTest, ContainsTheExactMomentsAndMeetsTheIntervalMethod) {
  const AffineMomentTable& table = lazy_affine_moment_table();
  // The fixed seed makes the same 300 cases come up on each run, so a failing case number can be
  // reproduced.
  test::SegmentSource source(0x5eed'0113);
  for (int n = 0; n < 300; ++n) {
    const CellPolynomial cell = source.cell();
    const test::Segment s = source.segment(n % 4 == 0);
    const auto estimate = affine_gauss8_moments(cell, true_bounds(cell), s.p0, s.p1, s.t0, s.t1);
    // The last argument is the AVX2 switch; false keeps this reference result independent of the
    // machine's CPU.
    const auto interval = affine_cell_moments(table, cell, s.p0, s.p1, s.t0, s.t1, false);
    ASSERT_TRUE(estimate && interval) << n;
    for (std::size_t k = 0; k < 8; ++k) {
      const Enclosure& e = (*estimate)[k];
      const Enclosure& i = (*interval)[k];
      // Both enclosures hold the same true moments, so they must overlap. Disjoint ones would
      // prove that at least one method is wrong, though not which; the exact comparison below
      // tests the estimate by itself.
      EXPECT_TRUE(e.lower <= i.upper && i.lower <= e.upper) << "case " << n << " moment " << k;
    }
    // The input enclosures stand for whole ranges of phases and times, so the moments have to be
    // contained for points picked within them, not just for one representative.
    for (const auto& point : source.sample_points(s, 3)) {
      const auto exact = test::exact_moments_at(cell, point);
      for (std::size_t k = 0; k < 8; ++k) {
        ASSERT_TRUE(contains((*estimate)[k], exact[k]))
            << "case " << n << " moment " << k << " [" << (*estimate)[k].lower << ", " << (*estimate)[k].upper
            << "] exact " << exact[k].approx();
      }
    }
  }
}

}  // namespace
}  // namespace tambrelo::dsp
