// The table's pass-band accuracy and stop-band attenuation, measured on sines
// read in place at seeded fractional positions, and printed. Frequencies are
// fractions of the source sample rate. A linear interpolator or a table read
// at its nearest phase row without blending misses these by tens of dB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"

namespace tambrelo::dsp {
namespace {

constexpr std::size_t kLength = 4096;
constexpr int kPositions = 1000;
// Also serves as the lowest pass-band frequency, so the sweeps start just above zero; constant
// signals have their own test.
constexpr double kFrequencyStep = 0.0025;
// As an amplitude this is 10^(-85 / 20), about 5.6e-5 of a full-scale sine.
constexpr double kLimitDb = -85.0;

struct Measure {
  // Starts far below any plausible result, so the first real measurement replaces it. An error of
  // exactly zero converts to minus infinity and leaves it in place.
  double worst_db = -400.0;
  double at_frequency = 0.0;
};

double to_db(double amplitude) { return 20.0 * std::log10(amplitude); }

// The largest error against the exact sine (pass band) or the largest output
// (stop band) over sines from `from` to `to`, each read at seeded positions in
// both channels.
Measure measure(const SincTable& table, double rate, double from, double to, bool stop_band) {
  // The seed depends on the rate alone, so the pass and stop bands of one rate start from the same
  // random sequence.
  std::mt19937_64 random(0x5eed0000u + static_cast<unsigned>(rate * 1000.0));
  std::uniform_real_distribution<double> phase_of(0.0, 2.0 * std::numbers::pi);
  // Keeps all 64 taps inside the signal: position 31 puts the first tap on sample 0, and a
  // position just below 4063 puts the last on 4094 of 4095. No end handling can then affect the
  // figures.
  std::uniform_real_distribution<double> position_of(31.0, static_cast<double>(kLength - 33));
  std::vector<float> left(kLength);
  std::vector<float> right(kLength);
  Measure out;
  // Rounding matters because the quotient may fall just below a whole number. From 0.0025 to 0.40
  // there are 159 steps and, with both ends included, 160 frequencies. The range must span at
  // least one step, since the loop divides by this count.
  const int steps = static_cast<int>(std::lround((to - from) / kFrequencyStep));
  for (int step = 0; step <= steps; ++step) {
    const double f = from + (to - from) * step / steps;
    const double w = 2.0 * std::numbers::pi * f;
    const double phase_left = phase_of(random);
    // A separate phase for each channel makes swapped or mixed channels appear as pass-band
    // errors.
    const double phase_right = phase_of(random);
    for (std::size_t n = 0; n < kLength; ++n) {
      left[n] = static_cast<float>(std::sin(w * static_cast<double>(n) + phase_left));
      right[n] = static_cast<float>(std::sin(w * static_cast<double>(n) + phase_right));
    }
    double worst = 0.0;
    for (int k = 0; k < kPositions; ++k) {
      const double p = position_of(random);
      const StereoFrame read = table.read_stereo(left, right, p, rate, false);
      // In the stop band the ideal output is silence, so the whole reading counts as error.
      const double expect_left = stop_band ? 0.0 : std::sin(w * p + phase_left);
      const double expect_right = stop_band ? 0.0 : std::sin(w * p + phase_right);
      worst = std::max({worst, std::fabs(read.left - expect_left), std::fabs(read.right - expect_right)});
    }
    if (to_db(worst) > out.worst_db) out = {to_db(worst), f};
  }
  return out;
}

struct Cell {
  const char* name;
  double rate;
  double from;
  double to;
  bool stop_band;
};

class SincQualityTest : public ::testing::TestWithParam<Cell> {};

TEST_P(SincQualityTest, MeetsItsTarget) {
  const Cell& cell = GetParam();
  const Measure m = measure(*shared_sinc_table(), cell.rate, cell.from, cell.to, cell.stop_band);
  std::printf("rate %.2f, %s %.2f..%.2f: %s %.1f dB (worst at %.4f), target %.0f dB\n", cell.rate,
              cell.stop_band ? "stop band" : "pass band", cell.from, cell.to,
              cell.stop_band ? "largest output" : "largest error", m.worst_db, m.at_frequency, kLimitDb);
  EXPECT_LE(m.worst_db, kLimitDb) << "at " << m.at_frequency << " of the rate";
}

INSTANTIATE_TEST_SUITE_P(Cells, SincQualityTest,
                         ::testing::Values(Cell{"Rate1PassBand", 1.0, kFrequencyStep, 0.40, false},
                                           Cell{"Rate1_25PassBand", 1.25, kFrequencyStep, 0.30, false},
                                           Cell{"Rate1_25StopBand", 1.25, 0.45, 0.5, true},
                                           Cell{"Rate1_5PassBand", 1.5, kFrequencyStep, 0.25, false},
                                           Cell{"Rate1_5StopBand", 1.5, 0.35, 0.5, true},
                                           Cell{"Rate2PassBand", 2.0, kFrequencyStep, 0.15, false},
                                           Cell{"Rate2StopBand", 2.0, 0.28, 0.5, true}),
                         [](const ::testing::TestParamInfo<Cell>& info) { return std::string(info.param.name); });

TEST(SincTableTest, EveryRowSumsToOneAndTheTableHasItsSize) {
  const SincTable& table = *shared_sinc_table();
  ASSERT_EQ(table.taps().size_bytes(), kSincTableBytes);
  double worst = 0.0;
  for (std::size_t level = 0; level < kSincLevels; ++level) {
    for (std::size_t phase = 0; phase < kSincPhaseRows; ++phase) {
      double sum = 0.0;
      // Summing in double keeps the addition from hiding the rounding of the binary32 taps, which
      // is what the limit has to allow for.
      for (float tap : table.row(level, phase)) sum += tap;
      worst = std::max(worst, std::fabs(sum - 1.0));
    }
  }
  std::printf("largest row-sum error %.3g\n", worst);
  EXPECT_LE(worst, 1e-6);
}

// A position just below sample n + 1 blends towards row 512 over a window that starts one sample
// earlier than the window row 0 uses at n + 1. The taps must therefore agree after a shift by one.
TEST(SincTableTest, RowFiveHundredTwelveIsRowZeroOneTapLater) {
  // What makes reads continuous where the position crosses a whole sample.
  const SincTable& table = *shared_sinc_table();
  for (std::size_t level : {std::size_t{0}, std::size_t{13}, std::size_t{32}}) {
    const auto first = table.row(level, 0);
    const auto last = table.row(level, kSincPhases);
    for (std::size_t j = 1; j < kSincTaps; ++j) EXPECT_NEAR(last[j], first[j - 1], 1e-7) << level << " " << j;
    // Tap 0 has no predecessor in row 0, so it is compared with the last tap instead.
    EXPECT_NEAR(last[0], first[kSincTaps - 1], 1e-7);
  }
}

TEST(SincTableTest, AConstantReadsBackAtEveryPhaseRowAndLevel) {
  const SincTable& table = *shared_sinc_table();
  // At 200 samples, the 64-tap window around position 100 stays clear of both ends.
  const std::vector<float> constant(200, 0.75f);
  double worst = 0.0;
  for (std::size_t level = 0; level <= 32; ++level) {
    // Levels 31 and 32 both come from rate 2 and above; 2.5 shows the cap.
    const double rate = level == 32 ? 2.5 : 1.0 + static_cast<double>(level) / 32.0;
    for (std::size_t phase = 0; phase < kSincPhases; ++phase) {
      // 0.0 lands on a phase row and 0.37 between two rows, so both the stored rows and their
      // blends must have unit gain.
      for (double between : {0.0, 0.37}) {
        const double position = 100.0 + (static_cast<double>(phase) + between) / kSincPhases;
        const StereoFrame read = table.read_stereo(constant, constant, position, rate, false);
        worst = std::max({worst, std::fabs(read.left - 0.75), std::fabs(read.right - 0.75)});
      }
    }
  }
  std::printf("largest constant-signal error %.3g\n", worst);
  EXPECT_LE(worst, 1e-6);
}

}  // namespace
}  // namespace tambrelo::dsp
