// Batches of four and eight reads give every lane the bits of its own single
// read, gather only the lanes that cross an end and normalise huge positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"
#include "tambrelo/dsp/sample_sinc/window.hpp"

namespace tambrelo::dsp {
namespace {

// Comparing bit patterns tells -0 from +0 and lets a NaN equal the same NaN, which float
// comparison would never do; the non-finite lanes need that.
struct Bits {
  std::uint32_t left;
  std::uint32_t right;
  friend bool operator==(const Bits&, const Bits&) = default;
};
Bits bits(StereoFrame f) { return {std::bit_cast<std::uint32_t>(f.left), std::bit_cast<std::uint32_t>(f.right)}; }

// Samples of several lengths, so lanes differ in what crosses an end.
struct Samples {
  std::vector<std::vector<float>> left;
  std::vector<std::vector<float>> right;
  explicit Samples(std::mt19937_64& random) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // The length 20 is shorter than the 64-sample window, so every read of it crosses an end.
    for (std::size_t length : {20, 64, 100, 1000, 4000}) {
      left.emplace_back(length);
      right.emplace_back(length + 3);  // a longer right channel is fine
      for (float& s : left.back()) s = value(random);
      for (float& s : right.back()) s = value(random);
    }
  }
};

// A seeded lane: in place or crossing an end (or far beyond it), at rates on
// and between levels.
SincReadRequest random_request(const Samples& samples, std::mt19937_64& random) {
  // The request refers to the storage inside samples, so the samples must outlive it. Positions
  // below are drawn around the start, around the end, far away or within the length.
  const std::size_t which = random() % samples.left.size();
  SincReadRequest r{samples.left[which], samples.right[which], 0.0, 1.0};
  const double length = static_cast<double>(r.left.size());
  switch (random() % 4) {
    case 0: r.position = std::uniform_real_distribution<double>(-80.0, 80.0)(random); break;
    case 1: r.position = std::uniform_real_distribution<double>(length - 80.0, length + 80.0)(random); break;
    case 2: r.position = std::uniform_real_distribution<double>(-1e12, 1e12)(random); break;
    default: r.position = std::uniform_real_distribution<double>(0.0, length)(random); break;
  }
  // 1.0, 1.5 and 2.0 fall on table levels spaced 1/32 apart; 1.3 gives 9.6, between levels 9 and
  // 10. 0.7 and 2.6 lie outside the range from 1 to 2.
  const double rates[] = {1.0, 1.3, 1.5, 2.0, 0.7, 2.6};
  r.rate = rates[random() % std::size(rates)];
  return r;
}

template <std::size_t N>
void expect_lanes_equal_single_reads(const SincTable& table, const std::array<SincReadRequest, N>& requests,
                                     bool looping) {
  std::array<StereoFrame, N> out{};
  // Any N other than 4 takes the eight-lane call, so the template is meant for 4 and 8 only.
  if constexpr (N == 4) {
    table.read_batch4(out, requests, looping);
  } else {
    table.read_batch8(out, requests, looping);
  }
  for (std::size_t lane = 0; lane < N; ++lane) {
    const SincReadRequest& r = requests[lane];
    EXPECT_EQ(bits(out[lane]), bits(table.read_stereo(r.left, r.right, r.position, r.rate, looping)))
        << "lane " << lane << " of " << N << " at " << r.position << ", rate " << r.rate << ", looping " << looping;
  }
}

// The kernel's arithmetic written out tap by tap: the four rows blended in
// binary32, eight partial sums by tap j mod 8, added pairwise.
StereoFrame kernel_by_definition(const SincTable& table, const SincAddress& a, SincWindowPair w) {
  // The address holds one flat row number, level * kSincPhaseRows + phase. The blend also reads
  // phase + 1 and level + 1, so both neighbours must exist for the address passed in.
  const std::size_t level = a.row / kSincPhaseRows;
  const std::size_t phase = a.row % kSincPhaseRows;
  const SincBlendWeights b = sinc_blend_weights(a);
  float left[8] = {};
  float right[8] = {};
  for (std::size_t j = 0; j < kSincTaps; ++j) {
    // The brackets fix the order of the additions. Binary32 addition is not associative, so
    // regrouping the terms, or fusing a product with a sum, can change the last bits and break the
    // exact comparison.
    const float tap = ((b.w00 * table.row(level, phase)[j] + b.w01 * table.row(level, phase + 1)[j]) +
                       b.w10 * table.row(level + 1, phase)[j]) +
                      b.w11 * table.row(level + 1, phase + 1)[j];
    left[j % 8] = left[j % 8] + tap * w.left[j];
    right[j % 8] = right[j % 8] + tap * w.right[j];
  }
  // Adds neighbours first, then pairs, then halves. A plain left-to-right loop over the eight sums
  // could round differently.
  const auto sum = [](const float(&s)[8]) { return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7])); };
  return {sum(left), sum(right)};
}

TEST(SincBatchTest, TheKernelBlendsAndSumsInBinary32AsDefined) {
  // Blend weights: the fractions as binary32, products of one minus each.
  const SincBlendWeights b = sinc_blend_weights({0, 0.25, 0.75});
  EXPECT_EQ(b.w00, 0.1875f);
  EXPECT_EQ(b.w01, 0.0625f);
  EXPECT_EQ(b.w10, 0.5625f);
  EXPECT_EQ(b.w11, 0.1875f);

  const SincTable& table = *shared_sinc_table();
  std::mt19937_64 random(0xb1e);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::array<float, 2 * kSincTaps> windows{};
  for (int k = 0; k < 2000; ++k) {
    // Random values stand in for a window of samples, the first half for the left channel and the
    // second for the right, so the kernel is tested apart from window gathering.
    for (float& v : windows) v = value(random);
    // One sample's worth of positions is enough, since a whole-sample shift moves the window and
    // not the phase. The rates run slightly past both 1 and 2 to reach the limits of the level
    // range.
    const double position = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const double rate = std::uniform_real_distribution<double>(0.9, 2.1)(random);
    const SincAddress a = sinc_address(position, rate).address;
    const SincWindowPair w{windows.data(), windows.data() + kSincTaps};
    EXPECT_EQ(bits(table.read_one(a, w)), bits(kernel_by_definition(table, a, w))) << position << " " << rate;
  }
}

TEST(SincBatchTest, EveryLaneIsBitIdenticalToItsSingleRead) {
  const SincTable& table = *shared_sinc_table();
  std::mt19937_64 random(0x55);
  const Samples samples(random);
  for (int round = 0; round < 300; ++round) {
    // Odd rounds loop and even rounds do not, so each mode gets 150 rounds of fresh requests.
    const bool looping = round % 2 == 1;
    std::array<SincReadRequest, 4> four;
    std::array<SincReadRequest, 8> eight;
    for (auto& r : four) r = random_request(samples, random);
    for (auto& r : eight) r = random_request(samples, random);
    expect_lanes_equal_single_reads(table, four, looping);
    expect_lanes_equal_single_reads(table, eight, looping);
  }
}

TEST(SincBatchTest, OnlyTheLaneThatCrossesAnEndIsGathered) {
  std::vector<float> left(1000);
  std::vector<float> right(1000);
  // Every left sample equals its own index, so a value found in a window tells which sample was
  // read.
  for (std::size_t n = 0; n < left.size(); ++n) left[n] = static_cast<float>(n);
  std::array<SincReadRequest, 8> requests;
  std::array<SincIndex, 8> starts;
  for (std::size_t lane = 0; lane < 8; ++lane) {
    // Lanes sit at 100.5, 197.5 and so on up to 779.5, far enough from both ends of the 1000
    // samples to be read in place.
    requests[lane] = {left, right, 100.5 + 97.0 * static_cast<double>(lane), 1.2};
  }
  // Must come before the starts are computed, or lane 3 would keep the window of its old position
  // 391.5.
  requests[3].position = 990.25;
  for (std::size_t lane = 0; lane < 8; ++lane) starts[lane] = sinc_address(requests[lane].position, 1.2).window_start();

  for (bool looping : {false, true}) {
    // Lies outside the sample values 0 to 999, so any write to a buffer shows up.
    constexpr float untouched = -12345.0f;
    std::array<SincGatherBuffer, 8> buffers;
    for (auto& b : buffers) b.fill(untouched);
    std::array<SincWindowPair, 8> windows;
    sinc_batch_windows(requests, starts, looping, buffers, windows);
    for (std::size_t lane = 0; lane < 8; ++lane) {
      SCOPED_TRACE(testing::Message() << "lane " << lane << ", looping " << looping);
      if (lane == 3) {
        EXPECT_EQ(windows[lane].left, buffers[lane].data());
        // The window begins 31 samples before position 990, at 959, and its last tap falls on
        // 1022. Looping wraps that to 1022 - 1000 = 22; otherwise the last sample, 999, is
        // repeated.
        EXPECT_EQ(windows[lane].left[0], 959.0f);
        EXPECT_EQ(windows[lane].left[63], looping ? 22.0f : 999.0f);
      } else {
        // The pointers lead straight into the caller's samples, which shows that nothing was
        // copied for a lane that fits.
        EXPECT_EQ(windows[lane].left, left.data() + static_cast<std::ptrdiff_t>(starts[lane]));
        EXPECT_EQ(windows[lane].right, right.data() + static_cast<std::ptrdiff_t>(starts[lane]));
        EXPECT_TRUE(std::all_of(buffers[lane].begin(), buffers[lane].end(), [](float v) { return v == untouched; }));
      }
      EXPECT_EQ(sinc_lane_window(requests, starts, lane).has_value(), lane != 3);
    }
  }
}

TEST(SincBatchTest, AHugeLaneNormalisesTheBatchAndLeavesTheOthersAlone) {
  const SincTable& table = *shared_sinc_table();
  std::mt19937_64 random(0x2063);
  const Samples samples(random);
  for (bool looping : {false, true}) {
    // 2^63 is the first whole number past the signed 64-bit range, -2^63 is its lowest value and
    // 2^90 is far outside. The random positions stop at 1e12, so lane 5 alone carries such a
    // value.
    for (double huge : {0x1p63, -0x1p63, 0x1p90}) {
      std::array<SincReadRequest, 8> eight;
      for (auto& r : eight) r = random_request(samples, random);
      std::array<StereoFrame, 8> without{};
      // This batch holds only ordinary positions and serves as the baseline for the seven lanes
      // that stay the same.
      table.read_batch8(without, eight, looping);

      std::array<SincReadRequest, 8> with = eight;
      with[5].position = huge;
      std::array<StereoFrame, 8> out{};
      table.read_batch8(out, with, looping);
      for (std::size_t lane = 0; lane < 8; ++lane) {
        if (lane != 5) {
          EXPECT_EQ(bits(out[lane]), bits(without[lane])) << "lane " << lane;
        }
      }
      const SincReadRequest& r = with[5];
      // Reading at the position normalised by hand must give the same bits as passing the huge
      // one, which ties the batch to normalise_sinc_position().
      const double normalised = normalise_sinc_position(huge, r.left.size(), looping);
      EXPECT_EQ(bits(out[5]), bits(table.read_stereo(r.left, r.right, normalised, r.rate, looping)));
      expect_lanes_equal_single_reads(table, with, looping);

      // The same lanes 4 to 7 go through the four-lane path, where the huge position now sits in
      // lane 1.
      std::array<SincReadRequest, 4> four{with[4], with[5], with[6], with[7]};
      expect_lanes_equal_single_reads(table, four, looping);
    }
  }
}

TEST(SincBatchTest, NonFiniteLanesDoNotDisturbTheOthers) {
  const SincTable& table = *shared_sinc_table();
  std::mt19937_64 random(0x7);
  const Samples samples(random);
  std::array<SincReadRequest, 4> four;
  for (auto& r : four) r = random_request(samples, random);
  // Lane 0 stays ordinary. The other three lanes are compared as well, so a non-finite position or
  // rate must give the same bits in a batch as in a single read.
  four[1].position = std::numeric_limits<double>::quiet_NaN();
  four[2].position = std::numeric_limits<double>::infinity();
  four[3].rate = std::numeric_limits<double>::quiet_NaN();
  for (bool looping : {false, true}) expect_lanes_equal_single_reads(table, four, looping);
}

}  // namespace
}  // namespace tambrelo::dsp
