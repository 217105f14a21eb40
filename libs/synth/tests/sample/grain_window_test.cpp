/*
 * Checks two parts of grain windowing: the value of a window at each sample, and the key
 * grain_storage_layout returns when a window is to be prepared. The window tests build a shape
 * from a key and compare its values with known curves. The layout tests take the default controls
 * of a granular node, change some columns and compare the optional key, where nullopt means that
 * nothing is prepared. A death test covers grain capacities that regular launches refuse.
 */
#include "tambrelo/synth/sample/grain_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "tambrelo/synth/modular/node_kind.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

// Width and peak enter the key as bit patterns, not as floats, which is why the expected keys
// further down are written with bits() too.
GrainWindowShape shape(GrainWindowKind kind, std::uint64_t length, float width, float peak) {
  return GrainWindowShape::from_key(
      {length, std::bit_cast<std::uint32_t>(width), std::bit_cast<std::uint32_t>(peak), kind});
}

std::vector<double> values(const GrainWindowShape& s) {
  std::vector<double> v;
  for (std::uint64_t c = 0; c < s.length; ++c) v.push_back(s.value(c));
  return v;
}

TEST(GrainWindowLaw, FiveValueWindows) {
  struct Case {
    const char* name;
    GrainWindowShape shape;
    std::vector<double> expected;
  };
  // The last index is 4, so a peak of 0.25 falls on index 1: the triangle rises in one step and
  // falls in three, by 1/3 each.
  const Case cases[] = {
      {"hann", shape(GrainWindowKind::Hann, 5, 0.5f, 0.5f), {0.0, 0.5, 1.0, 0.5, 0.0}},
      {"triangle peaked early", shape(GrainWindowKind::Triangle, 5, 0.5f, 0.25f), {0.0, 1.0, 2.0 / 3, 1.0 / 3, 0.0}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = values(c.shape);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], c.expected[i], 1e-15) << c.name << " at " << i;
    }
  }
}

TEST(GrainWindowLaw, GaussianFallsToZeroAtTheEndsAndPeaksAtOne) {
  for (float peak : {0.2f, 0.5f, 0.8f}) {
    const GrainWindowShape g = shape(GrainWindowKind::Gaussian, 101, 0.5f, peak);
    // The peak index of a 101-sample window: 100 x peak.
    const auto top = static_cast<std::uint64_t>(std::lround(100.0 * static_cast<double>(peak)));
    // The float 0.2 is not exactly a fifth, so index 20 lies a hair off the true peak and the
    // value may miss 1 slightly.
    EXPECT_NEAR(g.value(top), 1.0, 1e-12) << peak;
    // A plain Gaussian never reaches 0, so exact zeros at both ends are a rule of this window.
    // Sample 99, next to the end, must still be above 0.
    EXPECT_EQ(g.value(0), 0.0);
    EXPECT_EQ(g.value(100), 0.0);
    // Rising to the peak, falling after it, never below 0.
    for (std::uint64_t c = 1; c <= top; ++c) EXPECT_GT(g.value(c), g.value(c - 1)) << peak << " at " << c;
    for (std::uint64_t c = top + 1; c <= 100; ++c) EXPECT_LT(g.value(c), g.value(c - 1)) << peak << " at " << c;
    EXPECT_GT(g.value(99), 0.0);
  }
}

TEST(GrainWindowLaw, TukeyBetweenHannAndFlat) {
  for (float peak : {0.3f, 0.5f, 0.9f}) {
    const GrainWindowShape hann = shape(GrainWindowKind::Hann, 64, 1.0f, peak);
    const GrainWindowShape full = shape(GrainWindowKind::Tukey, 64, 1.0f, peak);
    const GrainWindowShape flat = shape(GrainWindowKind::Tukey, 64, 0.0f, peak);
    for (std::uint64_t c = 0; c < 64; ++c) {
      EXPECT_NEAR(full.value(c), hann.value(c), 1e-15) << peak << " at " << c;
      // With no taper the window is 1 throughout, except that the first and last samples stay 0.
      EXPECT_EQ(flat.value(c), (c == 0 || c == 63) ? 0.0 : 1.0) << peak << " at " << c;
    }
  }
  // A narrow taper is flat over the middle of the warped grain.
  const GrainWindowShape narrow = shape(GrainWindowKind::Tukey, 1001, 0.05f, 0.5f);
  // The width is shared by two tapers of 0.025 x 1000 = 25 samples each. The check starts one
  // sample inside the flat part at either end, and sample 20 lies on the rising taper.
  for (std::uint64_t c = 26; c <= 974; ++c) EXPECT_EQ(narrow.value(c), 1.0) << c;
  EXPECT_LT(narrow.value(20), 1.0);
}

// Authored controls of a granular node: the catalogue defaults with changes.
std::vector<float> controls(std::initializer_list<std::pair<std::size_t, float>> changes) {
  std::vector<float> v;
  for (const ParameterDescriptor& d : parameter_descriptors(NodeKind{NodeKind::Granular{SampleId{0}, 8}})) {
    v.push_back(d.default_value);
  }
  for (auto [column, value] : changes) v.at(column) = value;
  return v;
}

// Column indices into the granular node's parameter list. Nothing ties them to the catalogue at
// compile time, so a parameter inserted or moved there means renumbering here; at() catches only
// an index past the end.
constexpr std::size_t kDensity = 8, kDuration = 9, kDurationSpread = 15, kLaunchSpread = 16, kShape = 18, kWidth = 19,
                      kPeak = 20;

TEST(GrainStorageLayout, PreparesOnlyWindowsTheMemoCannotHold) {
  struct Case {
    const char* name;
    float rate;
    std::uint64_t grains;
    std::vector<float> controls;
    std::optional<PreparedGrainWindowKey> expected;
  };
  const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
  // 48000 Hz x 100 ms = 4800 samples.
  const PreparedGrainWindowKey hann_100ms{4800, bits(0.5f), bits(0.5f), GrainWindowKind::Hann};
  // Worked lengths: 1.01 ms at 44100 Hz is 44.541 samples, rounded up to 45. A rate of 100 Hz is
  // raised to 8000 Hz, where 1 ms is 8 samples, and a NaN rate gives the length of 48000 Hz. Three
  // grains at density 1000 have F = 144, which would fit the memo, yet a window is prepared
  // because of the grain count.
  const Case cases[] = {
      // F = 48000 x 8 / 40 = 9600 samples, above the memo's 1024 cells.
      {"regular launches, 8 grains", 48000.0f, 8, controls({}), hann_100ms},
      // F = 960 fits in 1024 cells.
      {"dense launches", 48000.0f, 8, controls({{kDensity, 400.0f}}), std::nullopt},
      {"any duration spread", 48000.0f, 8, controls({{kDurationSpread, 0.01f}}), std::nullopt},
      {"duration spread with launch spread", 48000.0f, 8, controls({{kDurationSpread, 0.5f}, {kLaunchSpread, 0.5f}}),
       std::nullopt},
      {"triangle", 48000.0f, 8, controls({{kShape, 1.0f}}), std::nullopt},
      // Fewer than four grains have no memo at all.
      {"three grains, dense", 48000.0f, 3, controls({{kDensity, 1000.0f}, {kShape, 3.0f}}),
       PreparedGrainWindowKey{4800, bits(0.5f), bits(0.5f), GrainWindowKind::Tukey}},
      {"launch spread, gaussian", 48000.0f, 8,
       controls({{kLaunchSpread, 0.2f}, {kShape, 2.0f}, {kWidth, 0.25f}, {kPeak, 0.3f}}),
       PreparedGrainWindowKey{4800, bits(0.25f), bits(0.3f), GrainWindowKind::Gaussian}},
      // Density 0 launches nothing regularly, but the length is fixed.
      {"no density", 48000.0f, 64, controls({{kDensity, 0.0f}}), hann_100ms},
      {"rate not finite", NAN, 8, controls({}), hann_100ms},
      {"rate below 8000", 100.0f, 2, controls({{kDuration, 1.0f}}),
       PreparedGrainWindowKey{8, bits(0.5f), bits(0.5f), GrainWindowKind::Hann}},
      {"settings sanitised", 48000.0f, 8, controls({{kWidth, 7.0f}, {kDuration, NAN}}),
       PreparedGrainWindowKey{4800, bits(1.0f), bits(0.5f), GrainWindowKind::Hann}},
      {"duration rounded up", 44100.0f, 8, controls({{kDuration, 1.01f}}),
       PreparedGrainWindowKey{45, bits(0.5f), bits(0.5f), GrainWindowKind::Hann}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grain_storage_layout(c.rate, c.grains, c.controls), c.expected) << c.name;
  }
}

TEST(GrainStorageLayoutDeathTest, RegularLaunchesNeedAValidCapacity) {
  const std::vector<float> regular = controls({});
  // EXPECT_DEATH runs the call in a child process and matches this text against its error output,
  // so rewording the message breaks the test.
  EXPECT_DEATH(grain_storage_layout(48000.0f, 0, regular), "compiled grain capacity is valid");
  EXPECT_DEATH(grain_storage_layout(48000.0f, 65, regular), "compiled grain capacity is valid");
  // Irregular launches never read the capacity.
  EXPECT_EQ(grain_storage_layout(48000.0f, 65, controls({{kLaunchSpread, 0.5f}}))->length, 4800u);
}

}  // namespace
}  // namespace tambrelo
