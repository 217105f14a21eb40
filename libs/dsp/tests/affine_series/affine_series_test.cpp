/*
 * Checks the enclosures of the eight moments ∫ B_j(τ) e^(irτ) dτ against a high-precision MPFR
 * evaluation and a few literal values. MomentOracle sums each moment's power series, and
 * holds_moments asks whether all eight enclosures contain the result at one rate. The tests apply
 * it at single rates and at the ends and inside of narrow rate intervals. The others pin down the
 * exact answer at rate zero and the cases that must give no moments.
 */
#include "tambrelo/dsp/affine_series/affine_series.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/enclosure_expect.hpp"
#include "support/mpfr_real.hpp"

namespace tambrelo::dsp {
namespace {

using test::holds;
using test::MpReal;
using test::same_bits;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ∫ B_j(τ) e^(irτ) dτ at 256 bits, term by term from the Beta integrals
// ∫ B_j(τ) τ^n dτ = C(7, j)·(7 - j)!·(j + n)! / (n + 8)!.
class MomentOracle {
 public:
  explicit MomentOracle(double r) { mpfr_set_d(r_.get(), r, MPFR_RNDN); }
  // Re M_j and Im M_j.
  void moment(int j, MpReal& re, MpReal& im) {
    // Only r_ carries over between calls; the sums and both scratch numbers are set afresh, so one
    // oracle serves every j.
    mpfr_set_zero(re.get(), 1);
    mpfr_set_zero(im.get(), 1);
    constexpr unsigned binomial[8] = {1, 7, 21, 35, 35, 21, 7, 1};
    // n = 0: C(7,j)·(7-j)!·j!/8!; the factorials then grow by one factor each.
    mpfr_fac_ui(c_.get(), 7 - static_cast<unsigned>(j), MPFR_RNDN);
    mpfr_mul_ui(c_.get(), c_.get(), binomial[j], MPFR_RNDN);
    mpfr_fac_ui(f_.get(), static_cast<unsigned>(j), MPFR_RNDN);
    mpfr_mul(c_.get(), c_.get(), f_.get(), MPFR_RNDN);
    mpfr_fac_ui(f_.get(), 8, MPFR_RNDN);
    // C(7,j)·(7-j)!·j! is 7! whatever j is, so each moment starts from 7!/8! = 1/8, the value at
    // rate zero.
    mpfr_div(c_.get(), c_.get(), f_.get(), MPFR_RNDN);
    // A term is at most |r|^n / (8·n!). The rates checked here stay near 8 or below in magnitude,
    // so the first one left out is under 1e-115, far below what 256 bits resolve.
    for (unsigned n = 0; n < 140; ++n) {
      if (n > 0) {
        // (j+n)!/(j+n-1)!, r, and 1/(n·(n+8)) for n! and (n+8)!.
        mpfr_mul_ui(c_.get(), c_.get(), static_cast<unsigned>(j) + n, MPFR_RNDN);
        mpfr_mul(c_.get(), c_.get(), r_.get(), MPFR_RNDN);
        // For j = 0 and n = 1 the coefficient becomes 1/8 · 1 · r / 9 = r/72, which is r·∫(1 -
        // τ)^7 τ dτ.
        mpfr_div_ui(c_.get(), c_.get(), n * (n + 8), MPFR_RNDN);
      }
      // i^n: 1, i, -1, -i.
      MpReal& part = n % 2 == 0 ? re : im;
      if (n % 4 < 2) {
        mpfr_add(part.get(), part.get(), c_.get(), MPFR_RNDN);
      } else {
        mpfr_sub(part.get(), part.get(), c_.get(), MPFR_RNDN);
      }
    }
  }

 private:
  MpReal r_{256};
  // Twice the precision of the sums, so that rounding in the long chain of products and quotients
  // stays below the rounding of the result.
  MpReal c_{512};
  MpReal f_{512};
};

::testing::AssertionResult holds_moments(const AffineMoments& m, double r) {
  MomentOracle oracle(r);
  MpReal re(256);
  MpReal im(256);
  for (int j = 0; j < 8; ++j) {
    oracle.moment(j, re, im);
    if (!holds(m[static_cast<std::size_t>(j)].re, re.get()) || !holds(m[static_cast<std::size_t>(j)].im, im.get())) {
      return ::testing::AssertionFailure() << "moment " << j << " at r = " << r << " is outside";
    }
  }
  return ::testing::AssertionSuccess();
}

double radius_of(const Enclosure& e) { return Enclosure::midpoint_radius(e).second; }

TEST(AffineCellSeriesTest, InvalidInputIsAbsentWithNoTerms) {
  // The last row has rate zero, whose moments are known exactly, and is still refused because its
  // tolerance is zero.
  const double bad[][3] = {{0.5, 0.5, 0.0},   {0.5, 0.5, -1e-12}, {0.5, 0.5, nan},    {0.5, 0.5, inf},
                           {nan, 0.5, 1e-12}, {0.5, inf, 1e-12},  {-inf, 0.5, 1e-12}, {0.0, 0.0, 0.0}};
  for (const auto& b : bad) {
    const AffineSeriesResult r = affine_cell_series(b[0], b[1], b[2]);
    EXPECT_FALSE(r.moments.has_value()) << b[0] << " " << b[1] << " " << b[2];
    EXPECT_EQ(r.terms, 0u);
  }
}

TEST(AffineCellSeriesTest, ZeroRateGivesExactEighths) {
  for (double zero : {0.0, -0.0}) {
    // Even a tolerance of 1e-300 is met, since 1/8 is exact in binary and no term has to be
    // summed.
    for (double tol : {1e-300, 1e-12, 1.0}) {
      const AffineSeriesResult r = affine_cell_series(zero, 0.0, tol);
      ASSERT_TRUE(r.moments.has_value());
      EXPECT_EQ(r.terms, 0u);
      for (const ComplexEnclosure& m : *r.moments) {
        EXPECT_TRUE(same_bits(m.re, {0.125, 0.125}));
        EXPECT_TRUE(same_bits(m.im, {0.0, 0.0}));
      }
    }
  }
}

TEST(AffineCellSeriesTest, TermCountsAndContainment) {
  // `terms` is compared for failing rows too: the result reports how far the series went even when
  // it holds no moments.
  struct Case {
    double a;
    double b;
    double tol;
    bool passes;
    std::uint32_t terms;
  };
  // The rows with 128 terms have rate intervals too wide for their tolerance, which no further
  // term can cure. Over [1, 2] the imaginary part of moment 0 alone moves from about 0.014 to
  // 0.027, so its radius cannot come down to 1e-3.
  const Case cases[] = {
      {0.5, 0.5, 1e-12, true, 11},
      {1.3, 1.3, 1e-12, true, 16},
      {3.0, 3.0, 1e-9, true, 19},
      {6.283185307179586, 6.283185307179586, 1e-12, true, 33},
      {-1.3, -1.3, 1e-12, true, 16},
      {1.0, 2.0, 1e-3, false, 128},
      {-2.0, 2.0, 1e-9, false, 128},
      // The third term overflows.
      {1e300, 1e300, 1.0, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.a << ", " << c.b << "] tol " << c.tol);
    const AffineSeriesResult r = affine_cell_series(c.a, c.b, c.tol);
    EXPECT_EQ(r.terms, c.terms);
    ASSERT_EQ(r.moments.has_value(), c.passes);
    if (!c.passes) {
      continue;
    }
    for (const ComplexEnclosure& m : *r.moments) {
      EXPECT_LE(radius_of(m.re), c.tol);
      EXPECT_LE(radius_of(m.im), c.tol);
    }
    // The rows that pass have a equal to b, so one rate covers the whole interval.
    EXPECT_TRUE(holds_moments(*r.moments, c.a));
  }
  const AffineSeriesResult r = affine_cell_series(1.3, 1.3, 1e-12);
  ASSERT_TRUE(r.moments.has_value());
  // Literal values do not pass through the oracle, so a mistake in its formula cannot hide a
  // matching one in the series.
  EXPECT_NEAR((*r.moments)[0].re.lower, 0.1226825522390165, 1e-15);
  EXPECT_NEAR((*r.moments)[0].im.lower, 0.0177811376865555, 1e-15);
  EXPECT_NEAR((*r.moments)[7].re.lower, 0.04995059978, 1e-11);
  EXPECT_NEAR((*r.moments)[7].im.lower, 0.11345534391, 1e-11);
}

TEST(AffineCellSeriesTest, NarrowRateEnclosuresHoldEveryRateInside) {
  std::mt19937_64 rng(0x5e21);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 16; ++i) {
    const double a = 16.0 * unit(rng) - 8.0;
    // The width is below 2^-40, about 9e-13, far under the tolerance of 1e-9, so each interval is
    // expected to give moments.
    const double b = a + std::ldexp(unit(rng), -40 - static_cast<int>(rng() % 10));
    const AffineSeriesResult r = affine_cell_series(a, b, 1e-9);
    ASSERT_TRUE(r.moments.has_value()) << a << ", " << b;
    EXPECT_TRUE(holds_moments(*r.moments, a));
    EXPECT_TRUE(holds_moments(*r.moments, b));
    EXPECT_TRUE(holds_moments(*r.moments, a + unit(rng) * (b - a)));
  }
}

TEST(AffineCellSeriesTest, TailTestFailsWithoutAContractingRatio) {
  AffineMoments terms{};
  terms.fill({{0.125, 0.125}, {0.0, 0.0}});
  // M / (n + 1) at or above 1 has no geometric tail.
  EXPECT_FALSE(affine_series_tail_test(terms, terms, 3.0, 2, 1.0).has_value());
  // The call before sits exactly on the limit, 3 / (2 + 1) = 1. NaN compares false with
  // everything, so it must be refused as well.
  EXPECT_FALSE(affine_series_tail_test(terms, terms, nan, 2, 1.0).has_value());
  // A ratio of 1/8 leaves each sum widened by 1/8 · (1/8) / (7/8), rounded outward.
  const std::optional<AffineMoments> widened = affine_series_tail_test(terms, terms, 0.125, 0, 1.0);
  ASSERT_TRUE(widened.has_value());
  EXPECT_LT((*widened)[3].re.lower, 0.125 - 1.0 / 56);
  EXPECT_GT((*widened)[3].re.lower, 0.125 - 1.0 / 56 - 1e-15);
  // The widening of 1/56 is just larger than 1/57, so the same sums now miss the tolerance.
  EXPECT_FALSE(affine_series_tail_test(terms, terms, 0.125, 0, 1.0 / 57).has_value());
}

}  // namespace
}  // namespace tambrelo::dsp
