#include "tambrelo/pcm/channel_map.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(MapDeviceChannels, SpreadsStereoOverTheDeviceLayout) {
  struct Case {
    float left, right;
    std::uint64_t channel, channels;
    float expected;
  };
  const Case cases[] = {
      // mono (and a reported 0 channels) averages
      {0.5f, -0.25f, 0, 1, 0.125f},
      {0.5f, -0.25f, 0, 0, 0.125f},
      {1.0f, 1.0f, 0, 1, 1.0f},
      // stereo and wider: left, right, then silence
      {0.5f, -0.25f, 0, 2, 0.5f},
      {0.5f, -0.25f, 1, 2, -0.25f},
      {0.5f, -0.25f, 0, 6, 0.5f},
      {0.5f, -0.25f, 1, 6, -0.25f},
      {0.5f, -0.25f, 2, 6, 0.0f},
      {0.5f, -0.25f, 5, 6, 0.0f},
      // non-finite values reach the device as 0, others are clamped
      {kNaN, 0.5f, 0, 2, 0.0f},
      {0.5f, kInf, 1, 2, 0.0f},
      {-kInf, 0.5f, 0, 2, 0.0f},
      {kNaN, 0.5f, 0, 1, 0.0f},
      {kInf, -kInf, 0, 1, 0.0f},
      {1.7f, 0.0f, 0, 2, 1.0f},
      {0.0f, -3.0f, 1, 2, -1.0f},
      {3.0f, 1.0f, 0, 1, 1.0f},
      // a NaN on the other side does not leak into a wide channel's silence
      {kNaN, kNaN, 3, 6, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_device_channels(c.left, c.right, c.channel, c.channels), c.expected)
        << "left " << c.left << " right " << c.right << " channel " << c.channel << " of " << c.channels;
  }
}

}  // namespace
}  // namespace tambrelo
