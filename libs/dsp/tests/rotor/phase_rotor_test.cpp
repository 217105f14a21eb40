/*
 * Checks that a rotor, a (cos, sin) point with an error radius, still covers the true point of the
 * unit circle after it is built from a phase interval and advanced. Fixed cases pin exact radii,
 * the cap of 4 and the inputs that give no rotor or stop the process. The last test feeds every
 * product back in as the next harmonic and hands it to covers(), which measures the distance with
 * MPFR, so the verdict does not rest on the library's own trigonometry.
 */
#include "tambrelo/dsp/rotor/phase_rotor.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/enclosure_expect.hpp"
#include "support/mpfr_real.hpp"
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"

namespace tambrelo::dsp {
namespace {

using test::MpReal;
using test::same_bits;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double tiny = std::numeric_limits<double>::denorm_min();
// The pair brackets 2π ≈ 6.2831853071795865, the radians in one turn; a rate known only to this
// precision has to widen the radius.
constexpr double rate_lo = 6.283185307179585;
constexpr double rate_hi = 6.283185307179588;

// Measures the gap in units of the spacing of doubles at b, so b must be a nonzero normal value.
// For b = 0.309 the exponent is -2 and one unit is 2^-54.
double ulps_apart(double a, double b) { return std::fabs(a - b) / std::ldexp(1.0, std::ilogb(b) - 52); }

TEST(PhaseRotorTest, ExactEnclosuresGiveTheSmallestRadius) {
  const PhaseRotor r = PhaseRotor::from_enclosures({1, 1}, {0, 0});
  EXPECT_EQ(r.cos, 1.0);
  EXPECT_EQ(r.sin, 0.0);
  // Each zero difference is stepped to 2^-1074 and the sum stepped once more.
  EXPECT_EQ(r.radius, 3 * tiny);
  EXPECT_EQ(PhaseRotor::from_enclosures({-inf, inf}, {0, 0}).radius, 4.0);
}

TEST(PhaseRotorTest, CoveringRotorSitsAtTheMidpointWithTheRateSpread) {
  const std::optional<PhaseRotor> r = PhaseRotor::covering(rate_lo, rate_hi, 0.0, 0.01);
  ASSERT_TRUE(r.has_value());
  // The midpoint of [0, 0.01] is 0.005 turns, an angle of 0.01π; the half-width of 0.005 turns
  // gives the radius of about 0.0314 bounded below.
  EXPECT_LE(ulps_apart(r->cos, std::cos(0.01 * M_PI)), 2.0);
  EXPECT_LE(ulps_apart(r->sin, std::sin(0.01 * M_PI)), 2.0);
  EXPECT_GT(r->radius, 2 * M_PI * 0.005);
  EXPECT_LT(r->radius, 2 * M_PI * 0.005 + 1e-13);

  // A zero-width interval spreads by a few subnormal steps only.
  const std::optional<PhaseRotor> point = PhaseRotor::covering(rate_lo, rate_hi, 0.3, 0.3);
  const std::optional<SinCos> at = turn_sin_cos(0.3, 0.3);
  ASSERT_TRUE(point && at);
  const double r0 = PhaseRotor::from_enclosures(at->cos, at->sin).radius;
  EXPECT_GE(point->radius, r0);
  EXPECT_LE(point->radius, std::nextafter(std::nextafter(r0, inf), inf));

  EXPECT_FALSE(PhaseRotor::covering(rate_lo, rate_hi, 0.0, inf).has_value());
  EXPECT_FALSE(PhaseRotor::covering(rate_lo, rate_hi, nan, 0.0).has_value());
  // A half-width beyond binary64 or a NaN rate spreads over everything.
  EXPECT_EQ(PhaseRotor::covering(rate_lo, rate_hi, -0x1p1023, 0x1p1023)->radius, 4.0);
  EXPECT_EQ(PhaseRotor::covering(nan, rate_hi, 0.0, 0.01)->radius, 4.0);
}

TEST(PhaseRotorTest, AdvanceOfATenthByItselfIsTheFifthWithinUlps) {
  const std::optional<PhaseRotor> tenth = PhaseRotor::covering(rate_lo, rate_hi, 0.1, 0.1);
  ASSERT_TRUE(tenth.has_value());
  const PhaseRotor fifth = PhaseRotor::advance(*tenth, *tenth);
  EXPECT_LE(ulps_apart(fifth.cos, 0.30901699437494745), 4.0);
  EXPECT_LE(ulps_apart(fifth.sin, 0.9510565162951535), 4.0);
  EXPECT_LT(fifth.radius, 1e-14);
  EXPECT_GT(fifth.radius, 2 * tenth->radius);
}

TEST(PhaseRotorTest, RadiusIsCappedAtFour) {
  // The radii alone add up to 6, past the cap. The product point is (-1, 0), so a radius of 4
  // reaches [-5, 3] and [-4, 4], and both parts are cut back to [-1, 1].
  const PhaseRotor wide{0.0, 1.0, 3.0};
  EXPECT_EQ(PhaseRotor::advance(wide, wide).radius, 4.0);
  const ComplexEnclosure e = PhaseRotor::enclosures(PhaseRotor::advance(wide, wide));
  EXPECT_TRUE(same_bits(e.re, {-1, 1}));
  EXPECT_TRUE(same_bits(e.im, {-1, 1}));
}

TEST(PhaseRotorTest, EnclosuresAreThePointWidenedByTheRadius) {
  const ComplexEnclosure e = PhaseRotor::enclosures({0.5, -0.75, 0.25});
  // 0.5 ± 0.25 gives 0.25 and 0.75, each stepped outward once for rounding. The imaginary lower
  // end is exactly -1.0, where a further step would leave the range of a sine, so it stays.
  EXPECT_TRUE(same_bits(e.re, {std::nextafter(0.25, -inf), std::nextafter(0.75, inf)}));
  EXPECT_TRUE(same_bits(e.im, {-1.0, std::nextafter(-0.5, inf)}));
}

TEST(PhaseRotorDeathTest, EnclosuresOfANegativeOrNaNRadiusStop) {
  // Adding -1e-300 to 1 changes nothing, so the bad sign would not show in the result; the radius
  // itself has to be checked.
  EXPECT_DEATH(PhaseRotor::enclosures({1, 0, -1e-300}), "phase rotor radius is negative or not finite");
  EXPECT_DEATH(PhaseRotor::enclosures({1, 0, nan}), "phase rotor radius is negative or not finite");
}

// Squared distance from the rotor's point to e^(2πikt) at 128 bits, against radius².
bool covers(const PhaseRotor& r, double t, unsigned k) {
  MpReal phase(t, 192);
  // A 53-bit t times k up to 1000 needs at most 63 bits, so the phase is exact at 192 bits and
  // adds no error of its own.
  mpfr_mul_ui(phase.get(), phase.get(), k, MPFR_RNDN);
  MpReal c(128);
  MpReal s(128);
  mpfr_cosu(c.get(), phase.get(), 1, MPFR_RNDN);
  mpfr_sinu(s.get(), phase.get(), 1, MPFR_RNDN);
  mpfr_sub_d(c.get(), c.get(), r.cos, MPFR_RNDN);
  mpfr_sub_d(s.get(), s.get(), r.sin, MPFR_RNDN);
  // The distance is squared and summed upward and the limit squared downward, so rounding in these
  // steps can only make the check stricter.
  mpfr_sqr(c.get(), c.get(), MPFR_RNDU);
  mpfr_sqr(s.get(), s.get(), MPFR_RNDU);
  mpfr_add(c.get(), c.get(), s.get(), MPFR_RNDU);
  MpReal limit(r.radius, 128);
  mpfr_sqr(limit.get(), limit.get(), MPFR_RNDD);
  return mpfr_lessequal_p(c.get(), limit.get()) != 0;
}

TEST(PhaseRotorTest, ThousandHarmonicsStayInsideTheirRadii) {
  std::mt19937_64 rng(0x9a5e);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double width : {0.0, 0x1p-40, 1e-9, 1e-5, 1e-3}) {
    const double lo = 200.0 * unit(rng) - 100.0;
    const double hi = lo + width;
    const std::optional<PhaseRotor> first = PhaseRotor::covering(rate_lo, rate_hi, lo, hi);
    ASSERT_TRUE(first.has_value());
    PhaseRotor r = *first;
    for (unsigned k = 1; k <= 1000; ++k) {
      if (k > 1) {
        // Multiplying by the first rotor adds one more t to the phase, so r stands for harmonic k
        // here. At width 1e-3 each factor brings about 0.00314 of radius, some 3.14 over 1000
        // harmonics before any growth from products, which takes the run close to the cap.
        r = PhaseRotor::advance(r, *first);
      }
      ASSERT_LE(r.radius, 4.0);
      ASSERT_GT(r.radius, 0.0);
      const double inside = lo + unit(rng) * (hi - lo);
      ASSERT_TRUE(covers(r, lo, k) && covers(r, hi, k) && covers(r, inside, k))
          << "harmonic " << k << " width " << width << " radius " << r.radius;
    }
  }
}

}  // namespace
}  // namespace tambrelo::dsp
