// The FM operator and wavetable sources. One Moment20 sample as a share of
// the sample period, with its panel counters per sample. One source sample in ns: the plain
// binary32 FM operator, the native binary64 one, the reconstructed operator
// in both arithmetics and the wavetable's point law, each with a moving phase
// modulation; a sample lasts 20.8 us at 48 kHz. Aims: native FM within 1.5x
// the plain operator, a reconstructed operator at most 325 ns (1/64 of the
// sample). Voices through the engine, ns per sounding voice-frame, 32 on one
// track and 96 as two tracks of 48: the two-operator FM voice (modulator at
// 3.5x, carrier, Output, amplitude ADSR) on both laws, a point-law wavetable
// voice over the sine-to-saw table, and the binary64 playing zoo. Aims: the
// plain FM voice within 3x of scsynth's SinOsc pair under EnvGen, the
// wavetable voice within 3x of its VOsc voice (bench/compare_modular_scsynth.sh
// prints the peers). And staged frames of the instrument (snapshot of the
// live voices into the twin, then the frame) at 1 and 16 sounding voices.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "modular_tracks.hpp"
#include "staged_frames.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/nodes/moment_source.hpp"
#include "tambrelo/synth/modular/nodes/source_nodes.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"

namespace {

using namespace tambrelo;
using namespace tambrelo::bench;
using K = NodeKind;

// A modulator's output over 1024 samples, read in turn.
std::array<float, 1024> modulation_signal() {
  std::array<float, 1024> m{};
  for (std::size_t n = 0; n < m.size(); ++n) {
    m[n] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 3.5 * 16.0 * static_cast<double>(n) / 1024.0));
  }
  return m;
}

const SharedBlock<reconstruction::ReconstructionTables>& tables() {
  static const SharedBlock<reconstruction::ReconstructionTables> t =
      reconstruction::ReconstructionTables::build(std::nullopt);
  return t;
}

// Arg: 0 plain FM, 1 reconstructed FM, 2 native plain FM, 3 native
// reconstructed FM, 4 point-law wavetable.
void BM_SourceSample(benchmark::State& state) {
  const std::array<float, 1024> modulation = modulation_signal();
  std::vector<float> inputs = {440.0f, 0.0f, 0.0f, 0.0f, 0.3f};
  std::vector<double> wide_inputs = {440.0, 0.0, 0.0, 0.0};
  const std::vector<float> controls = {1.0f, 0.0f, 0.0f, 0.8f, 2.0f, 0.0f, 0.0f, 2.0f};
  const std::vector<double> wide_controls = {1.0, 0.0, 0.0, 0.8, 2.0, 0.0, 0.0};
  SourceNode plain = SourceNode::make(0.0f);
  ReconstructedSourceNode reconstructed(48000.0f, 0.0, tables());
  NativeFmSource native(48000.0f, 0.0, SourceLaw::LegacyPoint, nullptr);
  NativeFmSource native_reconstructed(48000.0f, 0.0, SourceLaw::Reconstructed20, &tables());
  WavetableSourceNode table = WavetableSourceNode::make(*test::two_frame_wavetable().bank, 0.0f);
  const char* labels[] = {"plain FM", "reconstructed FM", "native plain FM", "native reconstructed FM",
                          "point-law wavetable"};
  const auto which = static_cast<std::size_t>(state.range(0));
  std::size_t n = 0;
  for (auto _ : state) {
    inputs[3] = modulation[n & 1023u];
    wide_inputs[3] = static_cast<double>(inputs[3]);
    ++n;
    switch (which) {
      case 0: benchmark::DoNotOptimize(plain.tick(inputs, controls, 48000.0f)); break;
      case 1: benchmark::DoNotOptimize(reconstructed.tick(inputs, controls, 48000.0f)); break;
      case 2: benchmark::DoNotOptimize(native.tick(wide_inputs, wide_controls)); break;
      case 3: benchmark::DoNotOptimize(native_reconstructed.tick(wide_inputs, wide_controls)); break;
      default: benchmark::DoNotOptimize(table.tick(inputs, controls, 48000.0f)); break;
    }
  }
  state.SetLabel(labels[which]);
  state.counters["share_of_sample"] =
      benchmark::Counter(20.8333e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SourceSample)->DenseRange(0, 4, 1);

// One Moment20 sample of a wavetable halfway between its frames, its
// resources prepared as a program's are; with the work counted per sample.
void BM_MomentSample(benchmark::State& state) {
  ModularProgram p;
  ProgramNode node;
  node.id = NodeId{1};
  node.kind = K::Wavetable{WavetableId{0}};
  node.laws.source_law = SourceLaw::Moment20;
  p.nodes = {node};
  p.wavetables = {test::two_frame_wavetable().geometry.level_count};
  p.wavetable_assets = {test::two_frame_wavetable()};
  p.output_layout.shared_kernel = true;
  const SharedBlock<ModularProgram> program(std::make_shared<const ModularProgram>(std::move(p)));
  auto plan = plan_program_resources(program, 48000.0f, program->initial_macro_values());
  if (!plan) stop_program("moment resources planned");
  const PreparedResources resources = prepare_program_resources(*plan, resource_shape(*program), std::nullopt);
  const auto* bound = std::get_if<SharedBlock<reconstruction::WavetableGeometry>>(&resources.wavetables.front());
  if (bound == nullptr || !resources.reconstruction || !resources.prefilter) stop_program("moment resources prepared");
  MomentSource source(48000.0f, 0.0, *resources.reconstruction, *resources.prefilter, resources.wavetables.front());
  const std::array<float, 1024> modulation = modulation_signal();
  std::size_t n = 0;
  std::uint64_t failures = 0;
  RenderWork work;
  for (auto _ : state) {
    const ReconstructedRequest request{0.5 * static_cast<double>(modulation[n++ & 1023u]), 440.0f, 0.8f, 0.5f};
    const reconstruction::MomentOutcome outcome = source.render(**bound, request);
    if (const auto* sample = std::get_if<reconstruction::MomentSample>(&outcome)) {
      RenderWork::add_phase_work(work, sample->work);
      benchmark::DoNotOptimize(sample->value);
    } else {
      ++failures;
    }
  }
  if (failures != 0) state.SkipWithError("a moment sample failed");
  // Every non-zero work counter, per sample, by its field's name.
  const auto& names = PhaseMixtureWork::field_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (work.counters[i + 1] == 0) continue;
    state.counters[std::string(names[i])] =
        benchmark::Counter(static_cast<double>(work.counters[i + 1]) / static_cast<double>(state.iterations()));
  }
  state.counters["share_of_sample"] =
      benchmark::Counter(20.8333e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MomentSample);

// The modulator at 3.5x the pitch into the carrier, index 2, under the
// program's amplitude ADSR.
ModularProgram fm_voice(SourceLaw law) {
  test::ProgramBuilder b;
  NodeLaws laws;
  laws.source_law = law;
  const InputSlot pitch = test::by_default(InputDefault::VoicePitch);
  b.node(1, K::FmOperator{}).inputs(NodeId{1}, {pitch, {}, {}, {}}).outputs(NodeId{1}, 0, 1).laws(NodeId{1}, laws);
  b.value(NodeId{1}, 0, ParameterValue::binary32(3.5f)).value(NodeId{1}, 3, ParameterValue::binary32(1.0f));
  b.node(2, K::FmOperator{})
      .inputs(NodeId{2}, {pitch, {}, {}, test::wire(0)})
      .outputs(NodeId{2}, 1, 1)
      .laws(NodeId{2}, laws);
  b.value(NodeId{2}, 3, ParameterValue::binary32(0.5f)).value(NodeId{2}, 4, ParameterValue::binary32(2.0f));
  b.node(99, K::Output{}).inputs(NodeId{99}, {test::wire(1), test::wire(1)}).outputs(NodeId{99}, 2, 2);
  if (law != SourceLaw::LegacyPoint) b.output_layout(OutputLayout{true, 0});
  return b.signals(4).amplitude(AmplitudeSettings{5.0f, 100.0f, 0.8f, 200.0f, 0.0f, 0.3f}).build_program().value();
}

// A wavetable halfway between its sine and saw frames.
ModularProgram wavetable_voice() {
  test::ProgramBuilder b;
  b.node(1, K::Wavetable{WavetableId{0}})
      .inputs(NodeId{1}, {test::by_default(InputDefault::VoicePitch), {}, {}, {}, {}})
      .outputs(NodeId{1}, 0, 1);
  b.value(NodeId{1}, 3, ParameterValue::binary32(0.5f)).value(NodeId{1}, 4, ParameterValue::binary32(0.5f));
  b.node(99, K::Output{}).inputs(NodeId{99}, {test::wire(0), test::wire(0)}).outputs(NodeId{99}, 1, 2);
  b.wavetables({test::two_frame_wavetable().geometry.level_count});
  ModularProgram program =
      b.signals(3).amplitude(AmplitudeSettings{5.0f, 100.0f, 0.8f, 200.0f, 0.0f, 0.3f}).build_program().value();
  program.wavetable_assets = {test::two_frame_wavetable()};
  return program;
}

// Args: patch (0 plain FM, 1 reconstructed FM, 2 wavetable, 3 binary64
// playing zoo), voices per track, tracks.
void BM_SourceVoice(benchmark::State& state) {
  const char* labels[] = {"plain FM voice", "reconstructed FM voice", "point-law wavetable voice", "binary64 zoo"};
  ModularProgram program;
  switch (state.range(0)) {
    case 0: program = fm_voice(SourceLaw::LegacyPoint); break;
    case 1: program = fm_voice(SourceLaw::Reconstructed20); break;
    case 2: program = wavetable_voice(); break;
    default: program = test::playing_zoo_program(0, ControlPrecision::Binary64); break;
  }
  state.SetLabel(labels[state.range(0)]);
  run_held(state, program, static_cast<std::size_t>(state.range(2)), static_cast<std::uint64_t>(state.range(1)));
}
BENCHMARK(BM_SourceVoice)->ArgsProduct({{0, 1, 2, 3}, {32}, {1}})->ArgsProduct({{0, 1, 2, 3}, {48}, {2}});

// Args: patch (0 plain FM, 1 reconstructed FM), sounding voices of 16. One
// iteration is one staged frame, attempted and accepted; the block begun
// before its first frame and finished after its 256th.
void BM_StagedSourceFrame(benchmark::State& state) {
  const SharedBlock<ModularProgram> patch(std::make_shared<const ModularProgram>(
      fm_voice(state.range(0) != 0 ? SourceLaw::Reconstructed20 : SourceLaw::LegacyPoint)));
  const std::shared_ptr<ResourcePool> pool = ResourcePool::create({std::uint64_t{1} << 32, std::uint64_t{1} << 20});
  auto built = build_modular_instrument_in_pool<ModularRuntime>(48'000.0f, 16, patch, pool, true);
  if (!built) stop_program("staged FM instrument");
  auto& instrument = *built;
  for (std::int64_t v = 0; v < state.range(1); ++v) instrument.note_on(static_cast<std::uint8_t>(48 + v), 0.0f, 0.8f);
  StagedRender& staged = *instrument.as_staged();
  const Transport transport = instrument.transport();
  run_staged_frames(state, staged, transport);
}
BENCHMARK(BM_StagedSourceFrame)->ArgsProduct({{0, 1}, {1, 16}})->ArgNames({"reconstructed", "sounding"});

}  // namespace
