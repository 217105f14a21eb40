// The lane exp2 and tan of every SIMD tier against MPFR's correctly rounded
// values and the C library. Bounds: exp2 gives exactly the library's exp2f
// (which is within 0.502 ulp); tan within 1 ulp of float (the correctly
// rounded float or its neighbour). Arguments beyond the fast paths, and those
// that are not finite, get the library's answer.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../tier_ceiling.hpp"
#include "exact_values.hpp"
#include "tambrelo/synth/voice/lane_exp2_tan.hpp"

namespace tambrelo {
namespace {

// Every `stride`-th float from 0 to `end`, with its negative.
std::vector<float> floats_up_to(float end, std::uint32_t stride) {
  std::vector<float> x;
  std::uint32_t last = 0;
  std::memcpy(&last, &end, sizeof last);
  for (std::uint32_t bits = 0; bits < last; bits += stride) {
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    x.push_back(v);
    x.push_back(-v);
  }
  return x;
}

bool same_float(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(LaneExp2Tan, ScalarTierHasNone) {
  const float x = 1.0f;
  float y = 7.0f;
  EXPECT_FALSE(lane_exp2(SimdTier::Scalar, std::span<const float>(&x, 1), std::span<float>(&y, 1)));
  EXPECT_FALSE(lane_tan(SimdTier::Scalar, std::span<const float>(&x, 1), std::span<float>(&y, 1)));
  EXPECT_FALSE(lane_exp2_float(SimdTier::Scalar, std::span<const float>(&x, 1), std::span<float>(&y, 1)));
  EXPECT_FALSE(lane_tan_filter(SimdTier::Scalar, std::span<const float>(&x, 1), std::span<float>(&y, 1)));
  EXPECT_FALSE(lane_exp2_near(SimdTier::Scalar, std::span<const float>(&x, 1), std::span<const float>(&x, 1),
                              std::span<float>(&y, 1)));
  EXPECT_FALSE(lane_divide(SimdTier::Scalar, std::span<const float>(&x, 1), 3.0f, false, std::span<float>(&y, 1)));
  EXPECT_EQ(y, 7.0f);
}

// A stride through every float below 126 in magnitude, and the pitch and
// cutoff arguments of the subtractive voice densely: (p - 69) / 12 for
// pitches in cent steps, octaves in thousandths.
TEST(LaneExp2Tan, Exp2IsTheLibrarysAnswerWithinHalfAnUlpAndABit) {
  std::vector<float> x = floats_up_to(126.0f, 4099);
  for (int cents = -15000; cents <= 15000; ++cents) x.push_back((static_cast<float>(cents) / 100.0f - 69.0f) / 12.0f);
  for (int k = -12000; k <= 12000; ++k) x.push_back(static_cast<float>(k) / 1000.0f);
  const test::ExactValues exact(std::vector<double>(x.begin(), x.end()), mpfr_exp2);
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(x.size());
    ASSERT_TRUE(lane_exp2(tier, x, y));
    std::size_t differ = 0;
    for (std::size_t i = 0; i < x.size(); ++i) differ += same_float(y[i], std::exp2(x[i])) ? 0 : 1;
    EXPECT_EQ(differ, 0u) << simd_tier_name(tier);
    EXPECT_LE(exact.worst_ulps(y, 24), 0.502) << simd_tier_name(tier);
  }
}

// The vibrato's form: pitches from -150 to 150 semitones in 37-cent steps,
// each with its arguments in 0.7-cent steps up to a semitone either
// side, as (p - 69) / 12 around (centre - 69) / 12.
TEST(LaneExp2Tan, Exp2NearACentreIsTheLibrarysAnswer) {
  std::vector<float> x, centre;
  for (int cents = -15000; cents <= 15000; cents += 37) {
    const float p = static_cast<float>(cents) / 100.0f;
    const float c = (p - 69.0f) / 12.0f;
    for (int tenths = -1000; tenths <= 1000; tenths += 7) {
      x.push_back((p + static_cast<float>(tenths) / 1000.0f - 69.0f) / 12.0f);
      centre.push_back(c);
    }
  }
  // Centres at the edges of the reduction's steps and at 0, arguments 1/11 away.
  for (const float c : {0.0f, -0.0f, 0.25f, -0.25f, 0.5f, 1.0f / 11.0f, -18.25f, 6.75f}) {
    for (const float d : {-1.0f / 11.0f, -1.0e-7f, 0.0f, 1.0e-7f, 1.0f / 11.0f}) {
      x.push_back(c + d);
      centre.push_back(c);
    }
  }
  const test::ExactValues exact(std::vector<double>(x.begin(), x.end()), mpfr_exp2);
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(x.size());
    ASSERT_TRUE(lane_exp2_near(tier, x, centre, y));
    std::size_t differ = 0;
    for (std::size_t i = 0; i < x.size(); ++i) differ += same_float(y[i], std::exp2(x[i])) ? 0 : 1;
    EXPECT_EQ(differ, 0u) << simd_tier_name(tier);
    EXPECT_LE(exact.worst_ulps(y, 24), 0.502) << simd_tier_name(tier);
  }
}

// The moving cutoff's form: a stride through every float below 125 in
// magnitude and the cutoff's octaves in thousandths; beyond, the library's.
TEST(LaneExp2Tan, Exp2InFloatsWithinOneUlpAndABit) {
  std::vector<float> x = floats_up_to(125.0f, 4099);
  for (int k = -12000; k <= 12000; ++k) x.push_back(static_cast<float>(k) / 1000.0f);
  const test::ExactValues exact(std::vector<double>(x.begin(), x.end()), mpfr_exp2);
  const std::vector<float> beyond = {125.0f, -125.0f, 127.5f, -140.0f, std::numeric_limits<float>::quiet_NaN()};
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(x.size());
    ASSERT_TRUE(lane_exp2_float(tier, x, y));
    EXPECT_LE(exact.worst_ulps(y, 24), 1.2) << simd_tier_name(tier);
    EXPECT_EQ(y[0], 1.0f) << "2^0 is 1";
    for (float v : beyond) {
      const std::vector<float> lanes = {0.5f, v};
      std::vector<float> a(2);
      ASSERT_TRUE(lane_exp2_float(tier, lanes, a));
      EXPECT_TRUE(same_float(a[1], std::exp2(v))) << v;
    }
  }
}

TEST(LaneExp2Tan, Exp2BeyondItsRangeAndNotFiniteIsTheLibrarys) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<float> x = {126.0f,  -126.0f, 127.9f,   128.0f, -140.5f, -149.0f,
                                -151.0f, 1.0e30f, -1.0e30f, kInf,   -kInf,   std::numeric_limits<float>::quiet_NaN(),
                                0.0f,    -0.0f};
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(x.size());
    ASSERT_TRUE(lane_exp2(tier, x, y));
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(same_float(y[i], std::exp2(x[i]))) << x[i];
  }
}

// Every float the filter can ask for, pi x cutoff / rate with the cutoff
// between 20 Hz and 0.45 x rate, then wider and negative arguments.
TEST(LaneExp2Tan, TanWithinOneUlpOfFloat) {
  std::vector<float> x = floats_up_to(0.45f * 3.14159265f, 4099);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> wide(-1.0e5f, 1.0e5f);
  for (int i = 0; i < 20000; ++i) x.push_back(wide(random));
  // Near odd multiples of pi/2, where the result is large.
  for (int k = -41; k <= 41; k += 2) {
    const float m = static_cast<float>(k * 1.5707963267948966);
    for (float d = std::nextafter(m, -1e9f), steps = 0; steps < 5; d = std::nextafter(d, 1e9f), ++steps) x.push_back(d);
  }
  const test::ExactValues exact(std::vector<double>(x.begin(), x.end()), mpfr_tan);
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(x.size());
    ASSERT_TRUE(lane_tan(tier, x, y));
    EXPECT_LE(exact.worst_ulps(y, 24), 1.0) << simd_tier_name(tier);
    EXPECT_TRUE(std::signbit(y[1])) << "tan(-0) is -0";
  }
}

// The filter's form over every float it can be asked for, pi x cutoff / rate
// up to 0.45 x pi, and a little beyond; outside 0 .. 1.5 (and where not
// finite) a vector takes the form above.
TEST(LaneExp2Tan, FilterTanWithinTwoAndAHalfUlpsOfFloat) {
  std::vector<float> x;
  for (float v : floats_up_to(1.5f, 4099)) {
    if (v >= 0.0f) x.push_back(v);
  }
  for (float v = 0.7853981f; v < 0.7853984f; v = std::nextafter(v, 1.0f)) x.push_back(v);  // where the forms meet
  x.push_back(1.5f);
  const test::ExactValues exact(std::vector<double>(x.begin(), x.end()), mpfr_tan);
  const std::vector<float> outside = {-1.0e-3f, 1.5000001f, 3.0f, std::numeric_limits<float>::quiet_NaN()};
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(x.size());
    ASSERT_TRUE(lane_tan_filter(tier, x, y));
    EXPECT_LE(exact.worst_ulps(y, 24), 2.5) << simd_tier_name(tier);
    for (float v : outside) {
      const std::vector<float> lanes = {0.5f, v};
      std::vector<float> a(2), b(2);
      ASSERT_TRUE(lane_tan_filter(tier, lanes, a));
      ASSERT_TRUE(lane_tan(tier, lanes, b));
      EXPECT_TRUE(same_float(a[1], b[1]) && same_float(a[0], b[0])) << v;
    }
  }
}

TEST(LaneExp2Tan, FarAndNonFiniteTanIsTheLibrarys) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<float> x = {1.0e6f,       -3.0e9f, 1.0e30f, kInf, -kInf, std::numeric_limits<float>::quiet_NaN(),
                                1.0e5f + 8.0f};
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(x.size());
    ASSERT_TRUE(lane_tan(tier, x, y));
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(same_float(y[i], std::tan(x[i]))) << x[i];
  }
}

// The division by a divisor fixed ahead against the division, bit for bit,
// on every float of one binade, both signs (each other normal binade rounds
// alike), the zeros and the ends of the range the kernel keeps: one
// remainder step for 100 and 12 on every float there, two for the sample
// rates and other divisors (shown to be exact for any) on every 61st.
TEST(LaneExp2Tan, DivisionByAFixedDivisorIsTheDivision) {
  const auto binade = [](std::uint32_t stride) {
    std::vector<float> x;
    for (std::uint32_t bits = 0x3F800000u; bits < 0x40000000u; bits += stride) {
      float v = 0.0f;
      std::memcpy(&v, &bits, sizeof v);
      x.push_back(v);
      x.push_back(-v);
    }
    for (float v : {0.0f, -0.0f, 0x1p-96f, -0x1p96f, 219.0f, 0.0014f, 86400.0f}) x.push_back(v);
    return x;
  };
  const std::vector<float> every = binade(1);
  const std::vector<float> some = binade(61);
  struct Case {
    float divisor;
    bool one_step;
  };
  const Case cases[] = {{100.0f, true},      {12.0f, true},     {8000.0f, false},   {44100.0f, false},
                        {48000.0f, false},   {96000.0f, false}, {192000.0f, false}, {22050.5f, false},
                        {12345.678f, false}, {6.0e7f, false},   {3.0f, false},      {1.0e30f, false}};
  for (SimdTier tier : test::lane_tiers()) {
    for (const Case& c : cases) {
      const std::vector<float>& x = c.one_step ? every : some;
      std::vector<float> y(x.size());
      ASSERT_TRUE(lane_divide(tier, x, c.divisor, c.one_step, y));
      std::size_t differ = 0;
      for (std::size_t i = 0; i < x.size(); ++i) differ += same_float(y[i], x[i] / c.divisor) ? 0 : 1;
      EXPECT_EQ(differ, 0u) << simd_tier_name(tier) << ", divisor " << c.divisor;
    }
  }
}

}  // namespace
}  // namespace tambrelo
