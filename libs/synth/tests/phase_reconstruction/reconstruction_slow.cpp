// Large seeded sets and the listening sweeps, written into the build tree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "../sync/bspline_assembly.hpp"
#include "support/signal_figures.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"
#include "tambrelo/synth/phase_reconstruction/sine_kernels.hpp"

namespace tambrelo::reconstruction {
namespace {

TEST(Decimate32Slow, AHundredThousandSamplesAgreeAcrossTiers) {
  std::vector<SimdTier> tiers{SimdTier::Portable};
  if (cpu_features().avx) tiers.push_back(SimdTier::Avx);
  if (cpu_features().avx512f) tiers.push_back(SimdTier::Avx512);
  if (tiers.size() < 3) std::printf("skipped: the processor lacks %s\n", cpu_features().avx ? "AVX-512F" : "AVX");
  std::vector<DecimatorState> states(tiers.size());
  std::vector<DecimatorKernels> kernels;
  for (SimdTier t : tiers) {
    kernels.push_back(DecimatorKernels::design());
    kernels.back().tier = t;
  }
  std::mt19937_64 rng(100000);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::array<double, 32> x{};
  for (int n = 0; n < 100000; ++n) {
    for (double& v : x) v = d(rng);
    const double reference = *decimate32(states[0], kernels[0], x);
    for (std::size_t t = 1; t < tiers.size(); ++t) {
      const double y = *decimate32(states[t], kernels[t], x);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(y), std::bit_cast<std::uint64_t>(reference)) << n;
    }
  }
}

TEST(ListeningSweeps, WriteTheSawsAndPrintTheirSweepFigures) {
  constexpr double kRate = 48000.0;
  constexpr std::size_t kLength = 4 * 48000;
  const SineTable table = SineTable::build();
  const DecimatorKernels k = DecimatorKernels::design();
  // 20 Hz to 20 kHz exponentially in 4 s; the phase integrates the frequency.
  std::vector<double> hz(kLength);
  for (std::size_t n = 0; n < kLength; ++n) hz[n] = 20.0 * std::pow(1000.0, static_cast<double>(n) / kLength);
  std::vector<double> partial(kLength);
  DecimatorState state;
  double phase = 0.0;  // at the start of output sample n, in turns
  Phases32 phases{};
  std::array<double, 32> x{};
  for (std::size_t n = 0; n < kLength; ++n) {
    const double step = hz[n] / kRate;
    x.fill(0.0);
    for (int h = 1; h <= 64; ++h) {
      for (std::size_t i = 0; i < 32; ++i)
        phases[i] = std::fmod(h * (phase + step * static_cast<double>(i) / 32.0), 1.0);
      const Phases32 s = sine_table_eval32_tiered(table, phases);
      for (std::size_t i = 0; i < 32; ++i) x[i] += s[i] * (-2.0 / (3.141592653589793 * h));
    }
    partial[n] = 0.5 * *decimate32(state, k, x);
    phase = std::fmod(phase + step, 1.0);
  }
  std::vector<double> naive = test::naive_saw(hz, kRate), blep = test::polyblep_saw(hz, kRate);
  std::vector<double> rates(kLength + 3);
  for (std::size_t n = 0; n < rates.size(); ++n) rates[n] = hz[std::min(n, kLength - 1)] / kRate;
  std::vector<double> law = sync::test::bspline_render(sync::SyncShape::Saw, rates, 0.5);
  for (auto* s : {&naive, &blep, &law})
    for (double& v : *s) v *= 0.5;
  // The decimator delays by about 40 samples at the output rate; the figure
  // reads the frequencies a little late, which the 100 Hz margin absorbs.
  const double f_partial = test::sweep_figure(partial, hz, kRate);
  const double f_blep = test::sweep_figure(blep, hz, kRate);
  const double f_naive = test::sweep_figure(naive, hz, kRate);
  const double f_law = test::sweep_figure(law, hz, kRate);
  std::printf("sweep figures: 64-partial %.1f dB, sync-law %.1f dB, PolyBLEP %.1f dB, naive %.1f dB\n", f_partial,
              f_law, f_blep, f_naive);
  EXPECT_GE(f_partial, 100.0);
  EXPECT_GT(f_partial, f_blep);
  for (const auto& [name, signal] :
       {std::pair{"sweep_64_partial_saw.wav", &partial}, std::pair{"sweep_sync_law_saw.wav", &law},
        std::pair{"sweep_polyblep_saw.wav", &blep}, std::pair{"sweep_naive_saw.wav", &naive}}) {
    ASSERT_TRUE(test::write_float_wav(name, *signal, 48000)) << name;
    std::printf("wrote %s\n", name);
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
