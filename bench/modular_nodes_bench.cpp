// One node tick in ns, for every kind the voice runtime builds, through the
// binary32 dispatch and the binary64 one, with settled and with moving
// controls; and the bare kernels the dispatch wraps (the oscillator core, the
// state-variable step, the xorshift step). At 48 kHz a sample lasts 20.8 us.
// Aims: each inline kernel through tick_node_binary32 with settled controls
// within 1 ns of the bare kernel; the utility kinds at most 1.5 ns per tick.
// Also held voices of the simple patch and of the playing zoo, binary32 and
// binary64, rendered in 256-frame blocks, and staged single frames of the
// simple patch, in ns per voice-frame (aim: the binary64 simple patch within
// 2x its binary32 form); the contour node held in each stage; the function
// generator at 8 and 64 segments in both widths, static or entering a
// segment every sample. And a node's modulation overlay in ns per modulated
// target: apply on each tier over one dense run, with one shared expression
// (the offset table) or one per target (inline), and the binary64 apply in
// its native and legacy forms. Aim: the vector tiers at least 2x the scalar
// one at run length 13.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/program_builder.hpp"
#include "support/simple_patch.hpp"
#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/envelope/contour_envelope.hpp"
#include "tambrelo/synth/modular/nodes/effective_overlay.hpp"
#include "tambrelo/synth/modular/nodes/node_storage.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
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
  // A comb's history as the program's resources lay it out.
  const std::vector<std::optional<CombLayout>> combs = plan_comb_layouts(zoo, 48000.0f);
  NodeResources resources;
  if (combs[index]) resources.comb = &*combs[index];
  resources.sample = test::sample_of(zoo, node);
  if (const auto* morph = node.kind.get_if<NodeKind::SpectralMorph>()) {
    resources.spectrum = &*zoo.spectra.at(morph->bank.value);
  }
  // The reconstructed sources' tables and the zoo's wavetable.
  static const SharedBlock<reconstruction::ReconstructionTables> tables =
      reconstruction::ReconstructionTables::build(std::nullopt);
  resources.reconstruction = &tables;
  if (node.kind.get_if<NodeKind::Wavetable>() != nullptr)
    resources.wavetable_asset = &zoo.wavetable_assets.front().value();
  NodeStorage storage = build_node_storage(node, 48000.0, 1, node.values, resources, *plan);
  std::vector<float> inputs(node.inputs.size(), 0.25f);
  if (!inputs.empty()) inputs[0] = 440.0f;
  // The shapers, the comb and the filters take a signal of audio level on
  // input 0; the comb its base frequency on input 1.
  const std::uint8_t code = node.kind.code();
  if (code == 4 || code == 5 || (code >= 13 && code <= 15)) inputs[0] = 0.25f;
  if (code == 5) inputs[1] = 220.0f;
  std::vector<double> wide_inputs(inputs.begin(), inputs.end());
  std::vector<float> taps(node.output_count);
  std::vector<double> wide_taps(node.output_count);
  std::vector<float> in32(32);
  std::vector<float> out32(32);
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
      const bool changed = apply_modulation_wide(storage, node.modulation, {});
      benchmark::DoNotOptimize(tick_node_wide(storage, wide_inputs, changed, wide_signals, false, 48000.0f, wide_taps,
                                              in32, out32, work, false)
                                   .has_value());
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(debug(node.kind) + (precision == ControlPrecision::Binary64 ? " binary64" : " binary32") +
                 (moving ? " moving" : " settled"));
}
// Every node of each domain's zoo, settled and moving.
void zoo_nodes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t domain : {0, 1}) {
    const auto precision = domain != 0 ? ControlPrecision::Binary64 : ControlPrecision::Binary32;
    const auto count = static_cast<std::int64_t>(test::kind_zoo_program(precision).nodes.size());
    for (std::int64_t node = 0; node < count; ++node) {
      for (const std::int64_t moving : {0, 1}) b->Args({node, domain, moving});
    }
  }
}
BENCHMARK(BM_NodeTick)->Apply(zoo_nodes);

// Arg: waveform (0 sine, 1 saw, 2 pulse, 3 triangle).
void BM_BareOscillatorCore(benchmark::State& state) {
  OscillatorCore core(48000.0f, static_cast<Waveform>(state.range(0)));
  core.set_frequency(440.0f);
  for (auto _ : state) benchmark::DoNotOptimize(core.tick());
}
BENCHMARK(BM_BareOscillatorCore)->DenseRange(0, 3);

// The binary64 core beside it; aim: within 2x per tick.
void BM_BareWideOscillatorCore(benchmark::State& state) {
  OscillatorNodeState s = OscillatorNodeState::make_wide(48000.0f, static_cast<Waveform>(state.range(0)), 0.0);
  s.wide.set_frequency(440.0);
  for (auto _ : state) benchmark::DoNotOptimize(s.wide.tick());
}
BENCHMARK(BM_BareWideOscillatorCore)->DenseRange(0, 3);

// Arg: oscillators. Aims: one within 1.5x of the oscillator node, each
// further one at most 2 ns.
void BM_UnisonTick(benchmark::State& state) {
  const auto count = static_cast<std::uint8_t>(state.range(0));
  test::ProgramBuilder b;
  const NodeKind kind = NodeKind::Unison{Waveform::Saw, count};
  b.node(1, kind).outputs(NodeId{1}, 0, test::kernel_taps(kind)).signals(test::kernel_taps(kind));
  const ModularProgram program = b.build_program().value();
  const ProgramNode& node = program.nodes.front();
  const auto plan = plan_node_storage(node, 48000.0f, ControlPrecision::Binary32);
  if (!plan) stop_program("planned unison");
  NodeStorage storage = build_node_storage(node, 48000.0, 1, node.values, NodeResources{}, *plan);
  std::vector<float> inputs(node.inputs.size(), 0.0f);
  inputs[0] = 440.0f;
  std::vector<float> taps(node.output_count);
  PerformanceSignals signals;
  signals.transport = &g_transport;
  RenderWork work;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tick_node_binary32(storage, inputs, false, signals, false, 48000.0f, taps, work).has_value());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UnisonTick)->Arg(1)->Arg(7)->Arg(16);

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

// Voices of one patch, each started on its own key and held.
struct HeldVoices {
  SharedBlock<ModularProgram> program;
  std::optional<PreparedResources> prepared;
  std::vector<ModularVoice> voices;

  HeldVoices(ModularProgram patch, std::size_t count)
      : program(std::make_shared<const ModularProgram>(std::move(patch))) {
    const auto plan = plan_voice_storage(*program, 48000.0f, 1, program->voice_mode);
    if (!plan) stop_program("benchmark voice plan");
    const auto resources = plan_program_resources(program, plan->sample_rate, program->initial_macro_values());
    if (!resources) stop_program("benchmark voice resources");
    prepared.emplace(prepare_program_resources(*resources, resource_shape(*program), std::nullopt));
    voices.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      voices.emplace_back(program.clone(), i, *prepared, *plan);
      voices.back().start(static_cast<std::uint8_t>(45 + i % 40), 0.0f, 0.8f);
    }
  }
};

ModularProgram bench_patch(std::int64_t zoo, std::int64_t rate_class, std::int64_t wide) {
  const ControlPrecision precision = wide != 0 ? ControlPrecision::Binary64 : ControlPrecision::Binary32;
  const auto rate = static_cast<std::uint8_t>(rate_class);
  return zoo != 0 ? test::playing_zoo_program(rate, precision) : test::simple_patch_program(rate, precision);
}

void per_voice_frame(benchmark::State& state, std::size_t voice_frames) {
  state.counters["ns_per_voice_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * voice_frames),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: patch (0 the simple patch, 1 the playing zoo); rate class (1, 2 or 4
// substeps per frame); binary64 (its substeps run as epochs); held voices,
// each rendered in 256-frame blocks.
void BM_VoiceBlockRender(benchmark::State& state) {
  HeldVoices held(bench_patch(state.range(0), state.range(1), state.range(2)),
                  static_cast<std::size_t>(state.range(3)));
  constexpr std::size_t kFrames = 256;
  std::vector<float> left(kFrames, 0.0f), right(kFrames, 0.0f);
  for (auto _ : state) {
    for (ModularVoice& voice : held.voices) voice.render(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  per_voice_frame(state, kFrames * held.voices.size());
}
BENCHMARK(BM_VoiceBlockRender)
    ->ArgsProduct({{0}, {0, 1, 2}, {0, 1}, {1}})
    ->ArgsProduct({{0, 1}, {0}, {0, 1}, {32, 96}})
    ->ArgNames({"zoo", "rate_class", "binary64", "voices"});

// Args: binary64; sounding voices of the simple patch, one staged frame
// each per iteration, their work into one record.
void BM_StagedFrame(benchmark::State& state) {
  HeldVoices held(bench_patch(0, 0, state.range(0)), static_cast<std::size_t>(state.range(1)));
  RenderWork work;
  for (auto _ : state) {
    float sum = 0.0f;
    for (ModularVoice& voice : held.voices) {
      float left = 0.0f;
      float right = 0.0f;
      if (!voice.render_staged_frame(left, right, work)) stop_program("benchmark staged frame");
      sum += left + right;
    }
    benchmark::DoNotOptimize(sum);
  }
  per_voice_frame(state, held.voices.size());
}
BENCHMARK(BM_StagedFrame)->ArgsProduct({{0, 1}, {1, 16}})->ArgNames({"binary64", "voices"});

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

// One dense run over a 16-parameter node whose rows span -10..10: one
// expression for every target (the table) or one per target (inline).
struct OverlayCase {
  ModulationPlan plan;
  std::vector<ParameterDescriptor> rows;
  std::unique_ptr<EffectiveOverlay> overlay;
  std::vector<float> controls = std::vector<float>(16, 0.5f);
  std::vector<double> wide_controls = std::vector<double>(16, 0.5);
  std::vector<float> signals{0.25f, -0.5f};
  std::vector<double> wide_signals{0.25, -0.5};

  OverlayCase(std::size_t length, bool table, bool wide, bool native) : rows(16) {
    for (ParameterDescriptor& row : rows) {
      row.minimum = -10.0f;
      row.maximum = 10.0f;
    }
    const ModulationExpression e{
        std::vector<ModulationTerm>{{MappingValue::binary32(2.0f), MappingValue::binary32(0.125f), 0},
                                    {MappingValue::binary32(-1.0f), MappingValue::binary32(0.0f), 1}}};
    DenseTargetRun run;
    run.first_parameter = 1;
    for (std::size_t k = 0; k < length; ++k) run.expressions.push_back(table ? 0 : k);
    plan.dense_runs.push_back(run);
    plan.sources.assign(table ? 1 : length, e);
    plan.native_mapping = native;
    overlay = EffectiveOverlay::build(plan, rows, 48000.0f, modulation_topology(plan, wide));
  }
};

void per_target(benchmark::State& state, std::size_t targets) {
  state.counters["ns_per_target"] = benchmark::Counter(static_cast<double>(state.iterations() * targets),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: tier (0 scalar, 1 AVX2, 2 AVX-512), run length, offset table.
void BM_OverlayApply(benchmark::State& state) {
  const auto tier = static_cast<ModulationKernelTier>(state.range(0));
  const bool avx2 = cpu_features().avx2;
  if ((tier == ModulationKernelTier::Avx2 && !avx2) ||
      (tier == ModulationKernelTier::Avx512 && !(avx2 && cpu_features().avx512f))) {
    state.SkipWithError("the processor lacks the tier");
    return;
  }
  const auto length = static_cast<std::size_t>(state.range(1));
  OverlayCase c(length, state.range(2) != 0, false, false);
  c.overlay->kernel = tier;
  for (auto _ : state) {
    c.overlay->write_bases(c.controls, c.plan);
    c.overlay->apply(c.controls, c.plan, std::span<const float>(c.signals));
    benchmark::DoNotOptimize(c.controls.data());
  }
  per_target(state, length);
}
BENCHMARK(BM_OverlayApply)->ArgsProduct({{0, 1, 2}, {3, 4, 8, 13}, {0, 1}})->ArgNames({"tier", "run", "table"});

// Args: native, run length, offset table.
void BM_OverlayApplyWide(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(1));
  OverlayCase c(length, state.range(2) != 0, true, state.range(0) != 0);
  for (auto _ : state) {
    c.overlay->write_wide_bases(c.wide_controls, c.plan);
    c.overlay->apply_wide(c.wide_controls, c.plan, c.wide_signals);
    benchmark::DoNotOptimize(c.wide_controls.data());
  }
  per_target(state, length);
}
BENCHMARK(BM_OverlayApplyWide)->ArgsProduct({{0, 1}, {3, 4, 8, 13}, {0, 1}})->ArgNames({"native", "run", "table"});

}  // namespace
