/*
 * Tests the estimator on generated sines whose frequency and level are known, then its peak search
 * and note naming directly on small hand-made inputs. The rejection table and the edge cases work
 * as counterparts: several inputs sit just on either side of the same limit, such as 959 and 960
 * samples. Both use the smoke settings where the band itself is not under test.
 */
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/pitch/tuner.hpp"

namespace tambrelo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<float> sine(double frequency, double amplitude, std::size_t count, double rate = 48000.0) {
  std::vector<float> v(count);
  for (std::size_t j = 0; j < count; ++j) {
    v[j] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(j) / rate));
  }
  return v;
}

// The band covers bins 82 to 97, since the request of 65536 is cut to 16384 for a block of 4096
// samples.
const PitchSettings kSmokeSettings{240.0, 285.0, 0.001, 0.0, 65536};

TEST(EstimatePitch, MiddleCSineIsNamedWithinHalfACent) {
  const std::vector<float> c4 = sine(261.6256, 0.5, 48000);
  const auto estimate = estimate_pitch(c4, 48000, kSmokeSettings);
  ASSERT_TRUE(estimate.has_value());
  EXPECT_EQ(estimate->note, "C4");
  EXPECT_NEAR(estimate->frequency_hz, 261.6256, 0.08);
  EXPECT_LT(std::abs(estimate->cents), 0.5);
  // The score is low even for a pure sine: 0.08 means a peak only 1 + 20 * 0.08 = 2.6 times the
  // mean of the 16 searched bins.
  EXPECT_NEAR(estimate->confidence, 0.08, 0.01);
  EXPECT_NEAR(estimate->level, 0.5 / std::numbers::sqrt2, 0.001);
}

TEST(EstimatePitch, AnswersNothingWhenAConditionIsUnmet) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::uint32_t rate;
    PitchSettings settings;
  };
  // Each row is meant to stop at one gate. The silent row passes a minimum level of 0 and fails
  // because no bin has power; the band of 261 to 262 Hz rounds inward to first bin 90 and last bin
  // 89.
  const std::vector<Case> cases = {
      {"no samples", {}, 48000, kSmokeSettings},
      {"rate 0", sine(261.6, 0.5, 48000), 0, kSmokeSettings},
      {"500 samples", sine(261.6, 0.5, 500), 48000, kSmokeSettings},
      // 2 x 48000 / 100 = 960 samples needed.
      {"fewer than two periods of the band's floor", sine(261.6, 0.5, 959), 48000, {100.0, 400.0, 0.0, 0.0, 4096}},
      {"too quiet", sine(261.6, 0.0005, 48000), 48000, kSmokeSettings},
      {"all zero even with level 0", std::vector<float>(48000, 0.0f), 48000, {240.0, 285.0, 0.0, 0.0, 65536}},
      {"band floor at half the rate", sine(261.6, 0.5, 48000), 48000, {24000.0, 30000.0, 0.0, 0.0, 65536}},
      {"band inverted", sine(261.6, 0.5, 48000), 48000, {285.0, 240.0, 0.0, 0.0, 65536}},
      {"band narrower than two bins", sine(261.6, 0.5, 48000), 48000, {261.0, 262.0, 0.0, 0.0, 65536}},
      {"confidence above 1 required", sine(261.6, 0.5, 48000), 48000, {240.0, 285.0, 0.0, 1.5, 65536}},
      // Peak at bin 97 of 2.9296875 Hz, refined to about 97.45: above 285 Hz.
      {"refined above the band's top", sine(285.5, 0.5, 48000), 48000, kSmokeSettings},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(estimate_pitch(c.samples, c.rate, c.settings).has_value()) << c.name;
  }
}

TEST(EstimatePitch, EdgesThatStillGiveAnEstimate) {
  // Exactly the required 960 samples.
  const auto short_block = estimate_pitch(sine(261.6, 0.5, 960), 48000, {100.0, 400.0, 0.0, 0.0, 4096});
  ASSERT_TRUE(short_block.has_value());
  EXPECT_EQ(short_block->note, "C4");

  // Just inside the band's top after refinement.
  const auto near_top = estimate_pitch(sine(284.9, 0.5, 48000), 48000, kSmokeSettings);
  ASSERT_TRUE(near_top.has_value());
  EXPECT_NEAR(near_top->frequency_hz, 284.9, 0.5);

  // NaN settings never reject: the band becomes 1 Hz .. half the rate, which
  // needs two seconds of samples.
  const auto open = estimate_pitch(sine(1000.0, 0.5, 96000), 48000, {kNaN, kNaN, kNaN, kNaN, 0});
  ASSERT_TRUE(open.has_value());
  // The size 0 is raised to 2048, which makes bins 23.4375 Hz wide. The nearest bin centre is
  // 1007.8 Hz, so a tolerance of 3 Hz is met only through the refinement.
  EXPECT_NEAR(open->frequency_hz, 1000.0, 3.0);
  EXPECT_EQ(open->note, "B5");

  // A loud signal's level is clamped to 1.
  const auto loud = estimate_pitch(sine(440.0, 3.0, 8192), 48000, {200.0, 800.0, 0.0, 0.0, 4096});
  ASSERT_TRUE(loud.has_value());
  // Unclamped, the level would be 3 / sqrt(2), about 2.12.
  EXPECT_EQ(loud->level, 1.0);
  EXPECT_EQ(loud->note, "A4");
}

TEST(FindSpectrumPeak, LowestOfEqualBinsWinsAndPowersAreSummed) {
  // The larger values 9 and 7 lie outside bins 1 to 5 and must be ignored; bins 2 and 4 tie at 3.
  const std::vector<float> spectrum{9.0f, 1.0f, 3.0f, 2.0f, 3.0f, 0.5f, 7.0f};
  const SpectrumPeak peak = find_spectrum_peak(spectrum, 1, 5);
  EXPECT_EQ(peak.bin, 2u);
  EXPECT_EQ(peak.power, 9.0);
  EXPECT_EQ(peak.power_sum, 1.0 + 9.0 + 4.0 + 9.0 + 0.25);

  const std::vector<float> flat(8, 0.0f);
  // Zero power is not strictly above the starting peak of 0, so the bin stays 0.
  EXPECT_EQ(find_spectrum_peak(flat, 1, 6).bin, 0u);
}

TEST(NearestNote, NamesOctavesAndCents) {
  struct Case {
    double frequency;
    const char* note;
    double cents;
  };
  // 452 and 455 Hz lie on either side of the midpoint between A4 and A#4, near 452.9 Hz, so the
  // name changes and the cents turn negative.
  const Case cases[] = {
      {440.0, "A4", 0.0}, {261.6255653, "C4", 0.0},  {27.5, "A0", 0.0},    {8.175798915643707, "C-1", 0.0},
      {7.9, "B-2", 40.6}, {466.1637615, "A#4", 0.0}, {452.0, "A4", 46.58}, {455.0, "A#4", -41.96},
  };
  for (const Case& c : cases) {
    const NearestNote named = nearest_note(c.frequency);
    EXPECT_EQ(named.note, c.note) << c.frequency;
    EXPECT_NEAR(named.cents, c.cents, 0.05) << c.frequency;
  }
  // NaN becomes note number 0, which is C-1.
  EXPECT_EQ(nearest_note(kNaN).note, "C-1");
  // log2(0) saturates the note number at the lowest 32-bit value.
  EXPECT_EQ(nearest_note(0.0).note, "E-178956972");
}

}  // namespace
}  // namespace tambrelo
