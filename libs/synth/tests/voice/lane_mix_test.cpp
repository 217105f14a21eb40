// The lane mix of every SIMD tier against the scalar form: each frame takes
// its lanes in order, block after block, so the sums must agree bit for bit
// whatever the tile width, the number of tiles at once, partly filled blocks
// and the frames after the last whole tile.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../tier_ceiling.hpp"
#include "tambrelo/synth/voice/lane_mix.hpp"

namespace tambrelo {
namespace {

constexpr std::size_t kMostFrames = 80;

struct alignas(64) Rows {
  float v[kMostFrames * kLaneRow];
};

struct MixCase {
  std::size_t frames;
  std::vector<std::size_t> lanes;  // per block
};

TEST(LaneMix, EveryTierAddsInTheScalarOrder) {
  const std::vector<MixCase> cases = {
      {0, {16}},         {3, {16}},         {8, {8}},        {16, {16}}, {17, {3}},        {32, {16, 8}},
      {64, {16, 16, 5}}, {71, {1, 16, 12}}, {80, {4, 4, 4}}, {64, {}},   {48, {15, 9, 2}},
  };
  std::mt19937 random(29);
  // Magnitudes far apart, so that another order of addition rounds otherwise.
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-12, 12);
  const auto value = [&] { return std::ldexp(mantissa(random), exponent(random)); };
  for (const MixCase& c : cases) {
    std::vector<Rows> blocks(c.lanes.size());
    std::vector<LaneOutput> outputs;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      for (std::size_t j = 0; j < kMostFrames; ++j) {
        for (std::size_t l = 0; l < kLaneRow; ++l) {
          // Lanes that hold no voice must not reach the sums.
          blocks[b].v[j * kLaneRow + l] = l < c.lanes[b] ? value() : std::numeric_limits<float>::quiet_NaN();
        }
      }
      outputs.push_back({blocks[b].v, c.lanes[b]});
    }
    std::vector<float> start(c.frames);
    for (float& x : start) x = value();
    std::vector<float> expected = start;
    add_lanes_in_order_scalar(expected, outputs);
    for (SimdTier tier : test::lane_tiers()) {
      SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + std::to_string(c.frames) + " frames, " +
                   std::to_string(c.lanes.size()) + " blocks");
      std::vector<float> got = start;
      add_lanes_in_order(tier, got, outputs);
      for (std::size_t j = 0; j < c.frames; ++j) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[j]), std::bit_cast<std::uint32_t>(expected[j])) << j;
      }
    }
  }
}

}  // namespace
}  // namespace tambrelo
