// Large seeded sets of the point kernels, the interval chain and the sync laws,
// and the listening sweeps, written into the build tree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "../sync/bspline_assembly.hpp"
#include "../sync/sync_oracle.hpp"
#include "exact_chain.hpp"
#include "support/signal_figures.hpp"
#include "support/wav_file.hpp"
#include "tambrelo/synth/phase_reconstruction/decimation_bounds.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"
#include "tambrelo/synth/phase_reconstruction/lagrange_upsample.hpp"
#include "tambrelo/synth/phase_reconstruction/prefilter.hpp"
#include "tambrelo/synth/phase_reconstruction/sine_kernels.hpp"
#include "tier_members.hpp"

namespace tambrelo::reconstruction {
namespace {

using test::same_bits;

using Decimate32Slow = test::EveryMember;
using PointKernelsSlow = test::EveryMember;

// Neither state is reset during the run, so a wrong value that a vector member carried forward
// would show in a later sample even where the current output matches.
TEST_P(Decimate32Slow, AHundredThousandSamplesAgreeWithThePortableMember) {
  DecimatorKernels reference_kernels = DecimatorKernels::design();
  // The design is made once and then copied, so both members share their coefficients bit for bit
  // and differ just in the tier.
  reference_kernels.tier = SimdTier::Portable;
  DecimatorKernels kernels = reference_kernels;
  kernels.tier = GetParam().tier;
  DecimatorState reference_state, state;
  std::mt19937_64 rng(100000);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::array<double, 32> x{};
  for (int n = 0; n < 100000; ++n) {
    for (double& v : x) v = d(rng);
    const double reference = *decimate32(reference_state, reference_kernels, x);
    ASSERT_TRUE(same_bits(*decimate32(state, kernels, x), reference)) << n;
  }
}

// Sines and Lagrange interpolation of a hundred thousand seeded inputs, with
// phases and values from the unit range to the huge.
TEST_P(PointKernelsSlow, SinesAndInterpolationsAgreeWithThePortableMembers) {
  const SineTable table = SineTable::build();
  const LagrangeKernel kernel = LagrangeKernel::build();
  std::mt19937_64 rng(100001);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 60);
  // The value is a unit draw times a power of two: 0.75 with exponent 3 gives 6.0, with exponent
  // -60 about 6.5e-19.
  const auto value = [&] { return std::ldexp(unit(rng), exponent(rng)); };
  for (int n = 0; n < 100000; ++n) {
    Phases32 phases{};
    for (double& p : phases) p = value();
    const Phases32 reference = sine_table_eval32(table, phases);
    // The kernels are called by name here. The two-way choice is enough because the suite is
    // instantiated with the AVX and AVX-512F members alone, and SetUp skips a missing one before
    // the body runs.
    const Phases32 out = GetParam().tier == SimdTier::Avx ? sine_table_eval32_avx(table, phases)
                                                          : sine_table_eval32_avx512(table, phases);
    for (std::size_t i = 0; i < 32; ++i) ASSERT_TRUE(same_bits(out[i], reference[i])) << n << " " << phases[i];
    LaneHistory h{};
    // One scale serves the whole history. With a scale per value the largest would swamp the
    // rounding of the others.
    const double scale = std::ldexp(1.0, exponent(rng));
    for (double& v : h) v = scale * unit(rng);
    // The lane cycles through 0, 1 and 2, so n = 4 reads lane 1.
    const std::size_t lane = static_cast<std::size_t>(n % 3);
    const Lane32 expected = lagrange_dot32(kernel, h, lane);
    const Lane32 got =
        GetParam().tier == SimdTier::Avx ? lagrange_dot32_avx(kernel, h, lane) : lagrange_dot32_avx512(kernel, h, lane);
    for (std::size_t k = 0; k < 32; ++k) ASSERT_TRUE(same_bits(got[k], expected[k])) << n << " " << k;
  }
}

// The portable member is left out because it is the reference. A tier the processor lacks is still
// listed, and reports as skipped.
INSTANTIATE_TEST_SUITE_P(Tiers, Decimate32Slow, ::testing::ValuesIn(test::vector_members()), test::member_name);
INSTANTIATE_TEST_SUITE_P(Tiers, PointKernelsSlow, ::testing::ValuesIn(test::vector_members()), test::member_name);

// Twenty thousand point blocks of mixed magnitude, each block at its own scale
// from the subnormal to 1e300, through decimate_bounds against the exact chain.
TEST(DecimateBoundsSlow, PointBlocksOfEveryScaleHoldTheExactChain) {
  const DecimatorKernels k = DecimatorKernels::design();
  test::ExactChain exact(k);
  DecimatorBoundsState bounds;
  DecimatorState point;
  std::mt19937_64 rng(100002);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  // 2^-1060 lies below the smallest normal binary64 value, 2^-1022, and 2^996 is about 6.7e299.
  // Products at the low end round to the subnormal grid, but the rounded x[i] is what the exact,
  // interval and point chains are each given.
  std::uniform_int_distribution<int> exponent(-1060, 996);
  dsp::test::MpReal y(test::kExact);
  for (int group = 0; group < 2500; ++group) {
    // A run of blocks at one scale, so the rings fill at it, then a jump.
    const double scale = std::ldexp(1.0, exponent(rng));
    // The sample number runs on across groups: group 3 covers samples 24 to 31.
    for (int sample = 8 * group; sample < 8 * group + 8; ++sample) {
      std::array<double, 32> x{};
      std::array<Enclosure, 32> e{};
      for (std::size_t i = 0; i < 32; ++i) {
        x[i] = d(rng) * scale;
        // Zero-width enclosures, so whatever width the result has comes from the interval chain
        // itself and not from its input.
        e[i] = {x[i], x[i]};
      }
      // The three chains carry history, so each must take the same x exactly once per sample. A
      // step left out of one would put it out of line with the others for the samples that follow.
      exact.step(x, y.get());
      const auto out = decimate_bounds(bounds, k, e);
      ASSERT_TRUE(out.has_value()) << sample;
      ASSERT_TRUE(dsp::test::holds(*out, y.get())) << "sample " << sample << " scale " << scale;
      const auto p = decimate32(point, k, x);
      ASSERT_TRUE(p.has_value());
      // The bounds must hold the rounded point result as well as the exact one tested above.
      ASSERT_TRUE(out->lower <= *p && *p <= out->upper) << sample;
    }
  }
}

// Two thousand chained prefilter blocks of mixed magnitude against the exact mix.
TEST(PrefilterSlow, ChainedBlocksHoldTheExactMix) {
  const auto tables = PrefilterTables::build(std::nullopt);
  std::mt19937_64 rng(100003);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-200, 200);
  PrefilterState point;
  PrefilterBoundsState bounds;
  std::vector<std::array<double, 8>> all;
  dsp::test::MpReal sum(test::kExact);
  for (int round = 0; round < 2000; ++round) {
    std::array<IntervalMoments, 32> in{};
    for (auto& iv : in) {
      // The scale is drawn per interval, so neighbours within one block can differ by up to 400
      // binary orders.
      const double scale = std::ldexp(1.0, exponent(rng));
      for (std::size_t j = 0; j < 8; ++j) {
        iv.midpoints[j] = d(rng) * scale;
        // Some moments with room around their midpoints, some exact.
        const double r = round % 2 != 0 ? 1e-6 * std::fabs(iv.midpoints[j]) : 0.0;
        // In an odd round a midpoint of 2.0 becomes [1.999998, 2.000002]. The midpoint stays
        // inside in either case, so the exact mix of the midpoints must lie inside the bounds.
        iv.moments[j] = {iv.midpoints[j] - r, iv.midpoints[j] + r};
      }
      all.push_back(iv.midpoints);
    }
    const auto block = Prefilter::apply(*tables, point, bounds, in);
    ASSERT_TRUE(block.has_value()) << round;
    for (std::size_t n = 0; n < 32; ++n) {
      // The index counts over the whole run: in round 2 there are 96 entries, so n = 5 asks for
      // interval 69.
      test::exact_prefilter_mix(all, all.size() - 32 + n, sum.get());
      ASSERT_TRUE(dsp::test::holds(block->bounds[n], sum.get())) << round << " " << n;
    }
    // apply hands back the next states in its result, and storing them is what chains the blocks.
    // Without this each round would start from empty history while the exact mix still sees the
    // whole run.
    point = block->next_state;
    bounds = block->next_bounds_state;
  }
}

TEST(SyncLawsSlow, ThousandsOfIntervalsHoldTheMpfrQuadrature) {
  const double worst = sync::test::expect_laws_hold_the_oracle(100004, 750);
  std::printf("largest difference from the MPFR quadrature over 3000 intervals: %.3g\n", worst);
}

TEST(ListeningSweeps, WriteTheSawsAndPrintTheirSweepFigures) {
  constexpr double kRate = 48000.0;
  constexpr std::size_t kLength = 4 * 48000;
  const SineTable table = SineTable::build();
  const DecimatorKernels k = DecimatorKernels::design();
  // 20 Hz to 20 kHz exponentially in 4 s; the phase integrates the frequency.
  std::vector<double> hz(kLength);
  // Halfway, at n = 96000, this gives 20·√1000, about 632 Hz.
  for (std::size_t n = 0; n < kLength; ++n) hz[n] = 20.0 * std::pow(1000.0, static_cast<double>(n) / kLength);
  std::vector<double> partial(kLength);
  DecimatorState state;
  double phase = 0.0;  // at the start of output sample n, in turns
  Phases32 phases{};
  std::array<double, 32> x{};
  for (std::size_t n = 0; n < kLength; ++n) {
    const double step = hz[n] / kRate;
    x.fill(0.0);
    // No partial is dropped as the pitch rises. At 20 kHz the 64th is at 1.28 MHz, which folds
    // about the 1.536 MHz inner rate to 256 kHz, still far outside the output band.
    for (int h = 1; h <= 64; ++h) {
      // The frequency is held within one output sample. Dropping whole turns from the phase is
      // harmless because h is an integer, so h times a whole turn is again whole turns.
      for (std::size_t i = 0; i < 32; ++i)
        phases[i] = std::fmod(h * (phase + step * static_cast<double>(i) / 32.0), 1.0);
      const Phases32 s = sine_table_eval32_tiered(table, phases);
      for (std::size_t i = 0; i < 32; ++i) x[i] += s[i] * (-2.0 / (3.141592653589793 * h));
    }
    partial[n] = 0.5 * *decimate32(state, k, x);
    phase = std::fmod(phase + step, 1.0);
  }
  std::vector<double> naive = tambrelo::test::naive_saw(hz, kRate), blep = tambrelo::test::polyblep_saw(hz, kRate);
  std::vector<double> rates(kLength + 3);
  // The three rates past the end repeat the last frequency, since hz has no entries there.
  for (std::size_t n = 0; n < rates.size(); ++n) rates[n] = hz[std::min(n, kLength - 1)] / kRate;
  std::vector<double> law = sync::test::bspline_render(sync::SyncShape::Saw, rates, 0.5);
  for (auto* s : {&naive, &blep, &law})
    for (double& v : *s) v *= 0.5;
  // The decimator delays by 46.5 output samples (31 at each half-band's input
  // rate, 64 at the low-pass's): its output is read against the frequencies
  // it was fed.
  std::vector<double> fed(kLength);
  // The clamp keeps samples 0 to 46 at 20 Hz; sample 47 is the first to read a later point of the
  // sweep, 0.5.
  for (std::size_t n = 0; n < kLength; ++n)
    fed[n] = 20.0 * std::pow(1000.0, std::max(static_cast<double>(n) - 46.5, 0.0) / kLength);
  const double f_partial = tambrelo::test::sweep_figure(partial, fed, kRate);
  const double f_blep = tambrelo::test::sweep_figure(blep, hz, kRate);
  const double f_naive = tambrelo::test::sweep_figure(naive, hz, kRate);
  const double f_law = tambrelo::test::sweep_figure(law, hz, kRate);
  std::printf("sweep figures: 64-partial %.1f dB, sync-law %.1f dB, PolyBLEP %.1f dB, naive %.1f dB\n", f_partial,
              f_law, f_blep, f_naive);
  // These are EXPECTs, so the files are still written for listening when a figure falls short. The
  // sync-law and naive figures are printed without a limit.
  EXPECT_GE(f_partial, 100.0);
  EXPECT_GT(f_partial, f_blep);
  for (const auto& [name, signal] :
       {std::pair{"sweep_64_partial_saw.wav", &partial}, std::pair{"sweep_sync_law_saw.wav", &law},
        std::pair{"sweep_polyblep_saw.wav", &blep}, std::pair{"sweep_naive_saw.wav", &naive}}) {
    ASSERT_TRUE(tambrelo::test::write_float_wav(name, *signal, 48000)) << name;
    std::printf("wrote %s\n", name);
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
