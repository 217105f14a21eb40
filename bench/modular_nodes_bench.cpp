// One node tick in ns, for every kind the voice runtime builds, through the
// binary32 dispatch and the binary64 one, with settled and with moving
// controls; and the bare kernels the dispatch wraps (the oscillator core, the
// state-variable step, the xorshift step). At 48 kHz a sample lasts 20.8 us.
// Aims: each inline kernel through tick_node_binary32 with settled controls
// within 1 ns of the bare kernel; the utility kinds at most 1.5 ns per tick.
// Also one held voice of the simple patch rendered in 256-frame blocks, in ns
// per voice-frame; the contour node held in each stage; the function
// generator at 8 and 64 segments in both widths, static or entering a
// segment every sample.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/program_builder.hpp"
#include "support/simple_patch.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/envelope/contour_envelope.hpp"
#include "tambrelo/synth/modular/nodes/node_storage.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/voice_builders.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace {

using namespace tambrelo;

VoiceTransport g_transport;

// Every smoother aimed at its authored value or at a point a quarter into its
// row's range, then marked active: the moving case's controls really travel.
void retarget(NodeControls& controls, const ProgramNode& node, bool away) {
  const std::span<const ParameterDescriptor> rows = parameter_descriptors(node.kind);
  std::visit(
      [&](auto& smoothers) {
        for (std::size_t i = 0; i < smoothers.size(); ++i) {
          const double authored = node.values.at(i).wide();
          const double span = static_cast<double>(rows[i].maximum) - rows[i].minimum;
          double other = rows[i].minimum + 0.25 * span;
          if (other == authored) other = rows[i].minimum + 0.75 * span;
          smoothers[i].target = static_cast<decltype(smoothers[i].target)>(away ? other : authored);
        }
      },
      controls.smoothers);
  controls.mark_all_active();
}

// Args: zoo node index, domain (0 binary32, 1 binary64), moving controls.
void BM_NodeTick(benchmark::State& state) {
  const auto precision = state.range(1) != 0 ? ControlPrecision::Binary64 : ControlPrecision::Binary32;
  const ModularProgram zoo = test::kind_zoo_program(precision);
  const auto index = static_cast<std::size_t>(state.range(0));
  if (index >= zoo.nodes.size()) {
    state.SkipWithError("no such node");
    return;
  }
  const bool moving = state.range(2) != 0;
  const ProgramNode& node = zoo.nodes[index];
  const auto plan = plan_node_storage(node, 48000.0f, precision);
  if (!plan) stop_program("planned kind zoo");
  NodeStorage storage = build_node_storage(node, 48000.0, 1, node.values, NodeResources{}, *plan);
  std::vector<float> inputs(node.inputs.size(), 0.25f);
  if (!inputs.empty()) inputs[0] = 440.0f;
  std::vector<double> wide_inputs(inputs.begin(), inputs.end());
  std::vector<float> taps(node.output_count);
  std::vector<double> wide_taps(node.output_count);
  std::vector<float> in32(16);
  std::vector<float> out32(16);
  PerformanceSignals signals;
  signals.transport = &g_transport;
  signals.frequency_hz = 440.0f;
  signals.pitch = 69.0f;
  signals.gate = 1.0f;
  WidePerformanceSignals wide_signals;
  wide_signals.transport = &g_transport;
  wide_signals.frequency_hz = 440.0;
  wide_signals.pitch = 69.0;
  wide_signals.gate = 1.0;
  RenderWork work;
  std::uint64_t sample = 0;
  for (auto _ : state) {
    // A new target every 64 samples, sooner than a 5 ms smoother settles.
    if (moving && (++sample & 63u) == 0) retarget(storage.controls, node, (sample & 64u) != 0);
    if (precision == ControlPrecision::Binary32) {
      const bool changed = storage.controls.any_active();
      if (changed) storage.controls.advance_smoothers();
      benchmark::DoNotOptimize(
          tick_node_binary32(storage, inputs, changed, signals, false, 48000.0f, taps, work).has_value());
    } else {
      const bool changed = apply_modulation_wide(storage, {});
      benchmark::DoNotOptimize(tick_node_wide(storage, wide_inputs, changed, wide_signals, false, 48000.0f, wide_taps,
                                              in32, out32, work, false)
                                   .has_value());
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(debug(node.kind) + (precision == ControlPrecision::Binary64 ? " binary64" : " binary32") +
                 (moving ? " moving" : " settled"));
}
BENCHMARK(BM_NodeTick)->ArgsProduct({benchmark::CreateDenseRange(0, 25, 1), {0, 1}, {0, 1}});

void BM_BareOscillatorCore(benchmark::State& state) {
  OscillatorCore core(48000.0f, Waveform::Saw);
  core.set_frequency(440.0f);
  for (auto _ : state) benchmark::DoNotOptimize(core.tick());
}
BENCHMARK(BM_BareOscillatorCore);

void BM_BareSvfStep(benchmark::State& state) {
  Svf svf(48000.0f);
  svf.set_cutoff_resonance(1000.0f, 0.2f);
  float x = 0.25f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(svf_step(svf, x).low);
    x = -x;
  }
}
BENCHMARK(BM_BareSvfStep);

void BM_BareXorshift(benchmark::State& state) {
  std::uint32_t x = 1;
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    benchmark::DoNotOptimize(static_cast<float>(x >> 8) * 0x1p-23f - 1.0f);
  }
}
BENCHMARK(BM_BareXorshift);

// Arg: rate class (1, 2 or 4 substeps per frame).
void BM_VoiceBlockRender(benchmark::State& state) {
  const SharedBlock<ModularProgram> program(
      std::make_shared<const ModularProgram>(test::simple_patch_program(static_cast<std::uint8_t>(state.range(0)))));
  const auto plan = plan_voice_storage(*program, 48000.0f, 1, program->voice_mode);
  if (!plan) stop_program("simple patch voice plan");
  const auto resources = plan_program_resources(program, plan->sample_rate, program->initial_macro_values());
  if (!resources) stop_program("simple patch voice resources");
  const PreparedResources prepared = prepare_program_resources(*resources, resource_shape(*program), std::nullopt);
  ModularVoice voice(program.clone(), 0, prepared, *plan);
  voice.start(57, 0.0f, 0.8f);
  constexpr std::size_t kFrames = 256;
  std::vector<float> left(kFrames, 0.0f), right(kFrames, 0.0f);
  for (auto _ : state) {
    voice.render(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceBlockRender)->Arg(0)->Arg(1)->Arg(2);

// Args: segments, width (0 binary32, 1 binary64), entering (0: a settled
// segment, comparisons only; 1: zero-length segments looping, one entered
// and completed every sample).
void BM_FunctionGeneratorTick(benchmark::State& state) {
  const auto segments = static_cast<std::uint8_t>(state.range(0));
  const bool wide = state.range(1) != 0;
  const bool entering = state.range(2) != 0;
  const auto precision = wide ? ControlPrecision::Binary64 : ControlPrecision::Binary32;
  test::ProgramBuilder b(precision);
  const NodeKind kind = NodeKind::FunctionGenerator{segments, FunctionGeneratorMode::OneShot};
  b.node(1, kind).outputs(NodeId{1}, 0, 9).signals(9);
  NodeLaws laws;
  if (wide) {
    laws.parameter_law = ParameterLaw::Binary64;
    laws.function_precision = 1;
  }
  b.laws(NodeId{1}, laws);
  const auto value = [&](double x) {
    return wide ? ParameterValue::binary64(x) : ParameterValue::binary32(static_cast<float>(x));
  };
  b.value(NodeId{1}, 2, value(2.0));  // loop always over every segment
  b.value(NodeId{1}, 4, value(segments - 1.0));
  for (std::size_t i = 0; i < segments; ++i) {
    // Each entered segment lasts one sample: one entry per tick.
    b.value(NodeId{1}, 10 + 3 * i, value(entering ? 0.01 : 60000.0));
    b.value(NodeId{1}, 11 + 3 * i, value(i % 2 == 0 ? 1.0 : -1.0));
    b.value(NodeId{1}, 12 + 3 * i, value(2.5));
  }
  const auto program = b.build_program();
  if (!program) stop_program("function generator bench program");
  const ProgramNode& node = program->nodes.front();
  const auto plan = plan_node_storage(node, 48000.0f, precision);
  if (!plan) stop_program("function generator bench plan");
  NodeStorage storage = build_node_storage(node, 48000.0, 1, node.values, NodeResources{}, *plan);
  const std::vector<float> inputs = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const std::vector<double> wide_inputs(inputs.begin(), inputs.end());
  std::vector<float> taps(9);
  std::vector<double> wide_taps(9);
  std::vector<float> in32(16), out32(16);
  PerformanceSignals signals;
  signals.transport = &g_transport;
  WidePerformanceSignals wide_signals;
  wide_signals.transport = &g_transport;
  RenderWork work;
  for (auto _ : state) {
    if (wide) {
      benchmark::DoNotOptimize(tick_node_wide(storage, wide_inputs, false, wide_signals, false, 48000.0f, wide_taps,
                                              in32, out32, work, false)
                                   .has_value());
    } else {
      benchmark::DoNotOptimize(
          tick_node_binary32(storage, inputs, false, signals, false, 48000.0f, taps, work).has_value());
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(wide ? "binary64" : "binary32") + (entering ? " entering each sample" : " static"));
}
BENCHMARK(BM_FunctionGeneratorTick)->ArgsProduct({{8, 64}, {0, 1}, {0, 1}});

// Arg: the stage held (2 attack, 3 hold, 4 decay, 5 sustain, 6 release),
// each lasting far longer than the run.
void BM_ContourTick(benchmark::State& state) {
  const auto stage = static_cast<ContourStage>(state.range(0));
  test::ProgramBuilder b;
  b.node(1, NodeKind::ContourEnvelope{}).outputs(NodeId{1}, 0, 1).signals(1);
  const bool long_attack = stage == ContourStage::Attack;
  b.value(NodeId{1}, 1, ParameterValue::binary32(long_attack ? 20000.0f : 0.0f));
  b.value(NodeId{1}, 2, ParameterValue::binary32(stage == ContourStage::Hold ? 20000.0f : 0.0f));
  b.value(NodeId{1}, 3, ParameterValue::binary32(stage == ContourStage::Decay ? 20000.0f : 0.0f));
  b.value(NodeId{1}, 5, ParameterValue::binary32(30000.0f));
  b.value(NodeId{1}, 6, ParameterValue::binary32(3.0f));
  const auto program = b.build_program();
  if (!program) stop_program("contour bench program");
  const ProgramNode& node = program->nodes.front();
  const auto plan = plan_node_storage(node, 48000.0f, ControlPrecision::Binary32);
  if (!plan) stop_program("contour bench plan");
  NodeStorage storage = build_node_storage(node, 48000.0, 1, node.values, NodeResources{}, *plan);
  std::vector<float> gate = {1.0f};
  std::vector<float> taps(1);
  PerformanceSignals signals;
  signals.transport = &g_transport;
  RenderWork work;
  (void)tick_node_binary32(storage, gate, true, signals, false, 48000.0f, taps, work);
  if (stage == ContourStage::Release) {
    gate[0] = 0.0f;
    (void)tick_node_binary32(storage, gate, false, signals, false, 48000.0f, taps, work);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tick_node_binary32(storage, gate, false, signals, false, 48000.0f, taps, work).has_value());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string("stage ") + std::to_string(state.range(0)));
}
BENCHMARK(BM_ContourTick)->DenseRange(2, 6, 1);

}  // namespace
