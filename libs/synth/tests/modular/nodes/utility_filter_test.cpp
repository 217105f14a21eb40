#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "node_fixture.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Filter controls: cutoff (1000 Hz unless given), resonance 0.2, key tracking.
FilterNode filter_with(float tracking, std::array<float, 3>& controls, FilterMode mode = FilterMode::Lowpass,
                       float cutoff = 1000.0f) {
  controls = {cutoff, 0.2f, tracking};
  return FilterNode(48000.0f, mode);
}

TEST(FilterNode, KeyTrackingAndModulationMoveTheCutoff) {
  const struct {
    float tracking;
    float pitch;
    float semitones;
    float cutoff;
    float control = 1000.0f;
  } cases[] = {
      {1.0f, 72.0f, 0.0f, 2000.0f},
      {1.0f, 48.0f, 0.0f, 500.0f},
      {1.0f, 72.0f, 12.0f, 4000.0f},
      {0.0f, 84.0f, 0.0f, 1000.0f},
      {-2.0f, 84.0f, 0.0f, 62.5f},
      {0.0f, 60.0f, 0.0f, 3000.0f, 3000.0f},
      // A NaN semitone value reaches the core, which keeps its own 1000 Hz.
      {1.0f, 60.0f, kNaN, 1000.0f, 3000.0f},
      {2.0f, 127.0f, 0.0f, 21600.0f},
  };
  for (const auto& c : cases) {
    std::array<float, 3> controls{};
    FilterNode filter = filter_with(c.tracking, controls, FilterMode::Lowpass, c.control);
    const float inputs[] = {0.0f, c.semitones, 0.0f};
    filter.tick(controls, inputs, c.pitch);
    EXPECT_EQ(filter.svf.cutoff, c.cutoff) << c.tracking << " " << c.pitch << " " << c.semitones;
  }
}

// The factor is computed again only when the semitone value's bits change.
TEST(FilterNode, FactorIsRecomputedOnlyOnNewSemitoneBits) {
  std::array<float, 3> controls{};
  FilterNode filter = filter_with(-1.0f, controls);
  const float sequence[] = {0.0f, 0.0f, 12.0f, 12.0f, -0.0f, -0.0f, 12.0f};
  int recomputed = 0;
  for (float s : sequence) {
    filter.factor = -1.0f;  // any new factor overwrites the mark
    const float inputs[] = {0.0f, s, 0.0f};
    filter.tick(controls, inputs, 60.0f);
    if (filter.factor != -1.0f) ++recomputed;
  }
  EXPECT_EQ(recomputed, 3);
}

TEST(FilterNode, ModesReturnTheCoreResponses) {
  for (const FilterMode mode : {FilterMode::Lowpass, FilterMode::Bandpass, FilterMode::Highpass}) {
    std::array<float, 3> controls{};
    FilterNode filter = filter_with(0.0f, controls, mode);
    Svf reference(48000.0f);
    for (int i = 0; i < 32; ++i) {
      const float x = i % 5 == 0 ? 1.0f : -0.25f;
      const float inputs[] = {x, 0.0f, 0.3f};
      const float y = filter.tick(controls, inputs, 60.0f);
      reference.set_cutoff_resonance(1000.0f, 0.2f + 0.3f);
      const SvfOutputs out = reference.tick(x);
      EXPECT_EQ(y, mode == FilterMode::Lowpass ? out.low : mode == FilterMode::Bandpass ? out.band : out.high);
    }
  }
}

TEST(FilterNode, ThroughTheDispatchUsesTheVoicePitch) {
  NodeStorage storage = test::storage_of(test::node_of(K::Filter{}));
  storage.controls.values32 = {1000.0f, 0.2f, 1.0f};
  test::tick32(storage, {0.5f, 0.0f, 0.0f}, 1, test::signals32(72.0f));
  EXPECT_EQ(storage.state.filter().svf.cutoff, 2000.0f);
}

struct UtilityCase {
  const char* name;
  NodeKind kind;
  std::vector<float> controls;
  std::vector<float> inputs;
  std::vector<float> taps;
};

TEST(UtilityNode, KernelsInAllThreeMembers) {
  const float root2 = std::sqrt(2.0f);
  const float curved = static_cast<float>(std::expm1(4.0) / std::expm1(8.0));
  const UtilityCase cases[] = {
      {"vca linear", K::Vca{}, {1.0f, 0.0f, 0.0f}, {0.8f, 0.5f}, {0.4f}},
      {"vca gain", K::Vca{}, {2.0f, 0.0f, 0.0f}, {0.8f, 0.5f}, {0.8f}},
      {"vca curved", K::Vca{}, {1.0f, 0.0f, 8.0f}, {1.0f, 0.5f}, {curved}},
      {"vca mute", K::Vca{}, {1.0f, -0.5f, 0.0f}, {1.0f, 0.5f}, {0.0f}},
      {"vca full", K::Vca{}, {3.0f, 0.5f, 8.0f}, {0.5f, 0.5f}, {1.5f}},
      {"mixer", K::Mixer{}, {1.0f, -1.0f, 0.5f, 2.0f}, {1.0f, 2.0f, 4.0f, 8.0f}, {1.0f - 2.0f + 2.0f + 16.0f}},
      {"minimum", K::Math{MathOperation::Minimum}, {1.0f, 0.0f}, {kNaN, 0.3f}, {0.3f}},
      {"maximum", K::Math{MathOperation::Maximum}, {1.0f, 0.0f}, {kNaN, -0.3f}, {-0.3f}},
      {"clamp", K::Math{MathOperation::Clamp}, {1.0f, 0.0f}, {-5.0f, -2.0f}, {-2.0f}},
      {"clamp above", K::Math{MathOperation::Clamp}, {1.0f, 0.0f}, {5.0f, -2.0f}, {2.0f}},
      {"scale and offset", K::Math{MathOperation::Subtract}, {2.0f, 1.0f}, {0.5f, 0.25f}, {1.5f}},
      {"absolute", K::Math{MathOperation::Absolute}, {1.0f, 0.0f}, {-0.75f, 9.0f}, {0.75f}},
      {"constant", K::Constant{}, {-12.5f}, {}, {-12.5f}},
      {"output left", K::Output{}, {1.0f, -1.0f}, {0.5f, 0.7f}, {root2 * 0.5f, 0.0f}},
      {"output centre", K::Output{}, {2.0f, 0.0f}, {0.5f, 0.7f}, {1.0f, 1.4f}},
  };
  for (const UtilityCase& c : cases) {
    UtilityNode node = UtilityNode::make(c.kind, std::vector<float>(c.controls.size() + 3, 0.0f));
    std::vector<float> taps(c.taps.size());
    node.tick(c.inputs, c.controls, test::signals32(), taps);
    UtilityNode wide = UtilityNode::make(c.kind, std::vector<float>(c.controls.size() + 3, 0.0f));
    const std::vector<double> inputs(c.inputs.begin(), c.inputs.end());
    const std::vector<double> controls(c.controls.begin(), c.controls.end());
    std::vector<double> wide_taps(c.taps.size());
    std::vector<double> mixed_taps(c.taps.size());
    wide.tick_wide(inputs, controls, test::widened(test::signals32()), wide_taps);
    wide.tick_wide_f32_controls(inputs, c.controls, test::widened(test::signals32()), mixed_taps);
    for (std::size_t i = 0; i < c.taps.size(); ++i) {
      EXPECT_NEAR(taps[i], c.taps[i], 1e-6f) << c.name << " " << i;
      EXPECT_NEAR(wide_taps[i], c.taps[i], 1e-6) << c.name << " " << i;
      EXPECT_EQ(mixed_taps[i], wide_taps[i]) << c.name << " " << i;
    }
  }
}

TEST(UtilityNode, CurveDenominatorOnlyOnExponentChange) {
  const float controls[] = {1.0f, 0.0f, 8.0f};
  UtilityNode vca = UtilityNode::make(K::Vca{}, controls);
  EXPECT_EQ(vca.curve_denominator, std::expm1(8.0));
  vca.curve_denominator = 5.0;  // stays while the exponent's bits stay
  vca.update_curve(8.0f);
  EXPECT_EQ(vca.curve_denominator, 5.0);
  vca.update_curve(20.0f);  // clamped to 8: the same bits
  EXPECT_EQ(vca.curve_denominator, 5.0);
  vca.update_curve(0.0f);
  EXPECT_EQ(vca.curve_denominator, 0.0);
  vca.update_curve(2.0f);
  EXPECT_EQ(vca.curve_denominator, std::expm1(2.0));
  vca.update_curve(kNaN);
  EXPECT_EQ(vca.curve_exponent, 0.0f);
  EXPECT_EQ(vca.curve_denominator, 0.0);
}

TEST(UtilityNode, PerformanceTapsInOrder) {
  PerformanceSignals signals = test::signals32(61.5f);
  signals.frequency_hz = 277.0f;
  signals.gate = 1.0f;
  signals.velocity = 0.25f;
  signals.expression = performance_expression(std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f});
  NodeStorage storage = test::storage_of(test::node_of(K::Performance{}));
  const std::vector<float> taps = test::tick32(storage, {}, 8, signals);
  EXPECT_EQ(taps, (std::vector<float>{277.0f, 61.5f, 1.0f, 0.25f, 0.2f, 0.3f, 0.1f, 0.4f}));
}

TEST(UtilityNode, CheckpointCopiesTheCacheAndOperation) {
  const float controls[] = {1.0f, 0.0f, 3.0f};
  UtilityNode vca = UtilityNode::make(K::Vca{}, controls);
  UtilityNode twin = UtilityNode::make(K::Vca{}, std::array<float, 3>{});
  twin.copy_state_from(vca);
  EXPECT_EQ(twin.curve_exponent, 3.0f);
  EXPECT_EQ(twin.curve_denominator, std::expm1(3.0));
  UtilityNode math = UtilityNode::make(K::Math{MathOperation::Multiply}, controls);
  UtilityNode math_twin = UtilityNode::make(K::Math{}, controls);
  math_twin.copy_state_from(math);
  EXPECT_EQ(math_twin.operation, MathOperation::Multiply);
}

TEST(UtilityNode, WideDispatchUsesBinary64Controls) {
  NodeStorage storage =
      test::storage_of(test::node_of(K::Constant{}, ControlPrecision::Binary64), ControlPrecision::Binary64);
  (*storage.controls.values64)[0] = 0.1;
  storage.controls.values32[0] = 0.5f;
  EXPECT_EQ(test::tick64(storage, {}, 1)[0], 0.1);
  NodeStorage narrow = test::storage_of(test::node_of(K::Constant{}));
  narrow.controls.values32[0] = 0.1f;
  EXPECT_EQ(test::tick64(narrow, {}, 1)[0], static_cast<double>(0.1f));
}

}  // namespace
}  // namespace tambrelo
