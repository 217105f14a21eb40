// The resident voice's positions without a chain of additions, and its reads
// four, eight and sixteen frames at a time: each must give bit for bit what
// stepping and reading one frame after another gives.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ogg_fixture.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/instruments/piano/even_steps.hpp"
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"

namespace tambrelo {
namespace {

// Bit patterns, so that -0 and NaN count too.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
// Vectors of different lengths compare unequal, because both end iterators are passed.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](float x, float y) { return same_bits(x, y); });
}

// The top of the binade that holds x (x >= 1).
double binade_top(double x) {
  // frexp scales x to a fraction in [0.5, 1), so the exponent it gives is that of the next power
  // of two above x: 1000.25 yields 10 and thus 1024. An exact power moves up as well, so 1.0 gives
  // 2.0.
  int exponent = 0;
  (void)std::frexp(x, &exponent);
  return std::ldexp(1.0, exponent);
}

// Every position up to the count equals the one repeated addition reaches,
// and a count short of n stops only where the next sum reaches the binade's
// top.
void expect_even(double position, double step, std::size_t n, std::size_t count, double increment) {
  // Adds the real step one at a time and compares each sum with the closed form that uses the
  // increment. The loop includes k = count, because count additions lead to count + 1 positions,
  // the starting one among them.
  double p = position;
  for (std::size_t k = 0; k <= count; ++k) {
    ASSERT_EQ(p, position + static_cast<double>(k) * increment) << "after " << k << " additions";
    p += step;
  }
  // A count of 0 is left out here, since it can also mean that the inputs were refused, for
  // example because of a tie, and not that the top was near.
  if (count > 0 && count < n) {
    const double reached = position + static_cast<double>(count) * increment;
    EXPECT_GE(step, binade_top(position) - reached) << "stopped early at " << count;
  }
}

TEST(EvenSteps, PositionsEqualRepeatedAdditionUpToTheBinadeEdge) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // From 1000.25, 22 steps reach about 1023.56 and one more would pass 1024. From 3.0 by 0.25 the
  // fourth sum would be exactly 4.0, so 3 are taken. Within a binade doubles are evenly spaced, so
  // each addition rounds the step alike, except on a tie: there the result goes to the even
  // neighbour and depends on the position, so no single increment fits.
  struct Case {
    const char* name;
    double position, step;
    std::size_t n;
    std::size_t count;
  } cases[] = {
      {"a semitone up, to the top of [512, 1024)", 1000.25, 1.0594630943592953, 256, 22},
      {"stops at n", 1000.25, 1.0594630943592953, 5, 5},
      {"the sum that reaches the top is not taken", 3.0, 0.25, 10, 3},
      {"a step below half a unit never moves", 1.5, 1e-17, 300, 300},
      {"half a unit is a tie", 1.0, 0x1p-53, 10, 0},
      {"three halves of a unit too", 3.0, 3 * 0x1p-52, 10, 0},
      {"just off a tie", 1.0, 0x1p-53 + 0x1p-80, 10, 10},
      {"below 1", 0.5, 0.1, 10, 0},
      {"the first sum leaves the binade", 1.9, 0.2, 10, 0},
      {"no additions asked", 5.0, 1.0, 0, 0},
      {"a step of 0", 5.0, 0.0, 10, 0},
      {"a negative step", 5.0, -1.0, 10, 0},
      {"an infinite step", 5.0, inf, 10, 0},
      {"a NaN position", nan, 1.0, 10, 0},
      {"a position from 2^52 on", 0x1p52, 1.0, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double increment = 0.0;
    const std::size_t count = even_steps(c.position, c.step, c.n, increment);
    EXPECT_EQ(count, c.count);
    // Refused inputs skip the comparison, which a NaN position would fail even before the first
    // addition, because NaN never equals itself.
    if (count > 0) expect_even(c.position, c.step, c.n, count, increment);
  }
  // Steps and positions at random, most of them crossing a binade's edge.
  std::mt19937_64 random(5);
  // The fixed seed repeats the same cases on each run. Drawing the exponent evenly, and not the
  // position, gives each binade from 1 to 2^20 an equal share.
  std::uniform_real_distribution<double> exponent(0.0, 20.0), steps(0.0, 2.5);
  for (int i = 0; i < 4000; ++i) {
    const double position = std::exp2(exponent(random));
    const double step = steps(random) + 1e-6;
    double increment = 0.0;
    const std::size_t count = even_steps(position, step, 256, increment);
    SCOPED_TRACE(std::to_string(position) + " by " + std::to_string(step));
    expect_even(position, step, 256, count, increment);
    // A failed ASSERT inside expect_even leaves only that function, so the loop has to stop itself
    // or it would report thousands of follow-on failures.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(EvenSteps, StepsBelowCountsThePositionsUnderTheLimit) {
  // The limit is exclusive, so with 5.0 the position 5 is not counted, but with 5.5 it is. The
  // count never exceeds m, and an increment of 0 below the limit gives all m positions.
  struct Case {
    double position, increment;
    std::size_t m;
    double limit;
    std::size_t count;
  } cases[] = {
      {1.0, 1.0, 10, 5.0, 4},  // 1, 2, 3, 4
      {1.0, 1.0, 10, 5.5, 5}, {1.0, 0.5, 3, 100.0, 3}, {7.0, 0.0, 9, 8.0, 9}, {1.0, 3.0, 10, 1.5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(steps_below(c.position, c.increment, c.m, c.limit), c.count) << c.position << " " << c.limit;
  }
}

struct Kernel {
  const char* name;
  ResidentReads reads;
};

// Lists only the builds that this processor can run, since calling one with unsupported
// instructions would end the process. SSE2 is always present, and the wider two need FMA as well
// as their own tier.
std::vector<Kernel> kernels() {
  std::vector<Kernel> all{{"sse2", resident_reads_sse2}};
  if (!cpu_features().fma) return all;
  if (detected_simd_tier() >= SimdTier::Avx2) all.push_back({"avx2", resident_reads_avx2});
  if (detected_simd_tier() >= SimdTier::Avx512) all.push_back({"avx512", resident_reads_avx512});
  return all;
}

TEST(ResidentReads, EveryBuildEqualsCatmullRomFrameByFrame) {
  constexpr std::size_t kFrames = 3000;
  // Noise makes neighbouring frames and the two channels differ, so a read from a wrong place
  // shows up. The samples arrive interleaved and are split into channels below.
  const std::vector<float> noise = test::noise_samples(kFrames, 2, 0.5, 3);
  std::vector<float> sample_left(kFrames), sample_right(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    sample_left[i] = noise[2 * i];
    sample_right[i] = noise[2 * i + 1];
  }
  // Positions start at 1 or later because the four-point curve also reads the frame before. The
  // case near the end finishes at 2700.4 + 296 * 0.99 = 2993.44, close to the 3000 frames there
  // are. Lengths around sixteen exercise the frames left over after a full group.
  struct Case {
    const char* name;
    double position, increment;
    std::size_t m;
  } cases[] = {
      {"integer positions", 1.0, 1.0, 256},
      {"slower than the source", 1.3, 0.75, 255},
      {"several reads per frame", 17.01, 0.23, 61},
      {"a step of 0", 9.5, 0.0, 20},
      {"sixteen frames span more than the window", 10.2, 3.7, 77},
      {"up to the last frame the reads may take", 2700.4, 0.99, 297},
      {"a single frame", 4.5, 1.0, 1},
      {"one short of sixteen", 4.5, 1.1, 15},
      {"one past sixteen", 4.5, 1.1, 17},
  };
  const auto check = [&](const Kernel& kernel, double position, double increment, std::size_t m) {
    // Sentinels beyond m catch a write past the last frame.
    std::vector<float> left(m + 16, 7.0f), right(m + 16, 7.0f);
    kernel.reads(sample_left.data(), sample_right.data(), kFrames, position, increment, m, left.data(), right.data());
    for (std::size_t k = 0; k < m; ++k) {
      // The position is computed by the product and not by adding up, since that is the sequence
      // the reads are meant to follow.
      const double p = position + static_cast<double>(k) * increment;
      const float l = catmull_rom_read(sample_left, p);
      const float r = catmull_rom_read(sample_right, p);
      ASSERT_TRUE(same_bits(left[k], l)) << kernel.name << ", left frame " << k << " at " << p;
      ASSERT_TRUE(same_bits(right[k], r)) << kernel.name << ", right frame " << k << " at " << p;
    }
    for (std::size_t k = m; k < m + 16; ++k) ASSERT_EQ(left[k], 7.0f) << kernel.name << ", written past m at " << k;
  };
  for (const Kernel& kernel : kernels()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      check(kernel, c.position, c.increment, c.m);
    }
    // Steps about two, whose sixteen frames span just inside the window or
    // just beyond it, from every fraction of a first frame.
    for (double increment = 1.75; increment < 2.1; increment += 0.0137) {
      for (double position = 1.0; position < 3.0; position += 0.093) {
        SCOPED_TRACE(std::to_string(increment) + " from " + std::to_string(position));
        check(kernel, position, increment, 64);
        // The ASSERT lines in the lambda return only from the lambda, so the sweep checks here
        // whether to go on.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// A whole sample, through every binade of its positions to its end, in runs
// with each build and frame by frame: the same samples and positions, and no
// allocation in the runs.
TEST(ResidentReads, RunsOverAWholeSampleEqualFrameByFrameWithEveryBuild) {
  // At 70000 frames the positions pass 65536 and so enter one more binade before the sample ends.
  constexpr std::size_t kFrames = 70000;
  const std::vector<float> noise = test::noise_samples(kFrames, 2, 0.5, 9);
  auto sample = std::make_shared<ResidentSample>();
  for (std::size_t i = 0; i < kFrames; ++i) {
    sample->left.push_back(noise[2 * i]);
    sample->right.push_back(noise[2 * i + 1]);
  }
  auto layers =
      std::make_shared<const std::vector<ResidentLayer>>(std::vector<ResidentLayer>{{sample, 3.0f, 0.8f, 60}});
  // A routing table of zeros sends each key and velocity to the single layer.
  const PianoSource::Resident source =
      *make_resident_source(layers, std::make_shared<const std::vector<std::uint16_t>>(kResidentRoutingEntries, 0));
  for (const Kernel& kernel : kernels()) {
    for (const std::uint8_t key : {60, 47, 79}) {
      SCOPED_TRACE(std::string(kernel.name) + ", key " + std::to_string(key));
      // Two voices start alike from one source. Only the first is given the kernel under test and
      // renders in runs, while the other goes frame by frame as the reference. Each has its own
      // fade, so neither can advance the other's.
      ResidentVoice runs(source, 48000.0f, PianoTone{}), frames(source, 48000.0f, PianoTone{});
      runs.use_reads(kernel.reads);
      runs.start(key, 0.0f, 0.8f);
      frames.start(key, 0.0f, 0.8f);
      VoiceFade fade_runs(48000.0f), fade_frames(48000.0f);
      std::vector<float> l1(256), r1(256), l2(256), r2(256);
      // Runs on while either voice sounds, so one that ends early is still compared with the
      // other. The bound of 2000 blocks keeps a voice that never stops from hanging the test.
      for (std::size_t block = 0; block < 2000 && (runs.active() || frames.active()); ++block) {
        std::fill(l1.begin(), l1.end(), 0.0f);
        std::fill(r1.begin(), r1.end(), 0.0f);
        l2 = l1;
        r2 = r1;
        {
          test::RealtimeGuard guard;
          runs.render(l1, r1, 256, fade_runs);
          // The guard is disarmed before the assertion, so that only the render call is measured
          // and not what the test framework may allocate.
          guard.disarm();
          ASSERT_EQ(guard.allocations(), 0u);
        }
        frames.render_each_frame(l2, r2, 256, fade_frames);
        ASSERT_TRUE(same_bits(l1, l2)) << "left, block " << block;
        ASSERT_TRUE(same_bits(r1, r2)) << "right, block " << block;
        // Compared exactly, since a tiny drift in position might not show in this block's samples
        // but would in later ones.
        ASSERT_EQ(runs.position(), frames.position()) << block;
      }
      // Confirms that the loop ended because the voice finished and not because the block limit
      // was reached.
      EXPECT_FALSE(runs.active());
    }
  }
}

}  // namespace
}  // namespace tambrelo
