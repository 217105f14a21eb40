/*
 * Checks how a flat list of control values becomes the settings and segments of the binary64
 * envelope engine, without running a tick. One helper lays out the list, and the tests read it
 * back through the function generator node, the engine's constructor and the free functions that
 * read segments. Expected values are compared exactly, so limits and widened floats must match to
 * the last bit.
 */
#include "tambrelo/synth/envelope/wide_mseg_engine.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/synth/modular/function_generator_node.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A function generator's values: the eight settings, gain, offset, then the
// segments' triples.
ParameterValues wide_values(std::vector<double> settings, std::vector<double> segments) {
  // Short lists are padded with zeros and longer ones cut to eight, so segment i always begins at
  // index 10 + 3 * i.
  settings.resize(8, 0.0);
  settings.push_back(1.0);  // gain
  settings.push_back(0.0);  // offset
  settings.insert(settings.end(), segments.begin(), segments.end());
  return ParameterValues{settings};
}

TEST(FunctionGeneratorNode, SettingsFromTheValues) {
  // The hold value counts from one, with 0 meaning none: 3 becomes segment index 2. Loop modes
  // drop their fraction and stop at 2; 300 would not fit the 8-bit field unless limited first.
  struct Case {
    const char* name;
    std::vector<double> settings;
    std::size_t segments;
    bool hold;
    std::uint8_t hold_segment, loop_mode;
  } cases[] = {
      {"value 5 = 0 holds nothing", {0, 1, 0, 0, 0, 0, 0, 1}, 3, false, 0, 0},
      {"3 with 3 segments holds after segment 2", {0, 1, 0, 0, 0, 3, 0, 1}, 3, true, 2, 0},
      {"5 with 3 segments is beyond the count", {0, 1, 0, 0, 0, 5, 0, 1}, 3, false, 4, 0},
      {"loop mode 1.7 is while gate", {0, 1, 1.7, 0, 0, 0, 0, 1}, 3, false, 0, 1},
      {"loop mode 2.9 is always", {0, 1, 2.9, 0, 0, 0, 0, 1}, 3, false, 0, 2},
      {"loop mode 300 is always", {0, 1, 300, 0, 0, 0, 0, 1}, 3, false, 0, 2},
      {"loop mode NaN is off", {0, 1, kNan, 0, 0, 0, 0, 1}, 3, false, 0, 0},
  };
  for (const Case& c : cases) {
    const ParameterValues values = wide_values(c.settings, std::vector<double>(3 * c.segments, 100.0));
    const FunctionGeneratorNode node(static_cast<std::uint8_t>(c.segments), 48000.0f, FunctionGeneratorMode::Gated,
                                     values);
    const FunctionGeneratorSettings& s = node.engine.settings();
    EXPECT_EQ(s.hold_enabled, c.hold) << c.name;
    // The index matters only while holding is on, so the 4 in the row with value 5 is never
    // compared.
    if (c.hold) {
      EXPECT_EQ(s.hold_segment, c.hold_segment) << c.name;
    }
    EXPECT_EQ(s.loop_mode, c.loop_mode) << c.name;
    EXPECT_EQ(node.segment_count, c.segments);
  }
}

TEST(WideMsegEngine, ConstructionSanitisesAgainstTheCount) {
  // Loop bounds beyond the count, release past it, wild values and segments.
  const ParameterValues values =
      wide_values({2e6, 1e-9, 2, 9, 40, 0, 200, 0.5}, {kNan, kNan, kNan, -5, 3e6, 20, 70000, -2e6, -9});
  const WideMsegEngine e(1e9f, 1, 3, values, FunctionGeneratorSettings::from_values(values));
  EXPECT_EQ(e.sample_rate(), 1536000.0);
  EXPECT_EQ(e.settings().initial_value, 1e6);
  EXPECT_EQ(e.value(), 1e6) << "starts at the initial value";
  // This is 0.001f widened to double; the literal 0.001 would not compare equal.
  EXPECT_EQ(e.settings().time_multiplier, 0.0010000000474974513);
  EXPECT_EQ(e.settings().first_loop_segment, 2);
  EXPECT_EQ(e.settings().last_loop_segment, 2);
  // Release may equal the count, one past the last index, while both loop bounds stop at index 2.
  EXPECT_EQ(e.settings().release_segment, 3);
  EXPECT_TRUE(e.settings().restart_at_initial);
  EXPECT_EQ(e.state(), MsegState::Idle);
  EXPECT_EQ(e.mode(), 1);
  EXPECT_EQ(e.elapsed(), 0u);
  EXPECT_EQ(e.segment_length(), 0u);
  EXPECT_FALSE(e.gate_latch() || e.second_gate_latch() || e.reset_latch() || e.released());
  const std::vector<WideMsegSegment> want = {{100, 0, 0}, {0, 1e6, 8}, {60000, -1e6, -8}};
  EXPECT_EQ(e.segments(), want);
  EXPECT_EQ(e.segments().capacity(), 3u);

  const WideMsegEngine slow(std::numeric_limits<float>::infinity(), 0, 1, wide_values({kNan, kNan}, {1, 2, 3}),
                            FunctionGeneratorSettings::from_values(wide_values({kNan, kNan}, {1, 2, 3})));
  // An infinite rate takes the default instead of the upper limit that 1e9 was held to above.
  EXPECT_EQ(slow.sample_rate(), 48000.0);
  EXPECT_EQ(slow.value(), 0.0);
  EXPECT_EQ(slow.settings().time_multiplier, 1.0);
  EXPECT_EQ(WideMsegEngine(100.0f, 0, 1, wide_values({}, {1, 2, 3}), {}).sample_rate(), 8000.0);
}

TEST(WideMsegEngine, SegmentsFromBinary32ValuesAreWidened) {
  // Eight settings, gain, offset and one triple make 13 values.
  std::vector<float> v(13, 0.0f);
  v[10] = 0.1f;
  v[11] = 0.3f;
  v[12] = -0.7f;
  const ParameterValues values{v};
  const WideMsegSegment s = function_segment_values(values, 0);
  EXPECT_EQ(s.duration_ms, static_cast<double>(0.1f));
  EXPECT_EQ(s.target, static_cast<double>(0.3f));
  EXPECT_EQ(s.curvature, static_cast<double>(-0.7f));
  EXPECT_EQ(collect_wide_mseg_segments(1, values).front(), s);
}

}  // namespace
}  // namespace tambrelo
