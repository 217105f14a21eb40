// The function generator node through both dispatches: its nine taps, NaN
// controls, the binary64 node's own kernel and its stop in the binary32
// dispatch, the note start, reset and twin copy.

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "tambrelo/synth/modular/function_generator_node.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"

namespace tambrelo {
namespace {

using test::node_of;
using test::storage_of;
using test::tick32;
using test::tick64;
using K = NodeKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const std::vector<float> kGateHigh = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// One segment of 100 ms toward 0.5, gain 2, offset 0.25.
std::vector<std::vector<double>> one_segment_run(NodeStorage& s, bool wide) {
  std::vector<std::vector<double>> taps;
  // At 48 kHz 4800 samples are exactly 100 ms, so the last row holds the very sample on which the
  // segment ends.
  for (int i = 0; i < 4800; ++i) {
    if (wide) {
      taps.push_back(tick64(s, kGateHigh, kFunctionGeneratorTaps));
    } else {
      const std::vector<float> t = tick32(s, kGateHigh, kFunctionGeneratorTaps);
      taps.emplace_back(t.begin(), t.end());
    }
  }
  return taps;
}

TEST(FunctionGeneratorNode, NineTapsInBothWidths) {
  NodeLaws wide_laws;
  wide_laws.function_precision = 1;
  const ProgramNode narrow = node_of(K::FunctionGenerator{1, FunctionGeneratorMode::OneShot});
  const ProgramNode wide =
      node_of(K::FunctionGenerator{1, FunctionGeneratorMode::OneShot}, ControlPrecision::Binary64, wide_laws);
  NodeStorage a = storage_of(narrow);
  NodeStorage b = storage_of(wide, ControlPrecision::Binary64);
  ASSERT_EQ(a.state.kind(), NodeStorageKind::FunctionGenerator);
  ASSERT_EQ(b.state.kind(), NodeStorageKind::WideFunctionGenerator);
  // Columns 8 and 9 are the gain and the offset, 11 the first segment's target. The segment time
  // in column 10 keeps its default of 100 ms. The three values are exact in binary32, so both
  // widths run from the same numbers.
  for (const std::size_t column : {8u, 9u, 11u}) {
    const double x = column == 8 ? 2.0 : (column == 9 ? 0.25 : 0.5);
    a.controls.values32[column] = static_cast<float>(x);
    (*b.controls.values64)[column] = x;
  }
  for (const bool in_wide : {false, true}) {
    SCOPED_TRACE(in_wide);
    const auto taps = one_segment_run(in_wide ? b : a, in_wide);
    // value, phase, segment number, active, end, looped, finished, stalled.
    EXPECT_EQ(taps[0][2], in_wide ? 1.0 / 4800.0 : static_cast<double>(static_cast<float>(1.0 / 4800.0)));
    EXPECT_EQ(taps[0][3], 1.0);
    EXPECT_EQ(taps[0][4], 1.0);
    const std::vector<double>& last = taps.back();
    // Tap 0 is the scaled value, 0.5 * 2 + 0.25 = 1.25, ahead of the raw 0.5. On the finishing
    // sample the phase is already 1, segment number and active have dropped to 0, and end and
    // finished are both raised.
    EXPECT_EQ(last, (std::vector<double>{1.25, 0.5, 1, 0, 0, 1, 0, 1, 0}));
  }
}

TEST(FunctionGeneratorNode, NaNControlsTakeTheDefaults) {
  NodeStorage s = storage_of(node_of(K::FunctionGenerator{1, FunctionGeneratorMode::OneShot}));
  for (float& c : s.controls.values32) c = kNaN;
  tick32(s, kGateHigh, kFunctionGeneratorTaps);
  // The engine is read straight from the boxed state, as the taps show neither the settings nor
  // the segment length.
  const MsegEngine& e = s.state.boxed_as<NarrowFunctionGeneratorNode>().engine;
  EXPECT_EQ(e.settings().initial_value, 0.0f);
  EXPECT_EQ(e.settings().time_multiplier, 1.0f);
  EXPECT_EQ(e.segments()[0], (MsegSegment{100.0f, 0.0f, 0.0f}));
  EXPECT_EQ(e.segment_length(), 4800u);
}

TEST(FunctionGeneratorNodeDeathTest, TheBinary64NodeStopsInTheBinary32Dispatch) {
  NodeLaws laws;
  laws.function_precision = 1;
  const ProgramNode node =
      node_of(K::FunctionGenerator{2, FunctionGeneratorMode::Gated}, ControlPrecision::Binary64, laws);
  NodeStorage s = storage_of(node, ControlPrecision::Binary64);
  // The statement runs in a child process, so the stop does not end the test run; the text must
  // match what the dispatch prints on its way out.
  EXPECT_DEATH(tick32(s, kGateHigh, kFunctionGeneratorTaps), "native function cannot enter binary32 dispatcher");
}

TEST(FunctionGeneratorNode, NoteStartResetAndTwinCopy) {
  const ProgramNode node = node_of(K::FunctionGenerator{2, FunctionGeneratorMode::Gated});
  NodeStorage used = storage_of(node);
  NodeStorage fresh = storage_of(node);
  NodeStorage twin = storage_of(node);
  // Unconnected gates: the note start restarts with the gate taken as high.
  start_node(used, node);
  const MsegEngine& e = used.state.boxed_as<NarrowFunctionGeneratorNode>().engine;
  EXPECT_EQ(e.state(), MsegState::Running);
  EXPECT_TRUE(e.gate_latch());
  for (int i = 0; i < 1000; ++i) tick32(used, kGateHigh, kFunctionGeneratorTaps);
  copy_node(twin, used);
  EXPECT_EQ(tick32(twin, kGateHigh, kFunctionGeneratorTaps), tick32(used, kGateHigh, kFunctionGeneratorTaps));
  reset_node(used);
  const MsegEngine& f = fresh.state.boxed_as<NarrowFunctionGeneratorNode>().engine;
  // e was bound before the reset and is read again here, so these checks also rely on reset_node
  // writing in place instead of boxing a new node.
  EXPECT_EQ(e.state(), MsegState::Idle);
  EXPECT_EQ(e.value(), f.value());
  EXPECT_FALSE(e.gate_latch());
  EXPECT_EQ(tick32(used, kGateHigh, kFunctionGeneratorTaps), tick32(fresh, kGateHigh, kFunctionGeneratorTaps));
}

// The node skips controls equal to what its engine holds; a reference engine
// handed every control on every sample must still agree bit for bit, through
// changes (one in range, one sanitised, one of the settings) and a twin copy
// from a node whose engine holds other segments.
template <class Node>
void expect_controls_take_effect_at_their_sample(bool wide) {
  using T = typename Node::T;
  NodeLaws laws;
  if (wide) laws.function_precision = 1;
  const auto precision = wide ? ControlPrecision::Binary64 : ControlPrecision::Binary32;
  const ProgramNode node = node_of(K::FunctionGenerator{3, FunctionGeneratorMode::Gated}, precision, laws);
  NodeStorage mine = storage_of(node, precision);
  NodeStorage other = storage_of(node, precision);
  const auto controls = [&](NodeStorage& s) -> std::span<T> {
    if constexpr (sizeof(T) == 8) {
      return *s.controls.values64;
    } else {
      return s.controls.values32;
    }
  };
  const auto tick = [&](NodeStorage& s) {
    return wide ? tick64(s, kGateHigh, kFunctionGeneratorTaps) : [&] {
      const std::vector<float> t = tick32(s, kGateHigh, kFunctionGeneratorTaps);
      return std::vector<double>(t.begin(), t.end());
    }();
  };
  // auto drops the reference, so this is a copy that runs apart from the node's engine and shares
  // only its starting state.
  auto reference = mine.state.boxed_as<Node>().engine;
  const auto reference_tick = [&](std::span<const T> c) {
    reference.set_settings(MsegSettingsOf<T>::from_controls(c, T(0)));
    for (std::size_t i = 0; i < 3; ++i) reference.set_segment(i, {c[10 + 3 * i], c[11 + 3 * i], c[12 + 3 * i]});
    return reference.tick(MsegGate{MsegGate::kGate});
  };
  controls(other)[11] = T(-0.75);  // another first target
  for (int i = 0; i < 300; ++i) tick(other);
  struct Change {
    int at;
    std::size_t column;
    T value;
  };
  // Sample, column, value. Columns 10 and 11 are the first segment's time and target, 13 and 14
  // the second's; 0 and 1 lie below the segments and reach the engine through the settings. All
  // nine changes fall before sample 300, so the rest of the run tests the copy by itself.
  const Change changes[] = {
      {10, 10, T(2)},  {40, 11, T(0.5)},    {60, 1, T(0.5)},    {90, 10, T(70000)}, {95, 10, T(-0.0)},
      {120, 13, T(1)}, {140, 14, T(-0.25)}, {160, 0, T(0.125)}, {200, 11, T(1)},
  };
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    for (const Change& change : changes) {
      if (change.at == i) controls(mine)[change.column] = change.value;
    }
    if (i == 300) {
      // The reference is seeded again from other, since mine continues that engine from here on.
      // It goes on reading the row of mine, so a control the node wrongly took as already held
      // would split the two.
      copy_node(mine, other);
      reference = other.state.boxed_as<Node>().engine;
    }
    const std::vector<double> taps = tick(mine);
    const MsegOutput out = reference_tick(controls(mine));
    // The engine's output is rounded to the node's width before the comparison, as the taps are.
    // Tap 1 is the raw value, so gain and offset stay out of it.
    ASSERT_EQ(taps[1], static_cast<double>(static_cast<T>(out.value)));
    ASSERT_EQ(taps[2], static_cast<double>(static_cast<T>(out.phase)));
  }
}

TEST(FunctionGeneratorNode, ControlChangesTakeEffectAtTheirSample) {
  // The Node type and the flag have to match: the flag picks the storage that boxed_as<Node> then
  // opens. A fatal assert leaves only the helper, so the wide run still follows a failed narrow
  // one.
  expect_controls_take_effect_at_their_sample<NarrowFunctionGeneratorNode>(false);
  expect_controls_take_effect_at_their_sample<FunctionGeneratorNode>(true);
}

}  // namespace
}  // namespace tambrelo
