/*
 * Checks that the sine and cosine enclosures of a phase interval, given in turns, contain the true
 * values and stay narrow for single points. Fixed cases pin quarter points, wide intervals,
 * rejected input and quarter rotations to exact results. A seeded sweep then compares random
 * intervals with MPFR through TurnOracle, at both ends, at points between them and at the quarter
 * points where extrema lie. Containment alone would accept [-1, 1] everywhere, so separate width
 * limits guard against answers that are correct but useless.
 */
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"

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

// The two bounds are neighbouring doubles with π between them, the tightest pair binary64 allows.
// Being a static_assert, it also requires pi_enclosure() to stay usable in constant expressions.
static_assert(pi_enclosure().lower == 0x1.921fb54442d18p1 && pi_enclosure().upper == 0x1.921fb54442d19p1);

TEST(TurnTrigonometryTest, PiAndTwoPiEncloseTheirValues) {
  MpReal pi(256);
  mpfr_const_pi(pi.get(), MPFR_RNDN);
  EXPECT_TRUE(holds(pi_enclosure(), pi.get()));
  // Doubling the bounds of π is exact and gives 6.283185307179586 and 6.283185307179587; the
  // expected pair lies one double further out on each side.
  EXPECT_TRUE(same_bits(two_pi_enclosure(), {6.283185307179585, 6.283185307179588}));
  mpfr_mul_2ui(pi.get(), pi.get(), 1, MPFR_RNDN);
  EXPECT_TRUE(holds(two_pi_enclosure(), pi.get()));
}

TEST(TurnTrigonometryTest, QuarterPointsAndWideIntervalsBitForBit) {
  struct Case {
    double lo;
    double hi;
    Enclosure sin;
    Enclosure cos;
  };
  // Each row lists sine before cosine. The spacing of doubles at 2^40 is 2^-12, so 0x1p40 + 0.75
  // still holds its fraction exactly and must land on the quarter point. Over [0, 0.2] the true
  // cosine runs from 0.309 to 1, yet the pinned lower end is about -0.257: a wide interval gets a
  // valid but loose enclosure, and its exact bits are part of the expectation.
  const Case cases[] = {
      {0.0, 0.0, {0, 0}, {1, 1}},
      {0.25, 0.25, {1, 1}, {0, 0}},
      {-0.25, -0.25, {-1, -1}, {0, 0}},
      {1.5, 1.5, {0, 0}, {-1, -1}},
      {-0.75, -0.75, {1, 1}, {0, 0}},
      {0x1p40 + 0.75, 0x1p40 + 0.75, {-1, -1}, {0, 0}},
      // The stepped width 0.25000000000000006 reaches the quarter-turn limit.
      {0.0, 0.25, {-1, 1}, {-1, 1}},
      {0.0, 0.2, {-1, 1}, {-0x1.06cbdda73c391p-2, 1}},
      {0.3, 1e300, {-1, 1}, {-1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.lo << ", " << c.hi << "]");
    const std::optional<SinCos> got = turn_sin_cos(c.lo, c.hi);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(same_bits(got->sin, c.sin));
    EXPECT_TRUE(same_bits(got->cos, c.cos));
  }
}

TEST(TurnTrigonometryTest, NonFiniteOrInvertedGivesNothing) {
  // Covers ends in the wrong order, then infinities and NaN in either place. Size is no reason to
  // refuse: the finite end 1e300 is accepted above and gives the full range.
  const double bad[][2] = {{0.5, 0.25}, {0.1, 0.0999}, {inf, inf}, {-inf, 0}, {0, inf}, {nan, 0}, {0, nan}, {nan, nan}};
  for (const auto& b : bad) {
    EXPECT_FALSE(turn_sin_cos(b[0], b[1]).has_value()) << b[0] << ", " << b[1];
  }
}

TEST(TurnTrigonometryTest, TenthOfATurnIsNarrowAndOddInSine) {
  const std::optional<SinCos> plus = turn_sin_cos(0.1, 0.1);
  const std::optional<SinCos> minus = turn_sin_cos(-0.1, -0.1);
  ASSERT_TRUE(plus && minus);
  EXPECT_LE(plus->sin.lower, 0.5877852522924731);
  EXPECT_GE(plus->sin.upper, 0.5877852522924731);
  EXPECT_LE(plus->cos.lower, 0.8090169943749475);
  EXPECT_GE(plus->cos.upper, 0.8090169943749475);
  EXPECT_LT(plus->sin.upper - plus->sin.lower, 1e-14);
  EXPECT_LT(plus->cos.upper - plus->cos.lower, 1e-14);
  // Negating an interval swaps its ends, so the upper sine bound of +0.1 becomes the lower bound
  // of -0.1. Exact equality means that both signs must round symmetrically.
  EXPECT_TRUE(same_bits(minus->sin, {-plus->sin.upper, -plus->sin.lower}));
  EXPECT_TRUE(same_bits(minus->cos, plus->cos));
}

TEST(TurnTrigonometryTest, QuarterRotationsTakeTheQuadrantModuloFour) {
  const SinCos v{{0.25, 0.5}, {0.75, 1.0}};
  struct Case {
    std::int64_t q;
    SinCos want;
  };
  // One quarter turn makes the old cosine the new sine and the negated old sine the new cosine, so
  // {0.25, 0.5} becomes {-0.5, -0.25}. Negative counts matter because C++ leaves -1 % 4 at -1,
  // while the expected result is that of q = 3.
  const Case cases[] = {{0, v},
                        {1, {v.cos, {-0.5, -0.25}}},
                        {2, {{-0.5, -0.25}, {-1.0, -0.75}}},
                        {3, {{-1.0, -0.75}, v.sin}},
                        {-1, {{-1.0, -0.75}, v.sin}},
                        {-4, v},
                        {6, {{-0.5, -0.25}, {-1.0, -0.75}}}};
  for (const Case& c : cases) {
    const SinCos got = rotate_quarter_turns(v, c.q);
    EXPECT_TRUE(same_bits(got.sin, c.want.sin)) << c.q;
    EXPECT_TRUE(same_bits(got.cos, c.want.cos)) << c.q;
  }
}

TEST(TurnTrigonometryDeathTest, SeriesOfANonFiniteAngleStops) {
  // The last one's first term steps past the largest finite value.
  const double largest = std::numeric_limits<double>::max();
  // The last angle is finite, so a check of the argument alone would let it through; the computed
  // terms have to be checked too.
  for (const Enclosure theta : {Enclosure{-inf, 0.0}, Enclosure{nan, 0.5}, Enclosure{largest, largest}}) {
    EXPECT_DEATH(sin_cos_series(theta), "turn series term is not finite") << theta.lower;
  }
}

// sin 2πt and cos 2πt at 128 bits.
class TurnOracle {
 public:
  // Loads t exactly, since 64 bits hold any double, then leaves the comparison to holds_turn().
  // Both variables are overwritten on every call, so one oracle serves the whole sweep without
  // allocating again.
  bool holds_at(const SinCos& e, double t) {
    mpfr_set_d(t_.get(), t, MPFR_RNDN);
    return holds_turn(e, t_.get());
  }
  // At the quarter point k/4, k exact in binary64.
  bool holds_at_quarter(const SinCos& e, double k) {
    mpfr_set_d(t_.get(), k, MPFR_RNDN);
    mpfr_div_2ui(t_.get(), t_.get(), 2, MPFR_RNDN);
    return holds_turn(e, t_.get());
  }

 private:
  bool holds_turn(const SinCos& e, mpfr_srcptr t) {
    // The unit argument 1 makes MPFR take t in turns, so no rounded 2π enters the reference. v_
    // holds the sine first and the cosine afterwards, so the sine must be judged before the second
    // call.
    mpfr_sinu(v_.get(), t, 1, MPFR_RNDN);
    if (!holds(e.sin, v_.get())) {
      return false;
    }
    mpfr_cosu(v_.get(), t, 1, MPFR_RNDN);
    return holds(e.cos, v_.get());
  }
  MpReal t_{64};
  MpReal v_{96};
};

TEST(TurnTrigonometryTest, EnclosesMpfrOverSeededPhaseIntervals) {
  std::mt19937_64 rng(0x7e1a);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  TurnOracle oracle;
  int failures = 0;
  // Ten failures end the sweep early, which keeps the log readable when something breaks broadly.
  for (int i = 0; i < 100000 && failures < 10; ++i) {
    // Start: small, huge (|lo| up to 2^40) or beside a quarter point.
    double lo = 0;
    switch (rng() % 3) {
      case 0: lo = 8.0 * unit(rng) - 4.0; break;
      case 1: lo = std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 40)); break;
      default: {
        // The cast to a signed type comes before the subtraction, because an unsigned 5 - 32 would
        // wrap to a huge number. The quarter points run from -8 to 7.75.
        const double quarter = static_cast<double>(static_cast<std::int64_t>(rng() % 64) - 32) * 0.25;
        const double offset = std::ldexp(unit(rng), -static_cast<int>(rng() % 53));
        lo = (rng() & 1) != 0 ? quarter + offset : quarter - offset;
      }
    }
    if ((rng() & 1) != 0) {
      lo = -lo;
    }
    // Width: a point, or 2^-50 to 0.3; some ends placed beside a quarter point.
    double hi = lo;
    const auto shape = rng() % 8;
    if (shape >= 2) {
      hi = lo + 0.3 * std::exp2(-unit(rng) * 48.3);
    }
    if (shape == 7) {
      // Takes the first quarter point at or above lo and moves one double to either side of it: lo
      // = 0.1 ends just below or just above 0.25. If that neighbour is not above lo, the earlier
      // end is kept so the interval never inverts.
      const double quarter = std::ceil(4.0 * lo) * 0.25;
      const double beside = std::nextafter(quarter, (rng() & 1) != 0 ? inf : -inf);
      hi = beside > lo ? beside : hi;
    }
    const std::optional<SinCos> got = turn_sin_cos(lo, hi);
    ASSERT_TRUE(got.has_value()) << std::hexfloat << lo << ", " << hi;
    bool ok = oracle.holds_at(*got, lo) && oracle.holds_at(*got, hi);
    for (int k = 0; k < 3 && ok; ++k) {
      const double t = lo + unit(rng) * (hi - lo);
      // Rounding can push t just outside the interval, where the enclosure promises nothing, so
      // such a point counts as passed.
      ok = t < lo || t > hi || oracle.holds_at(*got, t);
    }
    // Every interior extremum sits on a quarter point.
    for (double k = std::ceil(4.0 * lo); ok && k * 0.25 <= hi && k <= 4.0 * lo + 2.0; k += 1.0) {
      ok = oracle.holds_at_quarter(*got, k);
    }
    // Tests the values rather than the shape, because a tiny width added to a large lo rounds away
    // and also leaves a single point.
    if (hi == lo) {
      ok = ok && got->sin.upper - got->sin.lower < 1e-14 && got->cos.upper - got->cos.lower < 1e-14;
    }
    if (!ok) {
      ++failures;
      ADD_FAILURE() << std::hexfloat << "[" << lo << ", " << hi << "] sin [" << got->sin.lower << ", " << got->sin.upper
                    << "] cos [" << got->cos.lower << ", " << got->cos.upper << "]";
    }
  }
}

}  // namespace
}  // namespace tambrelo::dsp
