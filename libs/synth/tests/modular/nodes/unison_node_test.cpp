// The unison node: its rows, detune, pan, count gain, restart offsets, note
// start, reset and twin copy, through the binary32 dispatch.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/nodes/unison_node.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

using test::node_of;
using test::storage_of;
using test::tick32;
using K = NodeKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Row k's control column j.
constexpr std::size_t row_column(std::size_t k, std::size_t j) { return 11 + 6 * k + j; }

std::vector<float> at(float hz) { return {hz, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}; }

UnisonNode& unison(NodeStorage& storage) { return storage.state.boxed_as<UnisonNode>(); }

TEST(UnisonRows, SpreadAndTheCoreAtItsStart) {
  const std::vector<UnisonRow> one = build_unison_rows(1, 48000.0f, Waveform::Saw);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].spread, 0.0);
  const std::vector<UnisonRow> five = build_unison_rows(5, 8000.0f, Waveform::Pulse);
  const double spreads[] = {-1.0, -0.5, 0.0, 0.5, 1.0};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(five[k].spread, spreads[k]) << k;
    // 440 Hz at 8000: increment 0.055, leak 1 - max(1/1200, 0.01375).
    EXPECT_FLOAT_EQ(five[k].core.increment, 0.055f);
    EXPECT_FLOAT_EQ(five[k].core.leak, 0.98625f);
    EXPECT_EQ(five[k].core.triangle, -1.0f);
    EXPECT_EQ(five[k].core.waveform, Waveform::Pulse);
    EXPECT_EQ(five[k].detune_key, ~std::uint64_t{0});
    EXPECT_EQ(five[k].left, 1.0);
  }
  EXPECT_EQ(build_unison_rows(3, kNaN, Waveform::Saw)[0].core.sample_rate, 8000.0f);
}

TEST(UnisonNode, FiveOscillatorsSitAtTheirDetune) {
  NodeStorage storage = storage_of(node_of(K::Unison{Waveform::Saw, 5}));
  storage.controls.values32[7] = 15.0f;
  tick32(storage, at(440.0f), 7);
  const double cents[] = {-15.0, -7.5, 0.0, 7.5, 15.0};
  for (std::size_t k = 0; k < 5; ++k) {
    const UnisonRow& row = unison(storage).rows[k];
    EXPECT_EQ(row.detune_factor, std::exp2(cents[k] / 1200.0)) << k;
    EXPECT_EQ(row.core.increment, static_cast<float>(440.0 * std::exp2(cents[k] / 1200.0)) / 48000.0f) << k;
  }
}

TEST(UnisonNode, CountGainNormalisesTheStack) {
  // Four oscillators in phase, no detune, no spread: exponent 1 sums to one
  // oscillator's amplitude, exponent 0 to four times it.
  NodeStorage single = storage_of(node_of(K::Unison{Waveform::Triangle, 1}));
  std::vector<float> reference(300);
  for (float& y : reference) y = tick32(single, at(330.0f), 3)[0];
  for (const float exponent : {1.0f, 0.0f, kNaN, 7.0f}) {
    NodeStorage storage = storage_of(node_of(K::Unison{Waveform::Triangle, 4}));
    std::vector<float>& c = storage.controls.values32;
    c[7] = 0.0f;
    c[8] = 0.0f;
    c[10] = exponent;
    const float factor = exponent == 0.0f ? 4.0f : 1.0f;
    for (int n = 0; n < 300; ++n) {
      const std::vector<float> t = tick32(storage, at(330.0f), 6);
      ASSERT_FLOAT_EQ(t[0], factor * reference[n]) << exponent << " " << n;
      ASSERT_EQ(t[0], t[1]) << n;
      ASSERT_FLOAT_EQ(t[2], factor * reference[n] / 4.0f) << n;
    }
  }
}

TEST(UnisonNode, PanGainsAndRowDefaults) {
  const struct {
    float pan;
    double left, right;
  } cases[] = {{0.0f, 1.0, 1.0}, {-1.0f, std::sqrt(2.0), 0.0}, {1.0f, 0.0, std::sqrt(2.0)}, {kNaN, 1.0, 1.0}};
  for (const auto& c : cases) {
    NodeStorage storage = storage_of(node_of(K::Unison{Waveform::Sine, 1}));
    storage.controls.values32[row_column(0, 3)] = c.pan;
    tick32(storage, at(440.0f), 3);
    EXPECT_EQ(unison(storage).rows[0].left, c.left) << c.pan;
    EXPECT_EQ(unison(storage).rows[0].right, c.right) << c.pan;
  }
  // A NaN ratio plays the base frequency; a ratio of 2 an octave up.
  NodeStorage storage = storage_of(node_of(K::Unison{Waveform::Sine, 2}));
  storage.controls.values32[7] = 0.0f;
  storage.controls.values32[row_column(0, 0)] = kNaN;
  storage.controls.values32[row_column(1, 0)] = 2.0f;
  tick32(storage, at(300.0f), 4);
  EXPECT_EQ(unison(storage).rows[0].core.increment, 300.0f / 48000.0f);
  EXPECT_EQ(unison(storage).rows[1].core.increment, 600.0f / 48000.0f);
}

TEST(UnisonNode, RestartSpanAndOffsetsAtNoteStart) {
  const ProgramNode node = node_of(K::Unison{Waveform::Triangle, 3});
  NodeStorage storage = storage_of(node);
  for (int n = 0; n < 100; ++n) tick32(storage, at(440.0f), 5);
  auto& smoothers = std::get<std::vector<Smoother32>>(storage.controls.smoothers);
  storage.controls.values32[9] = 1.0f;  // "Restart phase span"
  start_node(storage, node);            // "Restart phase on note" is off
  EXPECT_NE(unison(storage).rows[1].core.phase, 0.0f);
  smoothers[6].target = 1.0f;
  start_node(storage, node);
  const float phases[] = {0.5f, 0.0f, 0.5f};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(unison(storage).rows[k].core.phase, phases[k]) << k;
    EXPECT_EQ(unison(storage).rows[k].core.triangle, 1.0f - 4.0f * std::abs(phases[k] - 0.5f)) << k;
  }
  // An offset of -0.25 on the middle one.
  storage.controls.values32[row_column(1, 4)] = -0.25f;
  start_node(storage, node);
  EXPECT_EQ(unison(storage).rows[1].core.phase, 0.75f);
}

TEST(UnisonNode, TwinCopyAndReset) {
  const ProgramNode node = node_of(K::Unison{Waveform::Pulse, 7});
  NodeStorage live = storage_of(node);
  NodeStorage twin = storage_of(node);
  for (int n = 0; n < 500; ++n) tick32(live, at(200.0f + static_cast<float>(n % 5)), 9);
  tick32(twin, at(90.0f), 9);
  copy_node(twin, live);
  for (int n = 0; n < 500; ++n) ASSERT_EQ(tick32(twin, at(250.0f), 9), tick32(live, at(250.0f), 9)) << n;
  reset_node(live);
  NodeStorage fresh = storage_of(node);
  for (int n = 0; n < 500; ++n) ASSERT_EQ(tick32(fresh, at(250.0f), 9), tick32(live, at(250.0f), 9)) << n;
}

// The cores are retuned only when their frequency's bits change; cores
// retuned every sample must agree bit for bit through pitch and detune
// changes, and after a twin copy into a node already at the new pitch.
TEST(UnisonNode, RetuningTakesEffectAtItsSample) {
  const ProgramNode node = node_of(K::Unison{Waveform::Saw, 5});
  NodeStorage kept = storage_of(node);
  NodeStorage retuned = storage_of(node);
  NodeStorage other = storage_of(node);
  for (int n = 0; n < 300; ++n) tick32(other, at(180.0f), 7);
  float hz = 250.0f;
  for (int n = 0; n < 600; ++n) {
    SCOPED_TRACE(n);
    if (n == 100) hz = 251.5f;
    if (n == 200) hz = kNaN;
    if (n == 250) hz = 251.5f;
    if (n == 300) {
      kept.controls.values32[7] = 30.0f;
      retuned.controls.values32[7] = 30.0f;
    }
    if (n == 400) {
      copy_node(kept, other);
      copy_node(retuned, other);
    }
    for (UnisonRow& row : unison(retuned).rows) row.frequency_key = ~std::uint32_t{0};
    ASSERT_EQ(tick32(kept, at(hz), 7), tick32(retuned, at(hz), 7));
  }
}

TEST(UnisonNode, PlansOneToSixteenOscillators) {
  for (const std::uint8_t count : {0, 1, 16, 17}) {
    ProgramNode node;
    node.kind = K::Unison{Waveform::Saw, count};
    node.values.values = std::vector<float>(parameter_descriptors(node.kind).size(), 0.0f);
    const auto plan = plan_node_storage(node, 48000.0f, ControlPrecision::Binary32);
    if (count == 0 || count == 17) {
      ASSERT_FALSE(plan.has_value()) << int(count);
      EXPECT_EQ(plan.error(), LayoutError::InvalidShape);
    } else {
      ASSERT_TRUE(plan.has_value()) << int(count);
      EXPECT_EQ(plan->state, UnisonNode::storage(count));
      EXPECT_EQ(plan->state.allocations, 2u);
    }
  }
}

TEST(UnisonNodeDeathTest, CountAndTapsAreFixed) {
  const std::vector<float> controls(11 + 6 * 17, 0.0f);
  EXPECT_DEATH(UnisonNode::make(48000.0f, 17, Waveform::Saw, controls), "index out of bounds");
  NodeStorage storage = storage_of(node_of(K::Unison{Waveform::Saw, 3}));
  EXPECT_DEATH(tick32(storage, at(440.0f), 6), "unison taps are its oscillators and a stereo pair");
}

}  // namespace
}  // namespace tambrelo
