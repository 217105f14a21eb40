// Single-purpose modular voices through the engine, each held at its sustain,
// 48 kHz in 256-frame blocks: ns per sounding voice-frame and the share of
// the block budget, 32 voices on one track and 96 as two tracks of 48. The
// output node alone, the saw in every oscillator precision, hard sync on both laws, a seven-voice
// unison stack, the state-variable reference voice at rate classes 0 to 2, a
// ladder voice, a comb pluck, a contour-shaped, a looping-function and a slew
// portamento voice; and the release of a chord through a resonant filter.
// compare_modular_scsynth.sh times their peers beside them.

#include <cstdint>

#include <benchmark/benchmark.h>

#include "modular_tracks.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/base/invariant.hpp"

namespace {

using namespace tambrelo;
using namespace tambrelo::bench;

// Args of every voice: its variant, voices per track, tracks.
void held(benchmark::State& state, const ModularProgram& program) {
  run_held(state, program, static_cast<std::size_t>(state.range(2)), static_cast<std::uint64_t>(state.range(1)));
}

// The output node alone, silent: the voice's own cost (render, gathering,
// the amplitude envelope, the output stage) that every voice below carries.
void BM_EmptyVoice(benchmark::State& state) {
  test::ProgramBuilder b;
  b.node(1, NodeKind::Output{}).outputs(NodeId{1}, 0, 2).signals(2);
  auto program = b.build_program();
  if (!program) stop_program_fmt("empty voice program: {}", program.error());
  held(state, *program);
}
BENCHMARK(BM_EmptyVoice)->Args({0, 32, 1})->Args({0, 48, 2});

// Arg 0: the oscillator precision.
void BM_SawVoice(benchmark::State& state) {
  held(state, test::saw_voice_program(static_cast<std::uint8_t>(state.range(0))));
}
BENCHMARK(BM_SawVoice)->ArgsProduct({{0, 1, 2, 3}, {32}, {1}})->ArgsProduct({{0, 1, 2, 3}, {48}, {2}});

// Arg 0: 0 the point law, 1 the segment law.
void BM_HardSyncVoice(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "point law" : "segment law");
  held(state, test::hard_sync_voice_program(static_cast<std::uint8_t>(state.range(0))));
}
BENCHMARK(BM_HardSyncVoice)->ArgsProduct({{0, 1}, {32}, {1}})->ArgsProduct({{0, 1}, {48}, {2}});

// Arg 0: the oscillators in the stack (7).
void BM_UnisonVoice(benchmark::State& state) { held(state, test::unison_voice_program()); }
BENCHMARK(BM_UnisonVoice)->Args({7, 32, 1})->Args({7, 48, 2});

// Arg 0: the rate class (1, 2 or 4 substeps per frame).
void BM_ReferenceVoice(benchmark::State& state) {
  held(state, test::reference_filter_voice_program(static_cast<std::uint8_t>(state.range(0)), 2.0f));
}
BENCHMARK(BM_ReferenceVoice)->ArgsProduct({{0, 1, 2}, {32}, {1}})->ArgsProduct({{0, 1, 2}, {48}, {2}});

// Arg 0 unused (0), so that every row reads variant/voices/tracks alike.
void BM_LadderVoice(benchmark::State& state) { held(state, test::ladder_voice_program()); }
BENCHMARK(BM_LadderVoice)->Args({0, 32, 1})->Args({0, 48, 2});

void BM_CombPluck(benchmark::State& state) { held(state, test::comb_pluck_program()); }
BENCHMARK(BM_CombPluck)->Args({0, 32, 1})->Args({0, 48, 2});

void BM_ContourVoice(benchmark::State& state) { held(state, test::contour_voice_program()); }
BENCHMARK(BM_ContourVoice)->Args({0, 32, 1})->Args({0, 48, 2});

void BM_FunctionVoice(benchmark::State& state) { held(state, test::function_voice_program()); }
BENCHMARK(BM_FunctionVoice)->Args({0, 32, 1})->Args({0, 48, 2});

void BM_SlewVoice(benchmark::State& state) { held(state, test::slew_voice_program()); }
BENCHMARK(BM_SlewVoice)->Args({0, 32, 1})->Args({0, 48, 2});

// A chord of 32 reference voices at quality 8 released after their decay,
// against their own held stretch (tail_over_held).
void BM_ResonantTail(benchmark::State& state) {
  run_release_tail(state, test::reference_filter_voice_program(0, 8.0f), 32);
}
BENCHMARK(BM_ResonantTail)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
