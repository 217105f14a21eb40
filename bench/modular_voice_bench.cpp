// Modular voices through the engine (the factory's kind 3 on engine tracks),
// 48 kHz in 256-frame blocks, every voice held at its sustain: ns per
// sounding voice-frame and the share of the 5333 us block budget. The simple
// patch at 32 voices on one track and 96 as two tracks of 48, at rate classes
// 0, 1 and 2, beside models_bench's subtractive lead in the same run; each
// built kind alone; the playing zoo; the release tail of a chord of the
// simple patch, against its own held stretch; and the zoo voice's copy into
// its twin (ns per copy, bytes the copy covers).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine_runtime.hpp"
#include "modular_tracks.hpp"
#include "sounding_voices.hpp"
#include "support/program_builder.hpp"
#include "support/simple_patch.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace {

using namespace tambrelo;
using namespace tambrelo::bench;

// Args: rate class, voices per track, tracks.
void BM_SimplePatch(benchmark::State& state) {
  const auto tracks = static_cast<std::size_t>(state.range(2));
  run_held(state, test::simple_patch_program(static_cast<std::uint8_t>(state.range(0))), tracks,
           static_cast<std::uint64_t>(state.range(1)));
}
BENCHMARK(BM_SimplePatch)->ArgsProduct({{0, 1, 2}, {32}, {1}})->ArgsProduct({{0, 1, 2}, {48}, {2}});

// The subtractive lead of models_bench, the same code, in this run.
void BM_SubtractiveRender(benchmark::State& state) { subtractive_render(state); }
BENCHMARK(BM_SubtractiveRender)->Args({32, 1, 1})->Args({48, 2, 1})->Args({32, 1, 0})->Args({48, 2, 0});

// The kind zoo's node `index` alone, its tap 0 into the output node on both
// channels. An oscillator plays the voice pitch and an envelope follows the
// gate; every other kind with inputs takes a saw at the voice pitch on its
// first input, so that it works on sound that never settles (the kinds
// without inputs run alone). The zoo's output node alone is the voice's own
// cost with nothing in it; the zoo's saw (node 0) alone is the source the
// others add to.
ModularProgram lone_kind_program(std::size_t index) {
  const ModularProgram zoo = test::kind_zoo_program(ControlPrecision::Binary32);
  const ProgramNode& node = zoo.nodes.at(index);
  const bool is_output = node.kind.get_if<NodeKind::Output>() != nullptr;
  const bool fed = !node.inputs.empty() && !is_output && node.kind.get_if<NodeKind::Oscillator>() == nullptr &&
                   node.kind.get_if<NodeKind::Envelope>() == nullptr;
  const InputSlot pitch = test::by_default(InputDefault::VoicePitch);
  // The kind's taps first, then the saw's, then the output node's.
  const std::size_t saw = node.output_count;
  std::vector<InputSlot> inputs(node.inputs.size());
  if (node.kind.get_if<NodeKind::Oscillator>() != nullptr) inputs[0] = pitch;
  if (node.kind.get_if<NodeKind::Envelope>() != nullptr) inputs[0] = test::by_default(InputDefault::Gate);
  if (fed) inputs[0] = test::wire(saw);
  test::ProgramBuilder b;
  b.node(node.id, node.kind).inputs(node.id, std::move(inputs)).outputs(node.id, 0, node.output_count);
  b.laws(node.id, node.laws).seed(node.id, node.seed);
  if (is_output) {
    b.signals(node.output_count);
  } else {
    if (fed)
      b.node(150, NodeKind::Oscillator{Waveform::Saw})
          .inputs(NodeId{150}, {pitch, {}, {}, {}})
          .outputs(NodeId{150}, saw, 1);
    const std::size_t out = saw + (fed ? 1 : 0);
    b.node(200, NodeKind::Output{}).inputs(NodeId{200}, {test::wire(0), test::wire(0)}).outputs(NodeId{200}, out, 2);
    b.signals(out + 2);
  }
  auto program = b.build_program();
  if (!program) stop_program_fmt("lone kind program: {}", program.error());
  return *program;
}

// Arg: the kind zoo's node index (0, its saw, alone).
void BM_KindAlone(benchmark::State& state) {
  const ModularProgram zoo = test::kind_zoo_program(ControlPrecision::Binary32);
  const auto index = static_cast<std::size_t>(state.range(0));
  if (index >= zoo.nodes.size()) return state.SkipWithError("no such node");
  state.SetLabel(debug(zoo.nodes[index].kind) + " mode " + std::to_string(zoo.nodes[index].laws.mode));
  run_held(state, lone_kind_program(index), 1, 32);
}
BENCHMARK(BM_KindAlone)->DenseRange(0, 19, 1);

// Every built kind in one playing patch, 32 voices and 96 as two tracks of 48.
void BM_PlayingZoo(benchmark::State& state) {
  run_held(state, test::playing_zoo_program(0), static_cast<std::size_t>(state.range(1)),
           static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_PlayingZoo)->Args({32, 1})->Args({48, 2});

double cpu_seconds_since(double start) { return thread_cpu_seconds() - start; }

// A chord of 32 voices of the simple patch held 0.5 s (past its decay), then
// released and rendered until the engine counts no voice sounding.
// per_voice_frame is the release's time per voice-frame that sounded, held_
// per_voice_frame that of the last 0.1 s of the hold, tail_over_held their
// ratio: far above 1 would show the decay running through subnormals. Both
// in the rendering thread's CPU time, as the other rows.
void BM_SimplePatchTail(benchmark::State& state) {
  constexpr std::uint64_t kVoices = 32;
  auto runtime = modular_tracks(test::simple_patch_program(0), 1, kVoices);
  EngineRenderer& renderer = *runtime->renderer;
  std::vector<float> left(kBlock), right(kBlock);
  double tail_seconds = 0.0;
  double tail_voice_frames = 0.0;
  double held_seconds = 0.0;
  double held_voice_frames = 0.0;
  double tail_blocks = 0.0;
  for (auto _ : state) {
    send_chord(*runtime, 1, kVoices, true);
    for (int b = 0; b < 75; ++b) renderer.render_stereo(left, right);
    const double held = thread_cpu_seconds();
    for (int b = 0; b < 19; ++b) renderer.render_stereo(left, right);
    held_seconds += cpu_seconds_since(held);
    held_voice_frames += static_cast<double>(19 * kVoices * kBlock);
    send_chord(*runtime, 1, kVoices, false);
    // The first block takes the releases; the engine counts after each block.
    std::uint64_t sounding = kVoices;
    while (sounding > 0) {
      const double start = thread_cpu_seconds();
      renderer.render_stereo(left, right);
      tail_seconds += cpu_seconds_since(start);
      tail_voice_frames += static_cast<double>(sounding * kBlock);
      tail_blocks += 1.0;
      sounding = renderer.shared()->active_voices();
    }
    benchmark::DoNotOptimize(left.data());
  }
  const double tail = tail_seconds / tail_voice_frames;
  const double held = held_seconds / held_voice_frames;
  state.counters["per_voice_frame"] = benchmark::Counter(tail);
  state.counters["held_per_voice_frame"] = benchmark::Counter(held);
  state.counters["tail_over_held"] = tail / held;
  state.counters["tail_blocks"] = tail_blocks / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SimplePatchTail)->Unit(benchmark::kMillisecond)->Iterations(8);

// The zoo voice's whole running state copied into its twin, after notes, a
// parameter change each and a release; bytes: the voice's own storage and
// object, all of which the copy goes over.
void BM_ZooTwinCopy(benchmark::State& state) {
  const SharedBlock<ModularProgram> program(
      std::make_shared<const ModularProgram>(test::playing_zoo_program(static_cast<std::uint8_t>(state.range(0)))));
  const auto plan = plan_voice_storage(*program, kRate, 2, program->voice_mode);
  if (!plan) stop_program("zoo voice plan");
  const auto resources = plan_program_resources(program, plan->sample_rate, program->initial_macro_values());
  if (!resources) stop_program("zoo voice resources");
  const PreparedResources prepared = prepare_program_resources(*resources, resource_shape(*program), std::nullopt);
  ModularVoice live(program.clone(), 0, prepared, *plan);
  ModularVoice twin(program.clone(), 1, prepared, *plan);
  std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
  live.start(60, 0.0f, 0.7f);
  live.render(left, right);
  for (std::size_t row = 0; row < live.nodes.size(); ++row) {
    const NodeControls& controls = live.nodes[row].controls;
    if (controls.smoother_count() > 0) {
      (void)live.set_parameter(row, 0, ParameterValue::binary32(controls.values32[0] * 0.9f + 0.01f));
    }
  }
  live.render(left, right);
  live.release();
  live.render(left, right);
  twin.start(40, 0.0f, 0.2f);
  twin.render(left, right);
  for (auto _ : state) {
    benchmark::DoNotOptimize(twin.copy_state_from(live));
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(plan->voice.bytes + sizeof(ModularVoice));
  state.counters["nodes"] = static_cast<double>(live.nodes.size());
}
BENCHMARK(BM_ZooTwinCopy)->Arg(0)->Arg(2);

}  // namespace
