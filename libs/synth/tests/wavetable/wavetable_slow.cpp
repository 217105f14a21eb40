// Large seeded sets of the wavetable checks, and the listening sweep of the
// point read written into the build tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "../phase_reconstruction/affine_reader_check.hpp"
#include "../phase_reconstruction/periodic_taylor_check.hpp"
#include "mip_table_check.hpp"
#include "mixture_check.hpp"
#include "support/signal_figures.hpp"
#include "support/wav_file.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"
#include "wavetable_fixtures.hpp"

namespace tambrelo::reconstruction {
namespace {

TEST(WavetableBoundsSlow, DenseGridsOverEveryTableAndRandomOnes) {
  const test_tables::BoundCheck dense{2048, 256, 64, 24, 7110};
  std::vector<std::vector<tambrelo::test::Harmonics>> tables = {test_tables::sine(),
                                                                test_tables::saw(),
                                                                test_tables::morph(),
                                                                test_tables::silent(),
                                                                test_tables::top_harmonic_alone(),
                                                                test_tables::tiny_saw()};
  std::mt19937_64 rng(7111);
  // Six random tables with one, two or three frames, each built from a larger size argument than
  // the last: 8, 28, up to 108.
  for (int i = 0; i < 6; ++i) {
    const auto built = test_taylor::random_frames(rng, 1 + i % 3, 8 + 20 * i);
    std::vector<tambrelo::test::Harmonics> frames;
    // The coefficients of level 0 are copied back into plain harmonic lists so that the random
    // tables pass through the same build call as the fixed ones.
    for (const WavetableFrame& f : built.geometry.table->levels[0].frames) {
      tambrelo::test::Harmonics c;
      for (const HarmonicCoefficient& z : f.coefficients) c.emplace_back(z.re, z.im);
      frames.push_back(c);
    }
    tables.push_back(frames);
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    // Names the table in a failure message: 0 to 5 are the fixed tables in the order above, 6 to
    // 11 the random ones.
    SCOPED_TRACE(testing::Message() << "table " << t);
    test_tables::check_bounds(test_tables::build(tables[t]), dense);
  }
}

TEST(PeriodicTaylorSlow, ManyFramesAndIntervals) {
  std::mt19937_64 rng(7112);
  for (int table = 0; table < 40; ++table) {
    // The size argument runs from 8 to 122 in steps of 6 and then repeats, so each size is met by
    // two different random tables.
    const auto built = test_taylor::random_frames(rng, 4, 8 + 6 * (table % 20));
    const auto& frames = built.geometry.table->levels[0].frames;
    // These pointers refer to frames owned by built, which has to live until the trials are done.
    const std::array<const WavetableFrame*, 4> all{&frames[0], &frames[1], &frames[2], &frames[3]};
    for (int trial = 0; trial < 25; ++trial) {
      const auto [lo, hi] = test_taylor::random_interval(rng);
      // Even trials take the AVX2 path where the processor has it and odd trials do not, so both
      // are checked on the same frames. Without AVX2 every trial runs the other path.
      const auto batch = prepare_periodic_taylor_batch(all, 4, lo, hi, table_features().avx2 && trial % 2 == 0);
      for (std::size_t c = 0; c < 4; ++c) {
        // Silent frames stay in the batch of four but get no series check.
        if (frames[c].silent == 1) continue;
        test_taylor::check_series(frames[c], batch[c], lo, hi, rng, 3);
      }
    }
  }
}

TEST(AffineReaderSlow, ManySteadyNotesInEverySubInterval) {
  const auto morph = test_tables::build(test_tables::morph());
  const auto saw = test_tables::build(test_tables::saw());
  const WavetableGeometry gm = test_tables::bound(morph);
  const WavetableGeometry gs = test_tables::bound(saw);
  std::mt19937_64 rng(7113);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::size_t> all(32);
  // Lists all 32 sub-intervals, so the reader is checked in each of them.
  for (std::size_t j = 0; j < 32; ++j) all[j] = j;
  for (int note = 0; note < 60; ++note) {
    const bool is_morph = note % 2 == 0;
    const WavetableGeometry& g = is_morph ? gm : gs;
    // The cell count turns a limit in cells into one in phase: 126 × 32 / 256 = 15.75 for the
    // morph table and 126 × 32 / 1024 = 3.9375 for the saw, forwards or backwards.
    const double cells = is_morph ? 256.0 : 1024.0;
    // Up to 126 cells per sub-interval of level 0, either way; sometimes none.
    const double advance = unit(rng) < 0.1 ? 0.0 : (2.0 * unit(rng) - 1.0) * 126.0 * 32.0 / cells;
    // The exponent is 0 to 20, so the start phase can be as large as 2^19 in magnitude. This
    // exercises phases with many whole cycles as well as small ones.
    const double phase = std::ldexp(unit(rng) - 0.5, static_cast<int>(unit(rng) * 21.0));
    const double amplitude = unit(rng) < 0.1 ? 0.0 : 2.0 * unit(rng) - 1.0;
    // Spreads the frequencies evenly over the octaves: 0 gives 20 Hz, 0.5 about 632 Hz, and values
    // near 1 approach 20 kHz.
    const double hz = 20.0 * std::pow(1000.0, unit(rng));
    const AffineCarrier carrier = test_reader::steady(phase, advance, amplitude, unit(rng), hz);
    test_reader::check_reader(g, carrier, 0, 32, 0.0, all);
  }
}

TEST(WavetableMixtureSlow, VariationBoundsOfManyDrifts) {
  const auto morph = test_tables::build(test_tables::morph());
  const WavetableGeometry g = test_tables::bound(morph);
  // The generator is handed on to the check, so a fixed seed makes the whole run repeatable.
  std::mt19937_64 rng(7114);
  test_tables::check_variation(g, rng, 2000, 8);
}

TEST(ListeningSweeps, WriteTheWavetableSawAndPrintItsSweepFigure) {
  constexpr double kRate = 48000.0;
  constexpr std::size_t kLength = 4 * 48000;
  const auto saw = test_tables::build(test_tables::saw());
  // 20 Hz to 20 kHz exponentially in 4 s; the phase integrates the frequency.
  std::vector<double> hz(kLength);
  // Halfway through, at sample 96000, the frequency is 20 × √1000, about 632 Hz.
  for (std::size_t n = 0; n < kLength; ++n) hz[n] = 20.0 * std::pow(1000.0, static_cast<double>(n) / kLength);
  std::vector<double> read(kLength);
  double phase = 0.0;
  for (std::size_t n = 0; n < kLength; ++n) {
    read[n] = 0.5 * WavetableBank::read_band_limited(*saw.bank, phase, 0.0f, static_cast<float>(hz[n]), 48000.0f);
    phase += hz[n] / kRate;
    // Dropping the whole cycles at each step keeps the phase within one cycle. The sweep passes
    // through more than 11000 cycles, and an unwrapped sum would lose fractional precision as it
    // grew.
    phase -= std::floor(phase);
  }
  const double f_read = tambrelo::test::sweep_figure(read, hz, kRate);
  const double f_blep = tambrelo::test::sweep_figure(tambrelo::test::polyblep_saw(hz, kRate), hz, kRate);
  const double f_naive = tambrelo::test::sweep_figure(tambrelo::test::naive_saw(hz, kRate), hz, kRate);
  std::printf("sweep figures: wavetable read %.1f dB, PolyBLEP %.1f dB, naive %.1f dB\n", f_read, f_blep, f_naive);
  // These two expectations do not end the test, so the sweep is still written for listening when a
  // figure falls short.
  EXPECT_GE(f_read, 65.0);
  EXPECT_GT(f_read, f_blep);
  // The name is relative, so the file lands in the directory the test is run from.
  ASSERT_TRUE(tambrelo::test::write_float_wav("sweep_wavetable_saw.wav", read, 48000));
  std::printf("wrote sweep_wavetable_saw.wav\n");
}

}  // namespace
}  // namespace tambrelo::reconstruction
