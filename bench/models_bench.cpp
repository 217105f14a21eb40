// Render cost of the synthesised models with every voice sounding, in ns per
// voice-frame: FM at its product polyphony of 32 voices, additive at 24 voices
// with the product's 12 partials and with the full 32. Blocks of 256 frames,
// the engine's largest sub-block.

#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/synth/instruments/additive/additive_synth.hpp"
#include "tambrelo/synth/instruments/fm/fm_synth.hpp"

namespace {

using namespace tambrelo;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;

// Every envelope holds at a non-zero sustain, so every voice keeps sounding
// for the whole run.
FmPatch sustained_ep() {
  FmPatch p;
  const float ratios[4] = {1.0f, 14.0f, 1.0f, 1.0f};
  const float levels[4] = {1.0f, 0.12f, 0.8f, 0.35f};
  for (std::size_t k = 0; k < 4; ++k) {
    p.operators[k] = {1.0f, 400.0f, 0.5f, 300.0f, ratios[k], k == 2 ? 4.0f : 0.0f, levels[k], 0.5f};
  }
  p.algorithm = FmAlgorithm::TwoStacks;
  return p;
}

AdditiveSpec sustained_glass(std::uint8_t partials) {
  AdditiveSpec s;
  s.attack_ms = 1.0f;
  s.decay_ms = 3000.0f;
  s.sustain = 0.5f;
  s.release_ms = 1500.0f;
  s.tilt_db_per_octave = -4.0f;
  s.even_balance = 0.3f;
  s.inharmonicity = 0.008f;
  s.partial_damping = 0.85f;
  s.partials = partials;
  return s;
}

// Renders blocks with `voices` notes held from key 36 upwards (the additive
// partials stay below the cap at these keys).
void run(benchmark::State& state, Instrument& instrument, std::uint64_t voices) {
  for (std::uint64_t v = 0; v < voices; ++v) instrument.note_on(static_cast<std::uint8_t>(36 + v), 0.0f, 0.8f);
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    instrument.render(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  if (instrument.active_voice_count() != voices) state.SkipWithError("a voice stopped sounding");
  const double voice_frames = static_cast<double>(voices * kBlock);
  state.counters["voice_frames"] = benchmark::Counter(voice_frames, benchmark::Counter::kIsIterationInvariantRate);
  // Seconds per voice-frame: "115n" reads as 115 ns.
  state.counters["per_voice_frame"] = benchmark::Counter(
      voice_frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FmRender(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  FmSynth synth(kRate, voices, sustained_ep());
  run(state, synth, voices);
}
BENCHMARK(BM_FmRender)->Arg(32);

void BM_AdditiveRender(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  AdditiveSynth synth(kRate, voices, sustained_glass(static_cast<std::uint8_t>(state.range(1))));
  run(state, synth, voices);
}
BENCHMARK(BM_AdditiveRender)->Args({24, 12})->Args({24, 32});

}  // namespace
