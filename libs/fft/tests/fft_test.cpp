/*
 * Tests the binary32 transform and the Hann spectrum built on it against slow references in
 * binary64. direct_dft sums the definition term by term, and reference_spectrum repeats the mean,
 * window and zero padding before calling it, so neither shares code with what it checks. Inputs
 * are fixed formulas or seeded noise. Other tests cover the round trip, lengths 0 and 1, rejected
 * lengths, and inputs whose spectrum must be exactly zero.
 */
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/fft/hann.hpp"
#include "tambrelo/fft/transform.hpp"

namespace tambrelo {
namespace {

// Takes n * n steps, which is fine at test sizes. `sign` is -1 for the forward direction and 1 for
// the inverse, and the result is not scaled, like radix2_fft.
std::vector<std::complex<double>> direct_dft(const std::vector<double>& re, const std::vector<double>& im,
                                             double sign) {
  const std::size_t n = re.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> acc = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      // The factor repeats every n steps, so k * j is reduced first to keep the angle below one
      // turn and its rounding small: for n = 8, k = 5, j = 7, 35 becomes 3.
      const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((k * j) % n) / static_cast<double>(n);
      acc += std::complex<double>(re[j], im[j]) * std::polar(1.0, angle);
    }
    out[k] = acc;
  }
  return out;
}

// The fixed seed makes a failure repeatable; callers use different seeds for the real and
// imaginary parts so that the two are not equal.
std::vector<float> random_signal(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

TEST(Radix2Fft, MatchesTheDirectTransformInBothDirections) {
  for (std::size_t n : {2u, 4u, 8u, 16u, 64u, 512u}) {
    for (bool inverse : {false, true}) {
      std::vector<float> re = random_signal(n, static_cast<unsigned>(n));
      std::vector<float> im = random_signal(n, static_cast<unsigned>(n) + 1000);
      // Computed before radix2_fft runs, because that call overwrites re and im.
      const auto expected = direct_dft(std::vector<double>(re.begin(), re.end()),
                                       std::vector<double>(im.begin(), im.end()), inverse ? 1.0 : -1.0);
      radix2_fft(re, im, inverse);
      // Binary32 error grows with log2(n) levels of rounding over a sum of
      // n terms of magnitude at most 1.
      const double tolerance = 4e-6 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n) * 2);
      for (std::size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(re[k], expected[k].real(), tolerance) << "n " << n << " k " << k << " inverse " << inverse;
        EXPECT_NEAR(im[k], expected[k].imag(), tolerance) << "n " << n << " k " << k << " inverse " << inverse;
      }
    }
  }
}

TEST(Radix2Fft, InverseOfForwardIsTheInputTimesTheLength) {
  constexpr std::size_t n = 128;
  const std::vector<float> original = random_signal(n, 7);
  std::vector<float> re = original;
  std::vector<float> im(n, 0.0f);
  radix2_fft(re, im, false);
  radix2_fft(re, im, true);
  for (std::size_t k = 0; k < n; ++k) {
    // Neither direction divides by the length, so the round trip returns each sample times 128,
    // and the imaginary part returns to about 0.
    EXPECT_NEAR(re[k], original[k] * n, 1e-3) << k;
    EXPECT_NEAR(im[k], 0.0, 1e-3) << k;
  }
}

TEST(Radix2Fft, LengthsZeroAndOneAreLeftAsTheyAre) {
  std::vector<float> re0, im0;
  radix2_fft(re0, im0, false);
  EXPECT_TRUE(re0.empty());
  std::vector<float> re1{0.25f}, im1{-3.0f};
  radix2_fft(re1, im1, false);
  EXPECT_EQ(re1[0], 0.25f);
  EXPECT_EQ(im1[0], -3.0f);
}

TEST(Radix2FftDeathTest, MismatchedOrNonPowerOfTwoLengthsStop) {
  // Two lengths of 6 match but are not a power of two; 8 and 6 break the equal-length rule. Both
  // must stop with the same message.
  std::vector<float> a(6), b(6), c(8);
  EXPECT_DEATH(radix2_fft(a, b, false), "transform halves have one power-of-two length");
  EXPECT_DEATH(radix2_fft(c, a, false), "transform halves have one power-of-two length");
}

// The spectrum as the procedure defines it, in binary64 with a direct DFT.
std::vector<double> reference_spectrum(const std::vector<float>& samples, std::size_t size) {
  // Doubles from 2 until it reaches the size: 400 gives 512, while 0 and 1 stay at 2.
  std::size_t n_points = 2;
  while (n_points < size) n_points *= 2;
  const std::size_t n = std::min(n_points, samples.size());
  std::vector<double> re(n_points, 0.0), im(n_points, 0.0);
  if (n > 0) {
    double mean = 0.0;
    for (std::size_t j = 0; j < n; ++j) mean += samples[j];
    mean /= static_cast<double>(n);
    // A single sample would make n - 1 zero, so the divisor falls back to 1.
    const double d = n >= 2 ? static_cast<double>(n - 1) : 1.0;
    for (std::size_t j = 0; j < n; ++j) {
      re[j] = (samples[j] - mean) * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / d));
    }
  }
  const auto bins = direct_dft(re, im, -1.0);
  std::vector<double> out(n_points / 2 + 1);
  // The input is real, so the bins above n_points / 2 mirror those below and are left out.
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = std::abs(bins[k]);
  return out;
}

TEST(HannSpectrum, KnownSignalsAgreeWithTheDirectTransform) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::size_t size;
  };
  // 300 samples at size 400 leave 212 zeros in a 512-point block, and the window must span the 300
  // samples, not the block. The chirp has more samples than the transform takes, so its mean and
  // window must use the first 512 alone.
  std::vector<float> sine(256), sine_off_bin(300), chirp(1000);
  for (std::size_t j = 0; j < sine.size(); ++j) sine[j] = 0.5f * std::sin(2.0f * 3.14159265f * 16.0f * j / 256.0f);
  for (std::size_t j = 0; j < sine_off_bin.size(); ++j)
    sine_off_bin[j] = 0.3f + 0.7f * std::cos(2.0f * 3.14159265f * 10.37f * j / 256.0f);
  for (std::size_t j = 0; j < chirp.size(); ++j) chirp[j] = std::sin(0.00005f * j * j);
  const std::vector<Case> cases = {
      {"sine on a bin", sine, 256},
      {"offset sine, zero-padded to 512", sine_off_bin, 400},
      {"chirp, only the first 512 samples", chirp, 512},
      {"noise", random_signal(128, 3), 128},
  };
  for (const Case& c : cases) {
    const std::vector<float> got = hann_magnitude_spectrum(c.samples, c.size);
    const std::vector<double> want = reference_spectrum(c.samples, c.size);
    ASSERT_EQ(got.size(), want.size()) << c.name;
    double peak = 0.0;
    for (double w : want) peak = std::max(peak, w);
    for (std::size_t k = 0; k < got.size(); ++k) {
      // The error allowed scales with the largest bin, since rounding from a strong bin spreads
      // into weak ones; the constant covers spectra close to zero.
      EXPECT_NEAR(got[k], want[k], 2e-5 * peak + 1e-5) << c.name << " bin " << k;
    }
  }
}

TEST(HannSpectrum, SineOnABinPeaksThere) {
  std::vector<float> sine(1024);
  // 40 full cycles in 1024 samples put the peak on bin 40.
  for (std::size_t j = 0; j < sine.size(); ++j) sine[j] = std::sin(2.0f * 3.14159265f * 40.0f * j / 1024.0f);
  const std::vector<float> spectrum = hann_magnitude_spectrum(sine, 1024);
  std::size_t best = 0;
  for (std::size_t k = 1; k < spectrum.size(); ++k) {
    if (spectrum[k] > spectrum[best]) best = k;
  }
  EXPECT_EQ(best, 40u);
}

TEST(HannSpectrum, SizesAndDegenerateInputs) {
  const std::vector<float> three{1.0f, 2.0f, 3.0f};
  // Sizes 0, 1 and 2 all use two points, hence two bins; 4096 gives 4096 / 2 + 1 = 2049.
  EXPECT_EQ(hann_magnitude_spectrum(three, 0).size(), 2u);
  EXPECT_EQ(hann_magnitude_spectrum(three, 1).size(), 2u);
  EXPECT_EQ(hann_magnitude_spectrum(three, 2).size(), 2u);
  EXPECT_EQ(hann_magnitude_spectrum(three, 4096).size(), 2049u);

  // Mean 2, window 0, 1, 0 over three points: nothing is left.
  EXPECT_EQ(hann_magnitude_spectrum(three, 3), std::vector<float>(3, 0.0f));
  // No samples still give a full-length result: 16 / 2 + 1 = 9 zeros.
  EXPECT_EQ(hann_magnitude_spectrum({}, 16), std::vector<float>(9, 0.0f));
  // One sample equals its own mean, so nothing remains after subtraction.
  const std::vector<float> one{0.8f};
  EXPECT_EQ(hann_magnitude_spectrum(one, 8), std::vector<float>(5, 0.0f));
  // 4096 samples of 0.5 sum to exactly 2048 in binary32, so the mean is exactly 0.5 and the
  // comparison with zero can be exact.
  const std::vector<float> constant(4096, 0.5f);
  EXPECT_EQ(hann_magnitude_spectrum(constant, 4096), std::vector<float>(2049, 0.0f));
}

}  // namespace
}  // namespace tambrelo
