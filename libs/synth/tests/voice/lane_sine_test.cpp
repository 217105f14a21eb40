// The lane sines of every SIMD tier against MPFR's correctly rounded sine.
// Bounds: the double sine within 1 ulp (0.71 ulp measured), the float sine
// within 1 ulp of float (0.5006 measured: the correctly rounded float or its
// neighbour); arguments beyond the fast reduction get the C library's answer.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../tier_ceiling.hpp"
#include "exact_values.hpp"
#include "tambrelo/synth/voice/lane_sine.hpp"

namespace tambrelo {
namespace {

// MPFR's sine of each argument.
struct ExactSines : test::ExactValues {
  explicit ExactSines(const std::vector<double>& x) : ExactValues(x, mpfr_sin) {}
};

TEST(LaneSine, ScalarTierHasNone) {
  const double x = 1.0;
  double y = 7.0;
  EXPECT_FALSE(lane_sine(SimdTier::Scalar, std::span<const double>(&x, 1), std::span<double>(&y, 1)));
  EXPECT_EQ(y, 7.0);
}

TEST(LaneSine, DoubleSineWithinOneUlp) {
  std::vector<double> x;
  std::mt19937_64 random(7);
  for (double range : {1.0, 8.0, 40.0, 1000.0, 1.0e5}) {
    std::uniform_real_distribution<double> in(-range, range);
    for (int i = 0; i < 20000; ++i) x.push_back(in(random));
  }
  // Near multiples of pi/2, where the reduction cancels most, and tiny values.
  for (int k = -30; k <= 30; ++k) {
    const double m = k * 1.5707963267948966;
    for (double d = std::nextafter(m, -1e9), steps = 0; steps < 9; d = std::nextafter(d, 1e9), ++steps) x.push_back(d);
  }
  for (double v : {0.0, -0.0, 1e-300, -4.9e-324, 1e-9, 0.7853981633974483, 3.141592653589793, 6.283185307179586})
    x.push_back(v);
  const ExactSines exact(x);
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<double> y(x.size());
    ASSERT_TRUE(lane_sine(tier, x, y));
    EXPECT_LE(exact.worst_ulps(y, 53), 1.0) << simd_tier_name(tier);
    EXPECT_EQ(std::signbit(y[x.size() - 7]), true) << "sin(-0) is -0";
  }
}

TEST(LaneSine, FarAndNonFiniteArgumentsTakeTheLibraryAnswer) {
  const std::vector<double> x = {1.0e6,
                                 -3.0e9,
                                 1.0e300,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 1.0e5 + 1.0};
  const std::vector<float> xf(x.begin(), x.end());
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<double> y(x.size());
    std::vector<float> yf(x.size());
    ASSERT_TRUE(lane_sine(tier, x, y));
    ASSERT_TRUE(lane_sine(tier, xf, yf));
    const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_TRUE(same(y[i], std::sin(x[i]))) << i << " " << simd_tier_name(tier);
      EXPECT_TRUE(same(yf[i], std::sin(xf[i]))) << i << " " << simd_tier_name(tier);
    }
  }
}

// Every float the additive model can ask for, 6.2831855 x phase with phase in
// [0, 1), lies in [0, 6.2831855): a stride through all of them, plus negative
// and larger arguments.
TEST(LaneSine, FloatSineWithinOneUlpOfFloat) {
  std::vector<float> x;
  const float end = 6.2831855f;
  std::uint32_t first = 0, last = 0;
  std::memcpy(&last, &end, sizeof last);
  for (std::uint32_t bits = first; bits <= last; bits += 4099) {
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    x.push_back(v);
    x.push_back(-v);
  }
  std::mt19937 random(3);
  std::uniform_real_distribution<float> wide(-1.0e5f, 1.0e5f);
  for (int i = 0; i < 20000; ++i) x.push_back(wide(random));
  const ExactSines exact(std::vector<double>(x.begin(), x.end()));
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(x.size());
    ASSERT_TRUE(lane_sine(tier, x, y));
    EXPECT_LE(exact.worst_ulps(y, 24), 1.0) << simd_tier_name(tier);
  }
}

}  // namespace
}  // namespace tambrelo
