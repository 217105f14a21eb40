#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tambrelo/synth/phase_reconstruction/decimator.hpp"

namespace tambrelo::reconstruction {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kSettle = 256;  // output samples before measuring
constexpr std::size_t kMeasure = 1024;

// The amplitude (√2 × RMS) at the output of a unit cosine fed at 32 × the rate.
// Tones are coherent (m / 1024 of the rate), so every alias fills whole cycles.
double output_amplitude(const DecimatorKernels& k, double bins) {
  DecimatorState state;
  const double f = bins / static_cast<double>(kMeasure);  // cycles per output sample
  double energy = 0.0;
  std::array<double, 32> x{};
  for (std::size_t n = 0; n < kSettle + kMeasure; ++n) {
    for (std::size_t i = 0; i < 32; ++i) {
      const double t = static_cast<double>(n) + static_cast<double>(i) / 32.0;
      x[i] = std::cos(6.283185307179586 * std::fmod(f * t, 1.0));
    }
    const double y = *decimate32(state, k, x);
    if (n >= kSettle) energy += y * y;
  }
  return std::sqrt(2.0 * energy / static_cast<double>(kMeasure));
}

// The chain's gain at f (cycles per output sample) from its taps: each stage
// passes a tone scaled by its response at the stage's own rate.
double chain_gain(const DecimatorKernels& k, double f) {
  double gain = 1.0;
  for (int s = 0; s < 4; ++s) {
    const double w = 6.283185307179586 * f * static_cast<double>(1 << s) / 32.0;
    double h = 0.5;
    for (int i = 0; i < 16; ++i) h += 2.0 * k.halfband[i] * std::cos(static_cast<double>(31 - 2 * i) * w);
    gain *= h;
  }
  const double w = 6.283185307179586 * f / 2.0;
  double g = k.lowpass[64];
  for (int i = 0; i < 64; ++i) g += 2.0 * k.lowpass[i] * std::cos(static_cast<double>(64 - i) * w);
  return std::abs(gain * g);
}

TEST(Decimate32, RejectsTonesThatFoldIntoTheAudibleBand) {
  const DecimatorKernels k = DecimatorKernels::design();
  // Every tone below 16 × the rate whose alias lands in 0 .. 0.45 × the rate,
  // scanned by the taps' response on a grid of 1/8192 of the rate; the
  // strongest alias of each fold is then measured through decimate32 at the
  // nearest coherent tone, which must agree with the response.
  constexpr int kGrid = 8192;
  double worst = 1e9;
  double worst_hz = 0.0;
  for (int fold = 1; fold <= 16; ++fold) {
    double fold_gain = -1.0;
    double fold_f = 0.0;
    for (int side : {-1, 1}) {
      if (fold == 16 && side == 1) continue;  // beyond the input's Nyquist
      for (int step = 0; step <= static_cast<int>(0.45 * kGrid); ++step) {
        const double f = fold + side * static_cast<double>(step) / kGrid;
        const double g = chain_gain(k, f);
        if (g > fold_gain) {
          fold_gain = g;
          fold_f = f;
        }
      }
    }
    const double bins = std::round(fold_f * kMeasure);
    const double db = -20.0 * std::log10(output_amplitude(k, bins));
    const double predicted = -20.0 * std::log10(chain_gain(k, bins / kMeasure));
    // Folds whose strongest alias lies near binary64's floor (about 300 dB) agree only roughly.
    if (predicted < 200.0) {
      EXPECT_NEAR(db, predicted, 0.05) << "fold " << fold;
    }
    if (db < worst) {
      worst = db;
      worst_hz = bins / kMeasure * kRate;
    }
  }
  std::printf("alias rejection into 0 .. 0.45 of the rate: %.2f dB (worst tone %.0f Hz)\n", worst, worst_hz);
  EXPECT_GE(worst, 105.0);
}

TEST(Decimate32, KeepsThePassbandFlatAndHalvesTheCutOff) {
  const DecimatorKernels k = DecimatorKernels::design();
  double ripple = 0.0;
  double ripple_at = 0.0;
  for (double bins = 4.0; bins <= 0.4 * kMeasure; bins += 5.0) {
    const double db = std::abs(20.0 * std::log10(output_amplitude(k, bins)));
    if (db > ripple) {
      ripple = db;
      ripple_at = bins / kMeasure;
    }
  }
  const double cutoff_db = 20.0 * std::log10(output_amplitude(k, 0.435 * kMeasure));
  std::printf("passband to 0.4 of the rate within %.4f dB (at %.4f); %.3f dB at 0.435\n", ripple, ripple_at, cutoff_db);
  EXPECT_LE(ripple, 0.08);
  EXPECT_NEAR(cutoff_db, -6.02, 0.05);
}

}  // namespace
}  // namespace tambrelo::reconstruction
