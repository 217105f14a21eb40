// The clocked control nodes through the node dispatch: the sample-and-hold
// bank, the trigger delay and the sequential switch in binary32, and the
// binary64 value states.

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "tambrelo/synth/modular/nodes/control_sequencer_node.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/nodes/schmitt_trigger.hpp"

namespace tambrelo {
namespace {

using test::storage_of;
using test::tick32;
using test::tick64;
using test::wire;
using K = NodeKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr auto kB64 = ControlPrecision::Binary64;

// A node of `kind` whose listed input ports count as connected, with
// authored values.
ProgramNode wired(NodeKind kind, const std::vector<std::size_t>& connected,
                  ControlPrecision precision = ControlPrecision::Binary32, NodeLaws laws = {},
                  const std::vector<std::pair<std::size_t, float>>& values = {}) {
  if (precision == kB64) laws.parameter_law = ParameterLaw::Binary64;
  test::ProgramBuilder builder(precision);
  const std::size_t taps = test::kernel_taps(kind);
  builder.signals(taps).node(1, kind).laws(NodeId{1}, laws).outputs(NodeId{1}, 0, taps);
  for (const auto& [column, x] : values) builder.value(NodeId{1}, column, ParameterValue::binary32(x));
  auto program = builder.build_program();
  EXPECT_TRUE(program.has_value()) << program.error();
  ProgramNode node = program->nodes.front();
  for (const std::size_t port : connected) node.inputs.at(port) = wire(0);
  return node;
}

TEST(SchmittTrigger, HysteresisAndInvalidInputs) {
  std::uint8_t latch = 0;
  // Threshold 0.5, width 0.2: high at 0.6 or more, low below 0.4.
  const struct {
    float x;
    bool connected;
    bool rising, falling, high;
  } steps[] = {
      {0.59f, true, false, false, false}, {0.6f, true, true, false, true},    {0.45f, true, false, false, true},
      {0.39f, true, false, true, false},  {0.7f, true, true, false, true},    {kNaN, true, false, false, false},
      {0.7f, true, true, false, true},    {0.7f, false, false, false, false}, {0.7f, true, true, false, true},
  };
  for (const auto& s : steps) {
    const SchmittEdge e = schmitt_trigger(latch, s.x, s.connected, 0.5f, 0.2f);
    EXPECT_EQ(e.rising, s.rising) << s.x;
    EXPECT_EQ(e.falling, s.falling) << s.x;
    EXPECT_EQ(e.high, s.high) << s.x;
  }
}

// ---- sample-and-hold bank ----------------------------------------------------
// One channel: inputs 0 clock, 1 global reset, 2 capture enable, 3 signal, 4
// own clock, 5 own reset; taps 0 any captured, 1 any tracking, 2 held, 3
// mapped, 4 captured, 5 tracking. Controls: 1 capture mode, 6 reset value.

std::vector<float> bank_in(float clock, float signal, float enable = 1.0f, float own_reset = 0.0f,
                           float global = 0.0f) {
  return {clock, global, enable, signal, 0.0f, own_reset};
}

TEST(SampleHoldBankNode, CaptureModesFollowTheClock) {
  struct Step {
    float clock, signal;
    float held;
    float captured, tracking;
  };
  const struct {
    const char* name;
    float mode;
    std::vector<Step> steps;
  } cases[] = {
      {"both edges of a slow square",
       2,
       {{0, 1, 0, 0, 0}, {1, 2, 2, 1, 0}, {1, 3, 2, 0, 0}, {0, 4, 4, 1, 0}, {0, 5, 4, 0, 0}, {1, 6, 6, 1, 0}}},
      {"rising only", 0, {{0, 1, 0, 0, 0}, {1, 2, 2, 1, 0}, {0, 3, 2, 0, 0}, {1, 4, 4, 1, 0}}},
      {"falling only", 1, {{1, 1, 0, 0, 0}, {0, 2, 2, 1, 0}, {1, 3, 2, 0, 0}, {0, 4, 4, 1, 0}}},
      {"tracks while high", 3, {{0, 1, 0, 0, 0}, {1, 2, 2, 1, 1}, {1, 3, 3, 1, 1}, {0, 4, 3, 0, 0}, {0, 5, 3, 0, 0}}},
      {"tracks while low", 4, {{1, 1, 0, 0, 0}, {0, 2, 2, 1, 1}, {0, 3, 3, 1, 1}, {1, 4, 3, 0, 0}}},
      {"non-finite signals are not captured", 3, {{1, 1, 1, 1, 1}, {1, kNaN, 1, 0, 1}, {1, 2, 2, 1, 1}}},
  };
  for (const auto& c : cases) {
    NodeStorage s = storage_of(wired(K::SampleHoldBank{1}, {0}));
    s.controls.values32[1] = c.mode;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const std::vector<float> taps = tick32(s, bank_in(step.clock, step.signal), 6);
      EXPECT_EQ(taps[2], step.held) << c.name << " step " << i;
      EXPECT_EQ(taps[4], step.captured) << c.name << " step " << i;
      EXPECT_EQ(taps[0], step.captured) << c.name << " step " << i;
      EXPECT_EQ(taps[5], step.tracking) << c.name << " step " << i;
      EXPECT_EQ(taps[1], step.tracking) << c.name << " step " << i;
    }
  }
}

TEST(SampleHoldBankNode, ResetsEnableAndTheFirstSample) {
  // Own reset and global reset connected; reset value 0.75, gain 2, offset 0.5.
  NodeStorage s = storage_of(wired(K::SampleHoldBank{1}, {0, 1, 5}));
  s.controls.values32[4] = 2.0f;
  s.controls.values32[5] = 0.5f;
  s.controls.values32[6] = 0.75f;
  // The first sample after building shows the reset value.
  std::vector<float> taps = tick32(s, bank_in(0, 9), 6);
  EXPECT_EQ(taps[2], 0.75f);
  EXPECT_EQ(taps[3], 2.0f);
  taps = tick32(s, bank_in(1, 3), 6);
  EXPECT_EQ(taps[2], 3.0f);
  // A reset edge in the sample of a clock edge loads the reset value and
  // reports no capture.
  tick32(s, bank_in(0, 3), 6);
  taps = tick32(s, bank_in(1, 4, 1, 1), 6);
  EXPECT_EQ(taps[2], 0.75f);
  EXPECT_EQ(taps[4], 0.0f);
  // With capture enable low edges change nothing, though the latch follows.
  tick32(s, bank_in(0, 5, 0), 6);
  taps = tick32(s, bank_in(1, 5, 0), 6);
  EXPECT_EQ(taps[2], 0.75f);
  EXPECT_EQ(taps[4], 0.0f);
  taps = tick32(s, bank_in(1, 6, 1), 6);
  EXPECT_EQ(taps[2], 0.75f);  // no edge: the clock was already high
  // The global reset.
  tick32(s, bank_in(0, 6), 6);
  taps = tick32(s, bank_in(1, 7), 6);
  EXPECT_EQ(taps[2], 7.0f);
  taps = tick32(s, bank_in(1, 8, 1, 0, 1), 6);
  EXPECT_EQ(taps[2], 0.75f);
  // A note start with "Reset hold bank on note" reloads on the next sample.
  taps = tick32(s, bank_in(0, 8), 6);
  tick32(s, bank_in(1, 8), 6);
  start_node(s, wired(K::SampleHoldBank{1}, {0, 1, 5}));
  taps = tick32(s, bank_in(0, 9), 6);
  EXPECT_EQ(taps[2], 0.75f);
}

TEST(SampleHoldBankNode, ChannelsTakeTheirOwnClocksAndSettings) {
  // Channel 1's own clock (input 7) replaces the common one; channel 0 keeps
  // the common clock.
  NodeStorage s = storage_of(wired(K::SampleHoldBank{2}, {0, 7}));
  const auto in = [](float common, float own) { return std::vector<float>{common, 0, 1, 1.5f, 0, 0, 2.5f, own, 0}; };
  std::vector<float> taps = tick32(s, in(1, 0), 10);
  EXPECT_EQ(taps[2], 1.5f);
  EXPECT_EQ(taps[6], 0.0f);
  taps = tick32(s, in(1, 1), 10);
  EXPECT_EQ(taps[6], 2.5f);
  EXPECT_EQ(taps[8], 1.0f);
  EXPECT_EQ(taps[0], 1.0f);
  // A capture byte of 5 or more means rising edges.
  s.controls.values32[7] = 7.0f;
  tick32(s, in(0, 0), 10);
  taps = tick32(s, in(0, 1), 10);
  EXPECT_EQ(taps[8], 1.0f);
}

// ---- trigger delay -----------------------------------------------------------
// Inputs: 0 global reset, 1 run, then per channel trigger, delay offset, width
// offset. Taps: 0 any busy, 1 any fired, then per channel pulse, fired, busy.
// Controls: 0 coupling, 1 reset on note, then per channel 2 delay, 3 width,
// 4 threshold, 5 hysteresis, 6 busy mode, 7 level.

struct Delay {
  NodeStorage storage;
  std::size_t channels;

  explicit Delay(std::uint8_t n, const std::vector<std::size_t>& connected = {0})
      : storage(storage_of(wired(K::TriggerDelay{n}, connected))), channels(n) {}
  void set(std::size_t channel, std::size_t column, float x) {
    storage.controls.values32[2 + 6 * channel + column] = x;
  }
  // One sample with channel triggers and channel 0's delay offset.
  std::vector<float> tick(std::vector<float> triggers, float run = 1.0f, float reset = 0.0f, float offset = 0.0f) {
    std::vector<float> in(2 + 3 * channels, 0.0f);
    in[0] = reset;
    in[1] = run;
    in[3] = offset;
    for (std::size_t k = 0; k < triggers.size(); ++k) in[2 + 3 * k] = triggers[k];
    return tick32(storage, in, 2 + 3 * channels);
  }
  // Samples until channel k's pulse ends, from the current one.
  std::size_t pulse_length(std::size_t k) {
    std::size_t n = 0;
    while (tick({0.0f})[2 + 3 * k] != 0.0f) ++n;
    return n;
  }
};

TEST(TriggerDelayNode, ZeroDelayFiresInTheTriggerSampleFor480Samples) {
  Delay d(1);
  d.set(0, 1, 10.0f);  // 10 ms
  d.tick({0.0f});
  const std::vector<float> first = d.tick({1.0f});
  EXPECT_EQ(first[2], 1.0f);
  EXPECT_EQ(first[3], 1.0f);
  EXPECT_EQ(first[1], 1.0f);
  EXPECT_EQ(d.pulse_length(0), 479u);  // 480 with the firing sample
  EXPECT_EQ(d.tick({0.0f})[4], 0.0f);
}

TEST(TriggerDelayNode, DelaysCountWholeSamplesWithTheirOffsets) {
  const struct {
    float delay_ms, offset_ms;
    std::size_t fires_after;
  } cases[] = {{50.0f, -100.0f, 0}, {1.0f, 0.0f, 48}, {0.5f, 0.5f, 48}, {0.01f, 0.0f, 1}};
  for (const auto& c : cases) {
    Delay d(1);
    d.set(0, 0, c.delay_ms);
    d.tick({0.0f});
    std::vector<float> taps = d.tick({1.0f}, 1.0f, 0.0f, c.offset_ms);
    std::size_t n = 0;
    while (taps[3] == 0.0f && n < 100000) {
      EXPECT_EQ(taps[4], 1.0f);  // busy while pending
      taps = d.tick({0.0f});
      ++n;
    }
    EXPECT_EQ(n, c.fires_after) << c.delay_ms << " " << c.offset_ms;
  }
}

TEST(TriggerDelayNode, BusyRetriggerModes) {
  // A 100-sample pulse (0 delay), retriggered 40 samples in with a 200-sample
  // pulse: ignored, restarted, or extended to the longer remainder.
  const float width_100 = 100.0f / 48.0f;
  const struct {
    float mode;
    float new_width;
    std::size_t remaining;  // pulse samples after the retrigger sample
  } cases[] = {{0, 200.0f / 48.0f, 59}, {1, 200.0f / 48.0f, 199}, {2, 200.0f / 48.0f, 199}, {2, 30.0f / 48.0f, 59}};
  for (const auto& c : cases) {
    Delay d(1);
    d.set(0, 1, width_100);
    d.set(0, 4, c.mode);
    d.tick({0.0f});
    d.tick({1.0f});
    for (int i = 0; i < 39; ++i) d.tick({0.0f});
    d.set(0, 1, c.new_width);
    const std::vector<float> at = d.tick({1.0f});
    EXPECT_EQ(at[2], 1.0f) << c.mode;
    EXPECT_EQ(d.pulse_length(0), c.remaining) << c.mode << " " << c.new_width;
  }
}

TEST(TriggerDelayNode, CouplingRunAndReset) {
  // Series: channel 0 fires after 10 samples, and channel 1 (no delay) in the
  // same sample, then channel 2.
  {
    Delay d(3);
    d.storage.controls.values32[0] = 2.0f;
    d.set(0, 0, 10.0f / 48.0f);
    d.tick({0.0f});
    d.tick({1.0f});
    for (int i = 0; i < 9; ++i) {
      const std::vector<float> t = d.tick({0.0f});
      EXPECT_EQ(t[5] + t[8], 0.0f);
    }
    const std::vector<float> t = d.tick({0.0f});
    EXPECT_EQ(t[3], 1.0f);
    EXPECT_EQ(t[6], 1.0f);
    EXPECT_EQ(t[9], 1.0f);
  }
  // Parallel: channel 0's edge starts every channel; independent: only 0.
  for (const float coupling : {1.0f, 0.0f}) {
    Delay d(2);
    d.storage.controls.values32[0] = coupling;
    d.tick({0.0f});
    const std::vector<float> t = d.tick({1.0f});
    EXPECT_EQ(t[3], 1.0f);
    EXPECT_EQ(t[6], coupling == 1.0f ? 1.0f : 0.0f);
  }
  // Run low freezes every countdown; a global reset clears all.
  Delay d(1, {0, 2});
  d.set(0, 0, 5.0f / 48.0f);
  d.tick({0.0f});
  d.tick({1.0f});
  for (int i = 0; i < 100; ++i) {
    const std::vector<float> t = d.tick({0.0f}, 0.0f);
    EXPECT_EQ(t[2] + t[3], 0.0f);
    EXPECT_EQ(t[4], 1.0f);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.tick({0.0f})[3], 0.0f);
  EXPECT_EQ(d.tick({0.0f})[3], 1.0f);
  const std::vector<float> cleared = d.tick({0.0f}, 1.0f, 1.0f);
  EXPECT_EQ(cleared[0], 0.0f);
  EXPECT_EQ(cleared[2], 0.0f);
  EXPECT_EQ(d.tick({0.0f})[4], 0.0f);
}

// ---- sequential switch ---------------------------------------------------------
// Inputs: 0 clock, 1 reset, 2 run, 3 select, 4 + k stages. Taps: 0 output, 1
// stage, 2 changed, 3 wrapped, 4 + k gates. Controls: 0 active stages, 1 reset
// stage, 2 direction, 3 threshold, 4 width, 6 gain, 7 offset, 8 + k gains.

std::vector<float> switch_in(float clock, float reset = 0.0f, float select = 0.0f) {
  return {clock, reset, 1.0f, select, 10.0f, 20.0f, 30.0f, 40.0f};
}

TEST(SequentialSwitchNode, DirectionsWrapAndBounce) {
  const struct {
    float direction;
    std::vector<float> stages;
    std::vector<float> wrapped;
  } cases[] = {
      {0, {1, 2, 3, 0, 1}, {0, 0, 0, 1, 0}},
      {1, {3, 2, 1, 0, 3}, {1, 0, 0, 0, 1}},
      {2, {1, 2, 3, 2, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    NodeStorage s = storage_of(wired(K::SequentialSwitch{4}, {0, 1}));
    s.controls.values32[2] = c.direction;
    s.controls.values32[8 + 2] = -0.5f;
    EXPECT_EQ(tick32(s, switch_in(0), 8)[1], 0.0f);
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
      const std::vector<float> taps = tick32(s, switch_in(1), 8);
      tick32(s, switch_in(0), 8);
      EXPECT_EQ(taps[1], c.stages[i]) << c.direction << " edge " << i;
      EXPECT_EQ(taps[3], c.wrapped[i]) << c.direction << " edge " << i;
      EXPECT_EQ(taps[2], 1.0f);
      const auto k = static_cast<std::size_t>(c.stages[i]);
      EXPECT_EQ(taps[0], (10.0f + 10.0f * static_cast<float>(k)) * (k == 2 ? -0.5f : 1.0f));
      EXPECT_EQ(taps[4 + k], 1.0f);
    }
  }
}

TEST(SequentialSwitchNode, SelectResetRunAndHysteresis) {
  // A select of 2.6 picks stage 3 and overrides the clock.
  NodeStorage selected = storage_of(wired(K::SequentialSwitch{4}, {0, 3}));
  EXPECT_EQ(tick32(selected, switch_in(0, 0, 2.6f), 8)[1], 3.0f);
  EXPECT_EQ(tick32(selected, switch_in(1, 0, 2.6f), 8)[1], 3.0f);
  EXPECT_EQ(tick32(selected, switch_in(0, 0, -7.0f), 8)[1], 0.0f);
  EXPECT_EQ(tick32(selected, switch_in(0, 0, kNaN), 8)[1], 0.0f);
  // A reset edge goes to the reset stage; run low holds and gates nothing.
  NodeStorage s = storage_of(wired(K::SequentialSwitch{4}, {0, 1}));
  s.controls.values32[1] = 2.0f;
  tick32(s, switch_in(1), 8);
  std::vector<float> taps = tick32(s, switch_in(0, 1), 8);
  EXPECT_EQ(taps[1], 2.0f);
  EXPECT_EQ(taps[2], 1.0f);
  taps = tick32(s, {1.0f, 1.0f, 0.0f, 0.0f, 1, 1, 1, 1}, 8);
  EXPECT_EQ(taps[1], 2.0f);
  EXPECT_EQ(taps[0], 0.0f);
  EXPECT_EQ(taps[6], 0.0f);
  // Hysteresis: a clock wobbling around 0.5 steps once with width 0.4.
  NodeStorage noisy = storage_of(wired(K::SequentialSwitch{4}, {0}));
  noisy.controls.values32[4] = 0.4f;
  const float wobble[] = {0.0f, 0.75f, 0.45f, 0.55f, 0.4f, 0.6f, 0.35f, 0.72f, 0.1f};
  std::vector<float> stages;
  for (const float x : wobble) stages.push_back(tick32(noisy, switch_in(x), 8)[1]);
  EXPECT_EQ(stages, (std::vector<float>{0, 1, 1, 1, 1, 1, 1, 1, 1}));
  // Without it the wobble steps four times.
  NodeStorage plain = storage_of(wired(K::SequentialSwitch{4}, {0}));
  float changes = 0.0f;
  for (const float x : wobble) changes += tick32(plain, switch_in(x), 8)[2];
  EXPECT_EQ(changes, 4.0f);
}

// ---- step sequencer ------------------------------------------------------------
// Inputs: 0 external clock, 1 run. Taps: 0 pitch offset, 1 gate. Controls: 0
// rate (Hz), 1 steps, 2 gate fraction, 3 + k pitch offsets.

std::vector<float> step_taps(NodeStorage& s, float clock, bool external, float run = 1.0f) {
  std::vector<float> out(2, -7.0f);
  RenderWork work;
  EXPECT_TRUE(
      tick_node_binary32(s, std::vector<float>{clock, run}, false, test::signals32(), external, 48000.0f, out, work));
  return out;
}

TEST(StepSequencerNode, TheOwnClockHoldsEachStep12000SamplesAndGatesHalfOfIt) {
  const ProgramNode node = wired(K::StepSequencer{}, {}, ControlPrecision::Binary32, {},
                                 {{0, 4.0f}, {1, 3.0f}, {2, 0.5f}, {3, 1.0f}, {4, 2.0f}, {5, 3.0f}});
  NodeStorage s = storage_of(node);
  std::vector<float> offsets;
  std::vector<std::size_t> gate_lengths(1, 0);
  std::size_t changes_at = 0;
  float last = 0.0f;
  for (std::size_t i = 0; i < 4 * 12000; ++i) {
    const std::vector<float> t = step_taps(s, 0.0f, false);
    if (i == 0 || t[0] != last) {
      offsets.push_back(t[0]);
      EXPECT_EQ(i, changes_at) << i;
      changes_at += 12000;
      if (i > 0) gate_lengths.push_back(0);
    }
    last = t[0];
    if (t[1] == 1.0f) {
      ++gate_lengths.back();
      EXPECT_LT(i % 12000, 6000u) << i;
    }
  }
  EXPECT_EQ(offsets, (std::vector<float>{1, 2, 3, 1}));
  EXPECT_EQ(gate_lengths, (std::vector<std::size_t>{6000, 6000, 6000, 6000}));
  // Run low: the gate closes, the step stays.
  EXPECT_EQ(step_taps(s, 0.0f, false, 0.0f), (std::vector<float>{2, 0}));
}

TEST(StepSequencerNode, AnExternalClockPlaysStepZeroOnItsFirstEdge) {
  const ProgramNode node =
      wired(K::StepSequencer{}, {0}, ControlPrecision::Binary32, {}, {{1, 8.0f}, {3, 10.0f}, {4, 20.0f}, {5, 30.0f}});
  NodeStorage s = storage_of(node);
  EXPECT_EQ(step_taps(s, 0.0f, true), (std::vector<float>{10, 0}));
  EXPECT_EQ(step_taps(s, 1.0f, true), (std::vector<float>{10, 1}));
  EXPECT_EQ(step_taps(s, 0.0f, true), (std::vector<float>{10, 0}));
  EXPECT_EQ(step_taps(s, 1.0f, true), (std::vector<float>{20, 1}));
  EXPECT_EQ(step_taps(s, 1.0f, true), (std::vector<float>{20, 1}));
  step_taps(s, 0.0f, true);
  EXPECT_EQ(step_taps(s, 1.0f, true)[0], 30.0f);
  // Every note start returns it to its built state: the next edge plays step 0.
  start_node(s, node);
  step_taps(s, 0.0f, true);
  EXPECT_EQ(step_taps(s, 1.0f, true)[0], 10.0f);
}

// ---- control sequencer ---------------------------------------------------------
// Inputs: 0 clock, 1 reset, 2 run, 3 select, 4 rate offset, 5 start, 6 stop,
// 7 + k jumps. Taps: 0..2 rows, 3 step, 4 gate, 5 entered, 6 wrapped, 7 not
// running, 8 phase, 9 ended, 10 + k gates. Controls: 0 rate, 1 active steps,
// 2 reset step, 3 direction, 7 traversal; per step 14 + 6k rows, 17 + 6k
// multiplier, 18 + 6k gate fraction, 19 + 6k mode.

struct Sequencer {
  NodeStorage storage;
  std::size_t steps;

  Sequencer(std::uint8_t n, const std::vector<std::size_t>& connected,
            const std::vector<std::pair<std::size_t, float>>& values)
      : storage(storage_of(wired(K::ControlSequencer{n}, connected, ControlPrecision::Binary32, {}, values))),
        steps(n) {}
  std::vector<float> tick(float clock = 0.0f, float start = 0.0f, float run = 1.0f) {
    std::vector<float> in(7 + steps, 0.0f);
    in[0] = clock;
    in[2] = run;
    in[5] = start;
    return tick32(storage, in, 10 + steps);
  }
  // The step an external clock edge moves to.
  std::vector<float> edge() {
    tick(0.0f);
    return tick(1.0f);
  }
};

std::pair<std::size_t, float> row1(std::size_t k, float x) { return {14 + 6 * k, x}; }
std::pair<std::size_t, float> mode(std::size_t k, float x) { return {19 + 6 * k, x}; }

TEST(ControlSequencerNode, TheInternalClockTimesEachStepByItsMultiplier) {
  // 4 Hz; step 1 lasts twice as long.
  Sequencer q(3, {}, {{0, 4.0f}, row1(0, 1.0f), row1(1, 2.0f), row1(2, 3.0f), {17 + 6, 2.0f}});
  std::vector<std::size_t> entries;
  std::vector<float> rows;
  std::size_t gate_samples = 0;
  for (std::size_t i = 0; i < 60000; ++i) {
    const std::vector<float> t = q.tick();
    if (t[5] == 1.0f) {
      entries.push_back(i);
      rows.push_back(t[0]);
    }
    if (i < 12000 && t[4] == 1.0f) ++gate_samples;
    EXPECT_EQ(t[10 + static_cast<std::size_t>(t[3])], 1.0f);
  }
  EXPECT_EQ(entries, (std::vector<std::size_t>{0, 12000, 36000, 48000}));
  EXPECT_EQ(rows, (std::vector<float>{1, 2, 3, 1}));
  EXPECT_EQ(gate_samples, 6000u);  // the default gate fraction 0.5
}

TEST(ControlSequencerNode, StopStepsOnceTraversalSkipsAndPingPong) {
  // A stop step at 1 halts there; a start edge moves past it.
  {
    Sequencer q(3, {0, 5}, {mode(1, 2.0f)});
    EXPECT_EQ(q.edge()[3], 0.0f);
    std::vector<float> t = q.edge();
    EXPECT_EQ(t[3], 1.0f);
    EXPECT_EQ(t[7], 1.0f);
    EXPECT_EQ(q.edge()[3], 1.0f);  // the clock does not move a halted sequence
    q.tick(0.0f, 0.0f);
    t = q.tick(0.0f, 1.0f);
    EXPECT_EQ(t[3], 2.0f);
    EXPECT_EQ(t[7], 0.0f);
  }
  // Once forward over 4 steps: ends after step 3; a start edge restarts at
  // the reset step.
  {
    Sequencer q(4, {0, 5}, {{7, 0.0f}});
    std::vector<float> stages(4);
    for (float& stage : stages) stage = q.edge()[3];
    EXPECT_EQ(stages, (std::vector<float>{0, 1, 2, 3}));
    const std::vector<float> end = q.edge();
    EXPECT_EQ(end[9], 1.0f);
    EXPECT_EQ(end[7], 1.0f);
    EXPECT_EQ(end[3], 3.0f);
    q.tick(0.0f, 0.0f);
    const std::vector<float> again = q.tick(0.0f, 1.0f);
    EXPECT_EQ(again[3], 0.0f);
    EXPECT_EQ(again[7], 0.0f);
  }
  // Every step skipped: it stops instead of searching on.
  {
    Sequencer q(3, {}, {mode(0, 1.0f), mode(1, 1.0f), mode(2, 1.0f)});
    const std::vector<float> t = q.tick();
    EXPECT_EQ(t[7], 1.0f);
    EXPECT_EQ(q.storage.state.boxed_as<ControlSequencerNode>().sequencer.stop_state, ControlSequencer::kUnplayable);
  }
  // A skip step is passed over.
  {
    Sequencer q(3, {0}, {mode(1, 1.0f)});
    EXPECT_EQ(q.edge()[3], 0.0f);
    EXPECT_EQ(q.edge()[3], 2.0f);
  }
  // Ping-pong over 3 steps never reports a wrap.
  {
    Sequencer q(3, {0}, {{3, 2.0f}});
    std::vector<float> stages;
    float wraps = 0.0f;
    for (int i = 0; i < 6; ++i) {
      const std::vector<float> t = q.edge();
      stages.push_back(t[3]);
      wraps += t[6];
    }
    EXPECT_EQ(stages, (std::vector<float>{0, 1, 2, 1, 0, 1}));
    EXPECT_EQ(wraps, 0.0f);
  }
  // Forward wraps and says so.
  {
    Sequencer q(2, {0}, {});
    q.edge();
    q.edge();
    const std::vector<float> t = q.edge();
    EXPECT_EQ(t[3], 0.0f);
    EXPECT_EQ(t[6], 1.0f);
  }
}

TEST(ControlSequencerNode, ResetStopJumpAndSelectInputs) {
  // Inputs connected: clock, reset, select, stop, and the jumps of 4 steps.
  Sequencer q(4, {0, 1, 6, 7, 8, 9, 10}, {{2, 1.0f}});
  const auto tick = [&](float clock, float reset, float stop, std::vector<float> jumps = {0, 0, 0, 0}) {
    std::vector<float> in = {clock, reset, 1.0f, 0.0f, 0.0f, 0.0f, stop};
    in.insert(in.end(), jumps.begin(), jumps.end());
    return tick32(q.storage, in, 14);
  };
  EXPECT_EQ(tick(1, 0, 0)[3], 1.0f);  // the first edge starts at the reset step
  tick(0, 0, 0);
  EXPECT_EQ(tick(1, 0, 0)[3], 2.0f);
  // Two jump edges at once: the higher step wins.
  std::vector<float> t = tick(0, 0, 0, {0, 1, 0, 1});
  EXPECT_EQ(t[3], 3.0f);
  EXPECT_EQ(t[5], 1.0f);
  // A reset edge returns to the reset step.
  EXPECT_EQ(tick(0, 1, 0)[3], 1.0f);
  // A stop edge stops it: clock edges then change nothing.
  t = tick(0, 0, 1);
  EXPECT_EQ(t[7], 1.0f);
  EXPECT_EQ(tick(1, 0, 0)[3], 1.0f);
  // A connected select picks the step, halves away from zero, and keeps the
  // clock from moving it.
  Sequencer s(4, {0, 3}, {});
  const auto pick = [&](float clock, float select) {
    std::vector<float> in = {clock, 0.0f, 1.0f, select, 0.0f, 0.0f, 0.0f, 0, 0, 0, 0};
    return tick32(s.storage, in, 14);
  };
  EXPECT_EQ(pick(0, 2.5f)[3], 3.0f);
  EXPECT_EQ(pick(1, 2.5f)[3], 3.0f);
  EXPECT_EQ(pick(0, 0.4f)[3], 0.0f);
  EXPECT_EQ(pick(0, -9.0f)[3], 0.0f);
  EXPECT_EQ(pick(0, 99.0f)[3], 3.0f);
}

// ---- binary64 value states ---------------------------------------------------

NodeLaws wide_signals() {
  NodeLaws laws;
  laws.signal_law = kB64;
  return laws;
}

TEST(WideValueState, SampleHoldKeepsBinary64Precision) {
  NodeStorage s = storage_of(wired(K::SampleHold{}, {}, kB64, wide_signals()), kB64);
  ASSERT_EQ(s.state.kind(), NodeStorageKind::WideValueState);
  const double x = 1.0 + std::ldexp(1.0, -40);
  std::vector<double> out(1);
  std::vector<float> in32(8), out32(8);
  RenderWork work;
  const std::vector<double> in = {x, 1.0};
  ASSERT_TRUE(
      tick_node_wide(s, in, false, test::widened(test::signals32()), false, 48000.0f, out, in32, out32, work, false));
  EXPECT_EQ(out[0], x);
}

TEST(WideValueState, AVoiceResetClearsTheBankANoteStartAsksItsControl) {
  // "Reset hold bank on note" off, reset value 0.25.
  const ProgramNode node = wired(K::SampleHoldBank{1}, {0}, kB64, wide_signals(), {{0, 0.0f}, {6, 0.25f}});
  NodeStorage s = storage_of(node, kB64);
  const auto tick = [&](double clock, double signal) {
    std::vector<double> in = {clock, 0, 1, signal, 0, 0};
    return tick64(s, std::vector<float>(in.begin(), in.end()), 6);
  };
  EXPECT_EQ(tick(0, 5)[2], 0.25);
  EXPECT_EQ(tick(1, 5)[2], 5.0);
  start_node(s, node);
  EXPECT_EQ(tick(1, 6)[2], 5.0);
  reset_node(s);
  EXPECT_EQ(tick(0, 6)[2], 0.25);
}

TEST(WideValueState, AUnitDelaysOwnTapsStayZeroAndTwinsMustMatch) {
  NodeStorage s = storage_of(wired(K::UnitDelay{}, {}, kB64, wide_signals()), kB64);
  s.state.as<WideValueState>().value = 0.5;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tick64(s, {0.75f}, 1)[0], 0.0);
  NodeStorage other = storage_of(wired(K::SampleHold{}, {}, kB64, wide_signals()), kB64);
  EXPECT_DEATH(copy_node(other, s), "checkpoint wide value family");
  NodeStorage narrow = storage_of(wired(K::UnitDelay{}, {}, kB64), kB64);
  EXPECT_DEATH(copy_node(narrow, s), "checkpoint signal precision");
  std::vector<float> out32(1);
  RenderWork work;
  EXPECT_DEATH(static_cast<void>(tick_node_binary32(s, {}, false, test::signals32(), false, 48000.0f, out32, work)),
               "wide value state requires precise signal dispatch");
}

}  // namespace
}  // namespace tambrelo
