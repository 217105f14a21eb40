/*
 * Measures how far the aliases of a 64-partial saw lie below its tone, next to three simpler saws
 * at the same pitch. The partial saw and one naive saw are computed at 32 points per output sample
 * and pass through decimate32, each with its own fresh state; the other two are made directly at
 * the output rate. Each signal then goes to the same tone figure, where higher is better, and the
 * test checks a floor and an order between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "support/signal_figures.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"
#include "tambrelo/synth/phase_reconstruction/sine_kernels.hpp"

namespace tambrelo::reconstruction {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kLength = 8192;
// These first outputs are dropped, so that the decimator's start from an empty state stays out of
// the figure.
constexpr std::size_t kSettle = 512;

// A 64-partial saw, −(2/π) Σ sin(2πhw)/h, evaluated at 32 × the rate from the
// sine table and decimated. `frequency` is in cycles per output sample.
std::vector<double> partial_saw(const SineTable& table, const DecimatorKernels& k, double frequency) {
  DecimatorState state;
  std::vector<double> out;
  Phases32 phases{};
  std::array<double, 32> x{};
  for (std::size_t n = 0; n < kSettle + kLength; ++n) {
    x.fill(0.0);
    for (int h = 1; h <= 64; ++h) {
      for (std::size_t i = 0; i < 32; ++i) {
        // Time is computed from n and i instead of being accumulated, so rounding does not build
        // up over the run.
        const double t = static_cast<double>(n) + static_cast<double>(i) / 32.0;
        phases[i] = std::fmod(h * frequency * t, 1.0);
      }
      const Phases32 s = sine_table_eval32_tiered(table, phases);
      for (std::size_t i = 0; i < 32; ++i) x[i] += s[i] * (-2.0 / (3.141592653589793 * h));
    }
    const double y = *decimate32(state, k, x);
    if (n >= kSettle) out.push_back(y);
  }
  return out;
}

// The naive saw at 32 × the rate, decimated.
std::vector<double> naive_decimated(const DecimatorKernels& k, double frequency) {
  DecimatorState state;
  std::vector<double> out;
  std::array<double, 32> x{};
  for (std::size_t n = 0; n < kSettle + kLength; ++n) {
    for (std::size_t i = 0; i < 32; ++i) {
      const double t = static_cast<double>(n) + static_cast<double>(i) / 32.0;
      x[i] = 2.0 * std::fmod(frequency * t, 1.0) - 1.0;
    }
    const double y = *decimate32(state, k, x);
    if (n >= kSettle) out.push_back(y);
  }
  return out;
}

TEST(ReconstructedSaw, KeepsItsAliasesFarBelowTheReferenceSaws) {
  const SineTable table = SineTable::build();
  const DecimatorKernels k = DecimatorKernels::design();
  std::printf("note Hz   64-partial  naive  PolyBLEP  naive decimated (dB, tone figure)\n");
  for (double hz : {440.0, 1000.0, 2500.0, 5000.0, 10000.0}) {
    // Rounding to a whole bin fits a whole number of cycles into the window: 440 Hz gives 75.09,
    // so bin 75, and the tone played is 439.45 Hz.
    const auto bin = static_cast<std::size_t>(std::round(hz * kLength / kRate));
    const double f = static_cast<double>(bin) / kLength;
    const std::vector<double> steady(kLength, f * kRate);
    const double partial = test::tone_figure(partial_saw(table, k, f), bin);
    const double naive = test::tone_figure(test::naive_saw(steady, kRate), bin);
    const double blep = test::tone_figure(test::polyblep_saw(steady, kRate), bin);
    const double decimated = test::tone_figure(naive_decimated(k, f), bin);
    std::printf("%7.1f   %10.1f  %5.1f  %8.1f  %15.1f\n", f * kRate, partial, naive, blep, decimated);
    EXPECT_GE(partial, 120.0) << hz;
    // Oversampling alone must beat the naive saw, and leaving out the partials above the 64th must
    // beat oversampling alone.
    EXPECT_GT(partial, decimated);
    EXPECT_GT(decimated, naive);
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
