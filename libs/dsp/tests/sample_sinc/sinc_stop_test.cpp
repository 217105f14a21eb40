// Broken caller invariants stop the program with their phrases, in release
// builds too: an empty left channel, a right channel shorter than the window
// needs, a lane beyond the batch.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"
#include "tambrelo/dsp/sample_sinc/window.hpp"

namespace tambrelo::dsp {
namespace {

class SincStopDeathTest : public ::testing::Test {
 protected:
  const SincTable& table = *shared_sinc_table();
  const std::vector<float> empty;
  const std::vector<float> samples = std::vector<float>(1000, 0.5f);
  const std::vector<float> short_right = std::vector<float>(100, 0.5f);
};

TEST_F(SincStopDeathTest, AnEmptyLeftChannelStopsInBothModes) {
  for (double position : {0.0, 10.5, -3.0, 0x1p63}) {
    EXPECT_DEATH(table.read_stereo(empty, samples, position, 1.0, true), "remainder by zero") << position;
    EXPECT_DEATH(table.read_stereo(empty, samples, position, 1.0, false), "min > max\\. min = 0, max = -1") << position;
  }
  std::array<SincReadRequest, 4> four;
  for (auto& r : four) r = {samples, samples, 200.0, 1.0};
  four[2].left = empty;
  std::array<StereoFrame, 4> out{};
  EXPECT_DEATH(table.read_batch4(out, four, true), "remainder by zero");
  EXPECT_DEATH(table.read_batch4(out, four, false), "min > max\\. min = 0, max = -1");
}

TEST_F(SincStopDeathTest, ARightChannelShorterThanTheWindowNeedsStops) {
  // In place: samples up to 532; gathered: up to 42 (edge), or 979..999 and
  // 0..42 (loop).
  for (bool looping : {false, true}) {
    EXPECT_DEATH(table.read_stereo(samples, short_right, 500.0, 1.0, looping), "slice index out of range");
    EXPECT_DEATH(table.read_stereo(samples, std::vector<float>(40, 0.5f), 10.5, 1.0, looping),
                 "slice index out of range");
  }
  EXPECT_DEATH(table.read_stereo(samples, short_right, 10.5, 1.0, true), "slice index out of range");
  std::array<SincReadRequest, 8> eight;
  for (auto& r : eight) r = {samples, samples, 200.0, 1.0};
  eight[6].right = short_right;
  std::array<StereoFrame, 8> out{};
  EXPECT_DEATH(table.read_batch8(out, eight, false), "slice index out of range");
}

TEST_F(SincStopDeathTest, ARightChannelThatHoldsTheWindowIsEnough) {
  // Shorter than the left but long enough for what is read: no stop.
  EXPECT_EQ(table.read_stereo(samples, short_right, 50.0, 1.0, false).right,
            table.read_stereo(samples, samples, 50.0, 1.0, false).right);
  EXPECT_EQ(table.read_stereo(samples, short_right, 10.5, 1.0, false).right,
            table.read_stereo(samples, samples, 10.5, 1.0, false).right);
}

TEST_F(SincStopDeathTest, ALaneBeyondTheBatchStops) {
  const std::array<SincReadRequest, 4> four{};
  const std::array<SincIndex, 4> starts{};
  EXPECT_DEATH(sinc_lane_window(four, starts, 4), "sinc batch lane out of range");
}

}  // namespace
}  // namespace tambrelo::dsp
