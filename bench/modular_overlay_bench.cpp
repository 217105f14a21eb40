// Modulation in whole voices: the simple patch with a 4 Hz LFO moving its
// cutoff and output gain, 32 voices held in 256-frame blocks in binary32 and
// binary64 (compensated or double-double sums), in ns per voice-frame beside
// the unmodulated patch of this run; and a mapping installed into 16
// sounding voices of a 128-node patch whose every constant is modulated
// (preflight and commit, pending bases written back), in us per installation,
// and its preflight alone.
// Aim: an installation under 20 us, a small share of one block's 5333 us.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/program_builder.hpp"
#include "support/simple_patch.hpp"
#include "support/staged_mapping_builder.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"

namespace {

using namespace tambrelo;
using Modular = ModularInstrument<ModularRuntime>;

constexpr float kRate = 48000.0f;
constexpr std::size_t kFrames = 256;

ModulationPlan follows(std::uint64_t parameter, float scale, std::uint64_t signal, bool native) {
  ModulationPlan plan;
  plan.targets.push_back({parameter, 0});
  plan.sources.push_back({ModulationTerm{MappingValue::binary32(scale), MappingValue::binary32(0.0f), signal}});
  plan.native_mapping = native;
  return plan;
}

SharedBlock<ModularProgram> shared(const test::ProgramBuilder& b) {
  auto program = b.build();
  if (!program) stop_program("benchmark patch");
  return std::move(*program);
}

// The simple patch with an LFO in slot 6, moving the cutoff by +-1500 Hz and
// the output gain by +-0.5 when modulated.
SharedBlock<ModularProgram> swept_patch(bool wide, bool modulated, bool native) {
  test::ProgramBuilder b =
      test::simple_patch_builder(0, wide ? ControlPrecision::Binary64 : ControlPrecision::Binary32);
  b.node(6, NodeKind::Lfo{}).outputs(NodeId{6}, 6, 1).value(NodeId{6}, 0, ParameterValue::binary32(4.0f));
  b.signals(7);
  if (modulated) {
    b.modulation(NodeId{4}, follows(0, 1500.0f, 6, native));
    b.modulation(NodeId{5}, follows(0, 0.5f, 6, native));
  }
  return shared(b);
}

Modular sounding(const SharedBlock<ModularProgram>& patch, std::uint64_t voices) {
  Modular instrument = build_modular_instrument<ModularRuntime>(kRate, voices, patch);
  for (std::uint64_t v = 0; v < voices; ++v) instrument.note_on(static_cast<std::uint8_t>(40 + v), 0.0f, 0.8f);
  std::vector<float> left(kFrames), right(kFrames);
  for (int b = 0; b < 40; ++b) instrument.render(left, right);
  return instrument;
}

// Args: binary64, modulated, native sums, voices.
void BM_ModulatedSimplePatch(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(3));
  Modular instrument = sounding(swept_patch(state.range(0) != 0, state.range(1) != 0, state.range(2) != 0), voices);
  std::vector<float> left(kFrames), right(kFrames);
  for (auto _ : state) {
    instrument.render(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  if (instrument.active_voice_count() != voices) state.SkipWithError("a voice stopped sounding");
  state.counters["ns_per_voice_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * voices * kFrames),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ModulatedSimplePatch)
    ->Args({0, 0, 0, 32})
    ->Args({0, 1, 0, 32})
    ->Args({1, 0, 0, 32})
    ->Args({1, 1, 0, 32})
    ->Args({1, 1, 1, 32})
    ->ArgNames({"binary64", "modulated", "native", "voices"});

// 127 constants, each moved by `scale` x its predecessor's output (the first
// by the last), and the output node: 128 nodes.
SharedBlock<ModularProgram> chain_patch(float scale) {
  constexpr std::uint32_t kConstants = 127;
  test::ProgramBuilder b;
  for (std::uint32_t i = 0; i < kConstants; ++i) {
    const NodeId id{i + 1};
    b.node(id, NodeKind::Constant{}).outputs(id, i, 1).value(id, 0, ParameterValue::binary32(0.001f));
    b.modulation(id, follows(0, scale, i == 0 ? kConstants - 1 : i - 1, false));
  }
  b.node(kConstants + 1, NodeKind::Output{})
      .inputs(NodeId{kConstants + 1}, {test::wire(kConstants - 1), test::wire(kConstants - 1)})
      .outputs(NodeId{kConstants + 1}, kConstants, 2);
  return shared(b.signals(kConstants + 2));
}

// Args: voices; install (0: the preflight alone). Each iteration checks, and
// installs, a mapping between two modulations of the chain into voices that
// rendered a frame since, so every overlay has pending bases; preparing the
// mapping and dropping what it gives back are the owner's work, off the
// clock.
void BM_MappingInstall(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  const bool install = state.range(1) != 0;
  const std::array<SharedBlock<ModularProgram>, 2> patches{chain_patch(0.5f), chain_patch(0.25f)};
  Modular instrument = sounding(patches[0], voices);
  std::vector<float> left(1), right(1);
  std::size_t next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    instrument.render(left, right);
    auto mapping = test::prepare_mapping(instrument, patches[next]);
    state.ResumeTiming();
    const MappingOutcome outcome =
        install ? instrument.install_mapping_outcome(*mapping) : instrument.preflight_mapping_outcome(*mapping);
    benchmark::DoNotOptimize(outcome);
    state.PauseTiming();
    if (!outcome.ok()) state.SkipWithError("the mapping was refused");
    mapping.reset();
    if (install) next = 1 - next;
    state.ResumeTiming();
  }
  state.counters["per_mapping"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MappingInstall)->ArgsProduct({{16}, {0, 1}})->ArgNames({"voices", "install"});

}  // namespace
