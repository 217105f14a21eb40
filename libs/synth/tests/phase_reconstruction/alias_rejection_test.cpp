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

TEST(Decimate32, RejectsTonesThatFoldIntoTheAudibleBand) {
  const DecimatorKernels k = DecimatorKernels::design();
  // Every tone below 16 × the rate whose alias lands in 0 .. 0.45 × the rate:
  // the edges of each fold and points between them.
  double worst = 1e9;
  double worst_hz = 0.0;
  for (int fold = 1; fold < 16; ++fold) {
    for (double offset : {-0.45, -0.44, -0.4, -0.3, -0.2, -0.1, -0.01, 0.0, 0.01, 0.1, 0.2, 0.3, 0.4, 0.44, 0.45}) {
      const double bins = std::round((fold + offset) * kMeasure);
      const double db = -20.0 * std::log10(output_amplitude(k, bins));
      if (db < worst) {
        worst = db;
        worst_hz = bins / kMeasure * kRate;
      }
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
