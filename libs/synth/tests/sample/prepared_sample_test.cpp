/*
 * Checks how a prepared sample is read at a position and rate, and how its chain of reduced levels
 * is built. Level k holds the source at 1 / 2^k of its rate; a read picks a level from the size of
 * the rate, reads it through the sinc table and blends in the next level when the rate lies
 * between two factors. The read tests use levels decimated by hand and compare whole reads with
 * their separate steps, and batches with single reads. The preparation tests call prepare_sample
 * and check refusals, level sizes and, with fitted tones, how flat the levels are and how well
 * they reject folding.
 */
#include "tambrelo/synth/sample/prepared_sample.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace tambrelo {
namespace {

constexpr std::size_t kFrames = 1000;

// Left a ramp i / F (positions show), right a sine (rates show).
SampleSource ramp_and_sine(std::size_t frames) {
  SampleSource s;
  for (std::size_t i = 0; i < frames; ++i) {
    s.left.push_back(static_cast<float>(i) / static_cast<float>(frames));
    s.right.push_back(static_cast<float>(std::sin(0.05 * static_cast<double>(i))));
  }
  return s;
}

// Levels made by hand: every factor-th source frame.
PreparedSample hand_made(std::size_t level_count, bool looping = false) {
  auto source = std::make_shared<SampleSource>(ramp_and_sine(kFrames));
  std::vector<SampleLevel> levels;
  for (std::size_t k = 1; k <= level_count; ++k) {
    SampleLevel level;
    // An exact power of two: level 1 has factor 2 and 500 frames, level 3 factor 8 and 125. No
    // low-pass filter runs here, which does not matter to tests that compare one read with
    // another.
    level.factor = std::ldexp(1.0, static_cast<int>(k));
    const auto step = static_cast<std::size_t>(level.factor);
    for (std::size_t i = 0; i < kFrames; i += step) {
      level.left.push_back(source->left[i]);
      level.right.push_back(source->right[i]);
    }
    levels.push_back(std::move(level));
  }
  return PreparedSample{SharedBlock<SampleSource>(std::move(source)), std::move(levels), dsp::shared_sinc_table(),
                        looping};
}

// Exact comparison instead of a tolerance: the paths compared here have to agree to the last bit,
// including the sign of a zero.
bool same_bits(StereoFrame a, StereoFrame b) {
  return std::bit_cast<std::uint32_t>(a.left) == std::bit_cast<std::uint32_t>(b.left) &&
         std::bit_cast<std::uint32_t>(a.right) == std::bit_cast<std::uint32_t>(b.right);
}

TEST(PreparedSampleRead, LevelChoiceAndFade) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::size_t levels;
    double rate;
    std::size_t level;
    double first_rate;  // the level rate of the first read
    double fade;
    double second_rate;  // of the read at the next level, when fading
  };
  // The level is the one with the largest factor not above the size of the rate, the source
  // counting as factor 1. Rate 3 on factors 2 and 4 picks level 1 at 3 / 2 = 1.5, with a fade of
  // 0.5 towards level 2 at 3 / 4 = 0.75. Past the last level there is nothing to fade to and the
  // level rate stops at 2, as for 100 / 8 = 12.5. NaN and infinite rates count as 0.
  const Case cases[] = {
      {"no levels, rate 1.5", 0, 1.5, 0, 1.5, 0.0, 0.0},
      {"no levels, rate 3 saturates", 0, 3.0, 0, 2.0, 0.0, 0.0},
      {"no levels, rate -0.5", 0, -0.5, 0, 0.5, 0.0, 0.0},
      {"factors 2 4, rate 1.5", 2, 1.5, 0, 1.5, 0.5, 0.75},
      {"factors 2 4, rate exactly 2", 2, 2.0, 1, 1.0, 0.0, 0.0},
      {"factors 2 4, rate 3", 2, 3.0, 1, 1.5, 0.5, 0.75},
      {"factors 2 4, rate -3", 2, -3.0, 1, 1.5, 0.5, 0.75},
      {"factors 2 4, rate 4 reads the last level", 2, 4.0, 2, 1.0, 0.0, 0.0},
      {"factors 2 4 8, rate 100", 3, 100.0, 3, 2.0, 0.0, 0.0},
      {"factors 2 4 8, rate 0.7", 3, 0.7, 0, 0.7, 0.0, 0.0},
      {"rate 0", 3, 0.0, 0, 0.0, 0.0, 0.0},
      {"rate NaN", 3, nan, 0, 0.0, 0.0, 0.0},
      {"rate infinite", 3, inf, 0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const PreparedSample sample = hand_made(c.levels);
    const SampleLevelChoice choice = sample.choose_level(c.rate);
    EXPECT_EQ(choice.level, c.level) << c.name;
    EXPECT_EQ(choice.fade, c.fade) << c.name;
    EXPECT_EQ(sample.level_request(choice.level, 300.0, choice.magnitude).rate, c.first_rate) << c.name;
    const StereoFrame first = sample.read_at_level(choice.level, 300.0, choice.magnitude);
    StereoFrame expected = first;
    if (c.fade != 0.0) {
      EXPECT_EQ(sample.level_request(choice.level + 1, 300.0, choice.magnitude).rate, c.second_rate) << c.name;
      const StereoFrame second = sample.read_at_level(choice.level + 1, 300.0, choice.magnitude);
      // Each fading case in the table has a fade of 0.5, so both weights are constants; a case
      // with another fade would need 1 - fade and fade here.
      expected.left = static_cast<float>(0.5 * first.left + 0.5 * static_cast<double>(second.left));
      expected.right = static_cast<float>(0.5 * first.right + 0.5 * static_cast<double>(second.right));
    }
    EXPECT_TRUE(same_bits(sample.read(300.0, c.rate), expected)) << c.name;
  }
  const PreparedSample two = hand_made(2);
  // The sign of the rate plays no part in a single read; rates 3 and -3 choose the same level and
  // fade.
  EXPECT_TRUE(same_bits(two.read(400.25, -3.0), two.read(400.25, 3.0)));
}

TEST(PreparedSampleRead, PositionsOutsideTheSource) {
  struct Case {
    const char* name;
    bool looping;
    double position;
    double level_position;
  };
  // Looping wraps by the frame count, so -10 becomes 990 and 1500 becomes 500. Without it a
  // position stops at frame 0 or at the last frame, 999.
  const Case cases[] = {
      {"clamped below", false, -10.0, 0.0},
      {"wrapped below", true, -10.0, 990.0},
      {"clamped above", false, 1500.0, 999.0},
      {"wrapped above", true, 1500.0, 500.0},
      {"NaN reads position 0", true, std::numeric_limits<double>::quiet_NaN(), 0.0},
  };
  for (const Case& c : cases) {
    const PreparedSample sample = hand_made(0, c.looping);
    EXPECT_EQ(sample.level_request(0, c.position, 1.0).position, c.level_position) << c.name;
    // Goes straight to the sinc table with the position already mapped, so the comparison shows
    // that read does the mapping and hands on the looping flag.
    const StereoFrame direct =
        sample.sinc->read_stereo(sample.source->left, sample.source->right, c.level_position, 1.0, c.looping);
    EXPECT_TRUE(same_bits(sample.read(c.position, 1.0), direct)) << c.name;
  }
  // The ramp shows the frame read.
  EXPECT_NEAR(hand_made(0, false).read(-10.0, 1.0).left, 0.0f, 1e-3f);
}

TEST(PreparedSampleRead, BatchLanesEqualSingleReads) {
  const PreparedSample sample = hand_made(3, true);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> position(-200.0, 1200.0);
  // Reaches past the last factor, 8, in both directions, so the lanes of one batch can differ in
  // level and in whether they fade.
  std::uniform_real_distribution<double> rate(-12.0, 12.0);
  for (int trial = 0; trial < 50; ++trial) {
    std::array<double, 8> positions{};
    std::array<double, 8> rates{};
    for (std::size_t i = 0; i < 8; ++i) {
      positions[i] = position(random);
      rates[i] = rate(random);
    }
    // One lane with a NaN rate must act as rate 0 and leave its seven neighbours equal to their
    // single reads.
    if (trial == 0) rates[3] = std::numeric_limits<double>::quiet_NaN();
    std::array<StereoFrame, 8> eight{};
    sample.read_batch8(eight, positions, rates);
    std::array<StereoFrame, 4> low{};
    std::array<StereoFrame, 4> high{};
    // The same inputs again as two halves: lanes 4 to 7 of the batch of eight are lanes 0 to 3 of
    // the high half.
    sample.read_batch4(low, std::span<const double, 4>(positions.data(), 4),
                       std::span<const double, 4>(rates.data(), 4));
    sample.read_batch4(high, std::span<const double, 4>(positions.data() + 4, 4),
                       std::span<const double, 4>(rates.data() + 4, 4));
    for (std::size_t i = 0; i < 8; ++i) {
      const StereoFrame single = sample.read(positions[i], rates[i]);
      EXPECT_TRUE(same_bits(eight[i], single)) << "trial " << trial << " lane " << i;
      EXPECT_TRUE(same_bits(i < 4 ? low[i] : high[i - 4], single)) << "trial " << trial << " lane " << i;
    }
  }
}

TEST(PreparedSampleRead, BatchCallsMadeOnlyWhenALaneFades) {
  const PreparedSample sample = hand_made(3);
  const std::array<double, 8> positions{10, 20, 30, 40, 50, 60, 70, 80};
  std::array<double, 8> rates{0.1, 0.5, 0.9, 0.99, -0.7, 0.0, 1.0, 0.3};
  std::array<StereoFrame, 8> out{};
  // The return value counts the batch reads made: one for the chosen levels and a second only if
  // some lane fades. No rate here exceeds 1 in size, so the source alone is read.
  EXPECT_EQ(sample.read_batch8(out, positions, rates), 1u);
  std::array<StereoFrame, 4> four{};
  EXPECT_EQ(sample.read_batch4(four, std::span<const double, 4>(positions.data(), 4),
                               std::span<const double, 4>(rates.data(), 4)),
            1u);
  // A single lane between the source and level 1 is enough to cost the whole batch the second
  // read.
  rates[5] = 1.5;
  EXPECT_EQ(sample.read_batch8(out, positions, rates), 2u);
  // Rates on level factors read one level each.
  rates = {2.0, 4.0, 8.0, 16.0, 1.0, 0.25, 100.0, -2.0};
  // 16 and 100 lie past the last factor, 8, so they have no next level to fade to either.
  EXPECT_EQ(sample.read_batch8(out, positions, rates), 1u);
}

TEST(PrepareSample, RefusalsAndLevelSizes) {
  const std::vector<float> one(1, 0.5f);
  const std::vector<float> two(2, 0.5f);
  const std::vector<float> none;
  {
    const auto r = prepare_sample(none, none, 48000, false);
    ASSERT_FALSE(r.has_value());
    const auto* region = std::get_if<SampleRegionError>(&r.error());
    ASSERT_NE(region, nullptr);
    // Compares the characters, not the pointers, so the wording of the message is part of what is
    // tested.
    EXPECT_STREQ(region->text, "sample region requires source frames");
  }
  {
    const auto r = prepare_sample(one, two, 48000, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SamplePreparationError(SampleAssetError{SampleAssetError::UnequalChannels{}}));
  }
  {
    const auto r = prepare_sample(one, one, 0, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SamplePreparationError(SampleAssetError{SampleAssetError::InvalidSampleRate{}}));
  }
  struct Case {
    std::size_t frames;
    std::vector<std::size_t> level_frames;
  };
  // Each level has half the frames of the one before, rounded up: 3125 gives 1563. These cases
  // show two ends to the chain. A level of fewer than 64 frames is not made, so 127 frames get one
  // level of 64 and 126, which would give 63, get none. The longest case stops at eight levels,
  // although 391 frames could still be halved to 196.
  const Case cases[] = {
      {1, {}},
      {126, {}},
      {127, {64}},
      {1000, {500, 250, 125}},
      {100'000, {50'000, 25'000, 12'500, 6'250, 3'125, 1'563, 782, 391}},
  };
  for (const Case& c : cases) {
    const std::vector<float> frames(c.frames, 0.25f);
    const auto r = prepare_sample(frames, frames, 44100, false);
    ASSERT_TRUE(r.has_value()) << c.frames;
    // The first star unwraps the result, the second the handle to the sample inside it; s is valid
    // only while r lives.
    const PreparedSample& s = **r;
    EXPECT_EQ(s.frame_count(), c.frames);
    EXPECT_EQ(s.source->sample_rate, 44100u);
    ASSERT_EQ(s.levels.size(), c.level_frames.size()) << c.frames;
    for (std::size_t k = 0; k < s.levels.size(); ++k) {
      EXPECT_EQ(s.levels[k].frame_count(), c.level_frames[k]) << c.frames << " level " << k + 1;
      EXPECT_EQ(s.levels[k].right.size(), c.level_frames[k]);
      // The list holds only the reduced copies, so index 0 is level 1 with factor 2, while level 0
      // in the read calls is the source.
      EXPECT_EQ(s.levels[k].factor, std::ldexp(1.0, static_cast<int>(k + 1)));
      // A constant stays constant.
      EXPECT_NEAR(s.levels[k].left[c.level_frames[k] / 2], 0.25f, 1e-6f);
    }
  }
}

// Amplitude of a tone of `cycles` per level frame and the RMS of what else is
// left, over the level's middle (its ends hold the edge frames' response).
struct ToneFigures {
  // A peak value: 0.5 for a tone from prepared_tone that passes unchanged.
  double amplitude;
  // A root mean square, so it cannot be combined with the amplitude until that is divided by the
  // square root of 2.
  double residual;
};
ToneFigures tone_figures(std::span<const float> frames, double cycles) {
  // Frames skipped at each end. The input must be longer than twice this, or the unsigned
  // subtraction below wraps around. The shortest level measured is 65536 / 64 = 1024 frames, which
  // leaves 704.
  const std::size_t margin = 160;
  const auto n = static_cast<double>(frames.size() - 2 * margin);
  // The least-squares fit of a cos + b sin over the window.
  double cc = 0.0, ss = 0.0, cs = 0.0, xc = 0.0, xs = 0.0;
  for (std::size_t i = margin; i < frames.size() - margin; ++i) {
    const double w = 2.0 * std::numbers::pi * cycles * static_cast<double>(i);
    cc += std::cos(w) * std::cos(w);
    ss += std::sin(w) * std::sin(w);
    cs += std::cos(w) * std::sin(w);
    xc += frames[i] * std::cos(w);
    xs += frames[i] * std::sin(w);
  }
  // Solves the two normal equations for a and b. The cross term cs stays in because the window
  // need not hold whole cycles. At 0 or 0.5 cycles per frame the sine vanishes and det drops to
  // about 0, so such tones cannot be fitted.
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det;
  const double b = (xs * cc - xc * cs) / det;
  double residual = 0.0;
  for (std::size_t i = margin; i < frames.size() - margin; ++i) {
    const double w = 2.0 * std::numbers::pi * cycles * static_cast<double>(i);
    const double r = frames[i] - (a * std::cos(w) + b * std::sin(w));
    residual += r * r;
  }
  // Joining a and b makes the amplitude independent of the tone's phase, so a delay in the level
  // does not count as an error.
  return {std::hypot(a, b), std::sqrt(residual / n)};
}

// The floor keeps a ratio of 0 from giving minus infinity; the lowest result is -240 dB.
double decibels(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

// A tone of amplitude 0.5 in both channels, prepared.
auto prepared_tone(std::size_t frames, double cycles) {
  // Here cycles are counted per source frame, not per level frame as in tone_figures, so callers
  // divide by the level's factor: 0.45 at level 3 becomes 0.45 / 8 = 0.05625.
  std::vector<float> tone(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    tone[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * cycles * static_cast<double>(i)));
  }
  return prepare_sample(tone, tone, 48000, false);
}

TEST(PrepareSample, LevelsAreFlatAndRejectWhatWouldFold) {
  constexpr std::size_t frames = 1 << 16;
  // Frequencies in cycles per frame of level k: flat below its band edge,
  // rejected between its Nyquist frequency and the level above's.
  const std::array<double, 4> passband{0.05, 0.2, 0.35, 0.45};
  const std::array<double, 4> folding{0.53, 0.65, 0.8, 0.95};
  double worst_ripple = 0.0;
  // Below the -240 dB floor of decibels, so the first measured value replaces it.
  double worst_rejection = -300.0;
  for (std::size_t k = 1; k <= 6; ++k) {
    const double factor = std::ldexp(1.0, static_cast<int>(k));
    for (const double f : passband) {
      const auto r = prepared_tone(frames, f / factor);
      ASSERT_TRUE(r.has_value());
      const ToneFigures figures = tone_figures((*r)->levels[k - 1].left, f);
      const double ripple = std::fabs(decibels(figures.amplitude / 0.5));
      worst_ripple = std::max(worst_ripple, ripple);
      // 0.001 dB is about 0.012 % in amplitude, so the tone of 0.5 must come back between roughly
      // 0.49994 and 0.50006. Gain and loss count alike.
      EXPECT_LT(ripple, 0.001) << "level " << k << " at " << f;
    }
    for (const double f : folding) {
      const auto r = prepared_tone(frames, f / factor);
      ASSERT_TRUE(r.has_value());
      // A tone at f between 0.5 and 1 cycles per level frame folds to 1 - f: 0.65 would show up at
      // 0.35, so the fit looks there. Whatever leaks to other frequencies ends up in the residual.
      const ToneFigures figures = tone_figures((*r)->levels[k - 1].left, 1.0 - f);
      // Both parts are brought to root mean square, added as powers and set against the input
      // tone's 0.5 / sqrt(2). A folded amplitude of 0.00005 with no residual is a ratio of 0.0001,
      // or -80 dB, just at the limit.
      const double rejection =
          decibels(std::hypot(figures.amplitude / std::sqrt(2.0), figures.residual) / (0.5 / std::sqrt(2.0)));
      worst_rejection = std::max(worst_rejection, rejection);
      EXPECT_LT(rejection, -80.0) << "level " << k << " at " << f;
    }
  }
  std::printf("levels 1-6: passband ripple at most %.5f dB up to 0.45 of a level's rate; folding tones at %.1f dB\n",
              worst_ripple, worst_rejection);
}

}  // namespace
}  // namespace tambrelo
