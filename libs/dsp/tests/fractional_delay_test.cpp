/*
 * Checks the 64 taps of a fractional delay filter for unit sum, symmetry, peak position and
 * refused fractions, along with the Bessel function bessel_i0.
 */
#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "tambrelo/dsp/fractional_delay.hpp"

namespace tambrelo {
namespace {

TEST(FractionalDelayTaps, SumToOneForAnyFraction) {
  for (float f : {0.001f, 0.1f, 0.25f, 0.5f, 0.7f, 0.999f}) {
    const auto taps = fractional_delay_taps(f);
    double sum = 0.0;
    for (float t : taps) sum += t;
    // The bound allows each of the 64 float taps an error of 6e-8, about one rounding near 1, or
    // 3.84e-6 in total; summing in double adds next to nothing.
    EXPECT_NEAR(sum, 1.0, 64 * 6e-8) << "fraction " << f;
  }
}

TEST(FractionalDelayTaps, SymmetricAtOneHalf) {
  const auto taps = fractional_delay_taps(0.5f);
  for (std::size_t k = 0; k < 32; ++k) EXPECT_EQ(taps[k], taps[63 - k]) << k;
  // The two middle taps straddle the peak at 31.5 and are the largest.
  const auto biggest = std::max_element(taps.begin(), taps.end()) - taps.begin();
  EXPECT_TRUE(biggest == 31 || biggest == 32);
}

TEST(FractionalDelayTaps, PeakFollowsTheFraction) {
  // Near 0 the sinc peaks at tap 31, near 1 at tap 32.
  const auto early = fractional_delay_taps(0.05f);
  const auto late = fractional_delay_taps(0.95f);
  EXPECT_EQ(std::max_element(early.begin(), early.end()) - early.begin(), 31);
  EXPECT_EQ(std::max_element(late.begin(), late.end()) - late.begin(), 32);
}

TEST(FractionalDelayTaps, BesselSeriesMatchesKnownValues) {
  EXPECT_DOUBLE_EQ(bessel_i0(0.0), 1.0);
  EXPECT_NEAR(bessel_i0(1.0), 1.2660658777520082, 1e-12);
  // An error of 1e-9 at 750 is about 1.3e-12 relative, on a par with the line above.
  EXPECT_NEAR(bessel_i0(8.6), 750.4611595631624, 1e-9);
}

TEST(FractionalDelayTapsDeath, FractionOutsideTheOpenUnitIntervalStops) {
  // NAN fails every ordered comparison, so the same assertion catches it.
  for (float f : {0.0f, 1.0f, -0.5f, NAN}) {
    EXPECT_DEATH(fractional_delay_taps(f), "assertion failed: fraction > 0.0 && fraction < 1.0") << f;
  }
}

}  // namespace
}  // namespace tambrelo
