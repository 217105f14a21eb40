// The clocked control nodes, one tick in ns through the node dispatch: the
// sample-and-hold bank and the trigger delay at 1 and 32 channels, the
// sequential switch at 1 and 16 stages, the step sequencer, each settled (a
// steady clock) in binary32 and in binary64 (the bank and the switch as
// binary64 value states, the others through the adapter); the trigger delay
// also with an edge on every other sample (parallel coupling, so every
// channel latches two exact delays per edge); and one exact delay count. Aims:
// a settled 32-channel bank at most 1 ns a channel; trigger_delay_samples at
// most 100 ns a call. And held voices through the engine, 48 kHz in 256-frame
// blocks, 32 on one track and 96 as two tracks of 48: a step-sequenced saw
// and a saw whose pitch a sample-and-hold of noise sets, both under the
// voice's ADSR, in ns per sounding voice-frame (aim: 2x faster than the same
// voices in scsynth).

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "modular_tracks.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/nodes/node_storage.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"
#include "tambrelo/synth/trigger_delay/trigger_delay.hpp"

namespace {

using namespace tambrelo;
using namespace tambrelo::bench;
using K = NodeKind;

VoiceTransport g_transport;

enum Clocked : std::int64_t { kBank = 0, kDelay = 1, kSwitch = 2, kSteps = 3 };

NodeKind clocked_kind(std::int64_t which, std::uint8_t count) {
  switch (which) {
    case kBank: return K::SampleHoldBank{count};
    case kDelay: return K::TriggerDelay{count};
    case kSwitch: return K::SequentialSwitch{count};
    default: return K::StepSequencer{};
  }
}

// Args: kind, channels (stages), domain (0 binary32, 1 binary64), an edge on
// every other sample.
void BM_ClockedTick(benchmark::State& state) {
  const std::int64_t which = state.range(0);
  const auto count = static_cast<std::uint8_t>(state.range(1));
  const auto precision = state.range(2) != 0 ? ControlPrecision::Binary64 : ControlPrecision::Binary32;
  const bool edges = state.range(3) != 0;
  const NodeKind kind = clocked_kind(which, count);
  test::ProgramBuilder b(precision);
  const std::size_t taps = test::kernel_taps(kind);
  NodeLaws laws;
  if (precision == ControlPrecision::Binary64) {
    laws.parameter_law = ParameterLaw::Binary64;
    if (which == kBank || which == kSwitch) laws.signal_law = ControlPrecision::Binary64;
  }
  b.signals(taps).node(1, kind).outputs(NodeId{1}, 0, taps).laws(NodeId{1}, laws);
  if (which == kDelay) b.value(NodeId{1}, 0, ParameterValue::binary32(1.0f));  // parallel
  auto program = b.build_program();
  if (!program) stop_program_fmt("clocked bench program: {}", program.error());
  ProgramNode node = program->nodes.front();
  // Every clock, reset and trigger port counts as connected.
  for (InputSlot& input : node.inputs) input = test::wire(0);
  const auto plan = plan_node_storage(node, 48000.0f, precision);
  if (!plan) stop_program("clocked bench plan");
  NodeStorage storage = build_node_storage(node, 48000.0, 1, node.values, NodeResources{}, *plan);
  // Clocks steady high, signals and run at 0.75, resets low.
  std::vector<float> inputs(node.inputs.size(), 0.75f);
  if (which == kBank) {
    inputs[1] = 0.0f;
    for (std::size_t k = 0; k < count; ++k) inputs[5 + 3 * k] = 0.0f;
  } else if (which == kDelay) {
    inputs[0] = 0.0f;
    for (std::size_t k = 0; k < count; ++k) inputs[3 + 3 * k] = inputs[4 + 3 * k] = 0.0f;
    inputs[2] = 0.0f;
  } else if (which == kSwitch) {
    inputs[1] = 0.0f;
  }
  std::vector<double> wide_inputs(inputs.begin(), inputs.end());
  std::vector<float> out(taps);
  std::vector<double> wide_out(taps);
  std::vector<float> in32(256), out32(256);
  PerformanceSignals signals;
  signals.transport = &g_transport;
  WidePerformanceSignals wide_signals;
  wide_signals.transport = &g_transport;
  RenderWork work;
  std::uint64_t sample = 0;
  const std::size_t edge_port = which == kDelay ? 2 : 0;
  for (auto _ : state) {
    if (edges) {
      const float x = (++sample & 1u) != 0 ? 1.0f : 0.0f;
      inputs[edge_port] = x;
      wide_inputs[edge_port] = x;
    }
    if (precision == ControlPrecision::Binary32) {
      benchmark::DoNotOptimize(
          tick_node_binary32(storage, inputs, false, signals, false, 48000.0f, out, work).has_value());
    } else {
      benchmark::DoNotOptimize(
          tick_node_wide(storage, wide_inputs, false, wide_signals, false, 48000.0f, wide_out, in32, out32, work, false)
              .has_value());
    }
    benchmark::ClobberMemory();
  }
  state.counters["per_channel"] =
      benchmark::Counter(static_cast<double>(which == kSteps ? 1 : count),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(debug(kind) + (precision == ControlPrecision::Binary64 ? " binary64" : " binary32") +
                 (edges ? " edges" : " settled"));
}
BENCHMARK(BM_ClockedTick)
    ->ArgsProduct({{kBank, kDelay}, {1, 32}, {0, 1}, {0}})
    ->ArgsProduct({{kSwitch}, {1, 16}, {0, 1}, {0}})
    ->ArgsProduct({{kSteps}, {1}, {0, 1}, {0}})
    ->ArgsProduct({{kDelay}, {1, 32}, {0, 1}, {1}})
    ->ArgsProduct({{kBank, kSwitch}, {16}, {0}, {1}});

// One exact delay count over ranges the controls and inputs keep to.
void BM_TriggerDelaySamples(benchmark::State& state) {
  std::mt19937 random(24);
  std::uniform_real_distribution<float> ms(0.0f, 60000.0f);
  std::uniform_real_distribution<float> offset(-1000.0f, 1000.0f);
  std::vector<std::pair<float, float>> cases(1024);
  for (auto& c : cases) c = {ms(random), offset(random)};
  const TriggerDelayClock clock = TriggerDelayClock::make(48000.0f);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [a, o] = cases[i++ & 1023u];
    benchmark::DoNotOptimize(trigger_delay_samples(clock, a, o));
  }
}
BENCHMARK(BM_TriggerDelaySamples);

const InputSlot kPitch = test::by_default(InputDefault::VoicePitch);

ModularProgram voice_program(bool sequenced) {
  test::ProgramBuilder b;
  if (sequenced) {
    // Eight pitches at 4 Hz, the gate always open (fraction 0.99).
    b.node(1, K::StepSequencer{}).inputs(NodeId{1}, {{}, test::by_default(InputDefault::One)}).outputs(NodeId{1}, 0, 2);
    const float pitches[] = {0, 3, 7, 12, 10, 7, 5, 3};
    b.value(NodeId{1}, 2, ParameterValue::binary32(0.99f));
    for (std::size_t k = 0; k < 8; ++k) b.value(NodeId{1}, 3 + k, ParameterValue::binary32(pitches[k]));
    b.node(2, K::Oscillator{Waveform::Saw}).inputs(NodeId{2}, {kPitch, test::wire(0), {}, {}}).outputs(NodeId{2}, 2, 1);
  } else {
    // f x (1 + 0.25 x noise held at 8 Hz): a bank channel on the clock of an
    // 8 Hz LFO, its mapped tap 0.25 x held + 1 scaling the frequency input.
    b.node(1, K::Noise{}).outputs(NodeId{1}, 0, 1);
    b.node(2, K::Lfo{LfoShape::Sine}).outputs(NodeId{2}, 1, 1);
    b.value(NodeId{2}, 0, ParameterValue::binary32(8.0f));
    b.node(3, K::SampleHoldBank{1})
        .inputs(NodeId{3}, {test::wire(1), {}, test::by_default(InputDefault::One), test::wire(0), {}, {}})
        .outputs(NodeId{3}, 2, 6);
    b.value(NodeId{3}, 2, ParameterValue::binary32(0.0f));
    b.value(NodeId{3}, 4, ParameterValue::binary32(0.25f));
    b.value(NodeId{3}, 5, ParameterValue::binary32(1.0f));
    b.node(4, K::Math{MathOperation::Multiply}).inputs(NodeId{4}, {kPitch, test::wire(5)}).outputs(NodeId{4}, 8, 1);
    b.node(5, K::Oscillator{Waveform::Saw}).inputs(NodeId{5}, {test::wire(8), {}, {}, {}}).outputs(NodeId{5}, 9, 1);
  }
  const std::size_t saw = sequenced ? 2 : 9;
  b.node(9, K::Output{}).inputs(NodeId{9}, {test::wire(saw), test::wire(saw)}).outputs(NodeId{9}, saw + 1, 2);
  b.signals(saw + 3);
  b.amplitude(AmplitudeSettings{.attack = 5.0f, .decay = 150.0f, .sustain = 0.7f, .release = 250.0f});
  auto program = b.build_program();
  if (!program) stop_program_fmt("clocked voice program: {}", program.error());
  return *program;
}

// Args: 0 the sample-and-hold pitch voice, 1 the step-sequenced saw; voices
// per track; tracks.
void BM_ClockedVoice(benchmark::State& state) {
  run_held(state, voice_program(state.range(0) != 0), static_cast<std::size_t>(state.range(2)),
           static_cast<std::uint64_t>(state.range(1)));
}
BENCHMARK(BM_ClockedVoice)->ArgsProduct({{0, 1}, {32}, {1}})->ArgsProduct({{0, 1}, {48}, {2}});

}  // namespace
