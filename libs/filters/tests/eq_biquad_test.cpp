/*
 * Checks the equaliser section from two sides: the processed signal against the response its
 * coefficients predict, and those coefficients against known gains at chosen frequencies. The
 * remaining tests cover input defaults and clamps, the identity at 0 dB, repeated settings, reset
 * and freedom from allocation. closed_form() supplies the predicted response for the first two.
 */
#include "tambrelo/filters/eq_biquad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "response.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using test::Complex;

const double kNan = std::numeric_limits<double>::quiet_NaN();

// The transfer function on the unit circle: z1 is one sample of delay at omega radians per sample.
// The leading 1 in the denominator relies on coefficients already divided by a0.
Complex closed_form(const EqBiquad::Coefficients& c, double omega) {
  const Complex z1 = std::polar(1.0, -omega);
  const Complex z2 = z1 * z1;
  return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

double db(double magnitude) { return 20.0 * std::log10(magnitude); }

struct ResponseCase {
  double rate, frequency, gain, q;
  std::uint8_t shape;
  std::size_t frames = 20000;  // long enough that the truncated tail is below 1e-12
};
// Each row lies inside the clamps of set(), so the filter runs at the values written. The 50 Hz
// shelf needs 200000 frames: its slow pole decays by about 1.65e-4 per frame, leaving some 4%
// after 20000 frames but only about 5e-15 after 200000.
const ResponseCase kCases[] = {
    {48000, 1000, 6, 1, 0},      {48000, 1000, -12, 4, 0}, {48000, 200, 9, 0.7071, 1},
    {44100, 3000, -6, 0.5, 1},   {48000, 8000, 12, 2, 2},  {96000, 50, -24, 0.1, 2, 200000},
    {48000, 1000, 0, 0.7071, 3}, {48000, 15000, 0, 8, 3},  {48000, 100, 0, 0.7071, 4},
    {8000, 3000, 0, 2, 4},
};

// The Fourier sum of an impulse response must equal the transfer function. Errors are measured
// against the peak of the expected response, as a relative error would be meaningless near a zero.
TEST(EqBiquad, ImpulseResponsesMatchTheCoefficientForm) {
  for (const ResponseCase& c : kCases) {
    EqBiquad eq(c.rate);
    eq.set(c.frequency, c.gain, c.q, c.shape);
    std::vector<double> left(c.frames), right(c.frames);
    for (std::size_t n = 0; n < left.size(); ++n) {
      // The right channel gets an impulse of -0.5, so channels that were swapped or shared history
      // would give the wrong scale or sign.
      const EqFrame out = eq.process(n == 0 ? 1.0 : 0.0, n == 0 ? -0.5 : 0.0);
      left[n] = out.left;
      right[n] = out.right;
    }
    std::vector<Complex> expected;
    const auto omegas = test::test_frequencies(c.rate, c.frequency);
    for (double omega : omegas) expected.push_back(closed_form(eq.coefficients(), omega));
    const double peak = test::peak_of(expected);
    for (std::size_t i = 0; i < omegas.size(); ++i) {
      EXPECT_LE(std::abs(test::dft_at(left, omegas[i]) - expected[i]), 1e-9 * peak)
          << c.rate << " " << c.frequency << " " << int(c.shape) << " " << i;
      // Adding half the expected value cancels the -0.5 input, leaving only the error.
      EXPECT_LE(std::abs(test::dft_at(right, omegas[i]) + 0.5 * expected[i]), 1e-9 * peak) << int(c.shape);
    }
  }
}

TEST(EqBiquad, CookbookPoints) {
  const double rate = 48000.0;
  const double f0 = 2000.0;
  const double w0 = 2.0 * 3.14159265358979323846 * f0 / rate;
  auto designed = [&](double gain, double q, std::uint8_t shape) {
    EqBiquad eq(rate);
    eq.set(f0, gain, q, shape);
    return eq.coefficients();
  };
  for (double gain : {-24.0, -6.0, 3.0, 12.0, 24.0}) {
    // A peak reaches its full gain at the centre frequency whatever the Q. The shelves reach
    // theirs at one end of the band, frequency 0 or pi, and must be at 0 dB at the other.
    EXPECT_NEAR(db(std::abs(closed_form(designed(gain, 2.0, 0), w0))), gain, 1e-9) << gain;
    EXPECT_NEAR(db(std::abs(closed_form(designed(gain, 0.7, 1), 0.0))), gain, 1e-9) << gain;
    EXPECT_NEAR(db(std::abs(closed_form(designed(gain, 0.7, 1), 3.14159265358979323846))), 0.0, 1e-9) << gain;
    EXPECT_NEAR(db(std::abs(closed_form(designed(gain, 0.7, 2), 0.0))), 0.0, 1e-9) << gain;
    EXPECT_NEAR(db(std::abs(closed_form(designed(gain, 0.7, 2), 3.14159265358979323846))), gain, 1e-9) << gain;
  }
  // At the corner the magnitude of these filters equals Q, and 0.7071 is -3.0103 dB.
  EXPECT_NEAR(db(std::abs(closed_form(designed(0.0, 0.7071, 3), w0))), -3.0103, 1e-3);
  EXPECT_NEAR(db(std::abs(closed_form(designed(0.0, 0.7071, 4), w0))), -3.0103, 1e-3);
  EXPECT_NEAR(std::abs(closed_form(designed(0.0, 0.7071, 3), 0.0)), 1.0, 1e-12);
  EXPECT_NEAR(std::abs(closed_form(designed(0.0, 0.7071, 4), 3.14159265358979323846)), 1.0, 1e-12);
}

// At 48000 the upper frequency limit is 0.45 x 48000 = 21600. The rows cover values below, above
// and inside the ranges, NaN for the defaults, and a shape number past the last.
TEST(EqBiquad, SetDefaultsAndClamps) {
  struct Case {
    double frequency, gain, q;
    std::uint8_t shape;
    double expected_frequency, expected_gain, expected_q;
    std::uint8_t expected_shape;
  } cases[] = {
      {5, 0, 1, 0, 20, 0, 1, 0},
      {kNan, kNan, kNan, 1, 1000, 0, 0.707, 1},
      {30000, 40, 100, 2, 21600, 24, 24, 2},
      {-1, -40, 0.01, 3, 20, -24, 0.1, 3},
      {500, 3, 2, 9, 500, 3, 2, 4},
  };
  for (const Case& c : cases) {
    EqBiquad eq(48000.0);
    eq.set(c.frequency, c.gain, c.q, c.shape);
    EXPECT_EQ(eq.frequency(), c.expected_frequency);
    EXPECT_EQ(eq.gain_db(), c.expected_gain);
    EXPECT_EQ(eq.q(), c.expected_q);
    EXPECT_EQ(eq.shape(), c.expected_shape);
  }
}

// At 0 dB a is exactly 1, so numerator and denominator are built from the same values and the
// coefficients can be compared exactly. The output gets a small tolerance because the recursion
// may round.
TEST(EqBiquad, PeakingAtZeroDecibelsIsTheIdentity) {
  EqBiquad eq(48000.0);
  eq.set(1234.0, 0.0, 3.0, 0);
  const EqBiquad::Coefficients& c = eq.coefficients();
  EXPECT_EQ(c.b0, 1.0);  // b = a before normalising, so b0 = a0/a0
  EXPECT_EQ(c.b1, c.a1);
  EXPECT_EQ(c.b2, c.a2);
  for (int n = 0; n < 500; ++n) {
    const double x = std::sin(0.01 * n);
    const EqFrame out = eq.process(x, -x);
    ASSERT_NEAR(out.left, x, 1e-12);
    ASSERT_NEAR(out.right, -x, 1e-12);
  }
}

TEST(EqBiquad, EqualSettingsDesignOnceAndResetClearsHistory) {
  EqBiquad eq(48000.0);
  eq.set(800.0, 6.0, 1.0, 1);
  const EqBiquad::Coefficients first = eq.coefficients();
  // Created after the filter, so the count covers set(), process() and reset() but not
  // construction.
  test::RealtimeGuard guard;
  eq.set(800.0, 6.0, 1.0, 1);
  eq.set(800.0, 6.0, 1.0, 1);
  EXPECT_EQ(eq.coefficients().b0, first.b0);
  // Only the shape differs, which must be enough to cause a new design.
  eq.set(800.0, 6.0, 1.0, 2);
  EXPECT_NE(eq.coefficients().b0, first.b0);
  for (int n = 0; n < 100; ++n) eq.process(1.0, 1.0);
  eq.reset();
  for (int n = 0; n < 100; ++n) {
    const EqFrame out = eq.process(0.0, 0.0);
    // Exact zero is required: history left from the hundred frames of ones would show up in the
    // output even with silent input.
    ASSERT_EQ(out.left, 0.0);
    ASSERT_EQ(out.right, 0.0);
  }
  EXPECT_EQ(guard.allocations(), 0u);
}

}  // namespace
}  // namespace tambrelo
