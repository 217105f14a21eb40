// Render cost of the synthesised models with every voice sounding, in ns per
// voice-frame: FM at its product polyphony of 32 voices, additive at 24 voices
// with the product's 12 partials and with the full 32. Blocks of 256 frames,
// the engine's largest sub-block. The plucked string at 32 voices, at 96
// voices as two instruments of 48 (also as a share of the 5333 us block
// budget), and the decaying tail of a released chord until silence; the
// subtractive voice at 32 voices.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/instruments/additive/additive_synth.hpp"
#include "tambrelo/synth/instruments/fm/fm_synth.hpp"
#include "tambrelo/synth/instruments/pluck/pluck_synth.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_synth.hpp"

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
BENCHMARK(BM_FmRender)->Arg(8)->Arg(32)->Arg(64);

// The same with the SIMD tier held at or below the given one (0 scalar, 1
// SSE4.1, 2 AVX, 3 AVX2, 4 AVX-512).
void BM_FmRenderTier(benchmark::State& state) {
  set_simd_tier_ceiling(static_cast<SimdTier>(state.range(0)));
  FmSynth synth(kRate, 32, sustained_ep());
  set_simd_tier_ceiling(SimdTier::Avx512);
  state.SetLabel(std::string(simd_tier_name(synth.simd_tier())));
  run(state, synth, 32);
}
BENCHMARK(BM_FmRenderTier)->DenseRange(0, 4);

void BM_AdditiveRender(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  AdditiveSynth synth(kRate, voices, sustained_glass(static_cast<std::uint8_t>(state.range(1))));
  run(state, synth, voices);
}
BENCHMARK(BM_AdditiveRender)->Args({24, 12})->Args({24, 32});

// Two detuned oscillators and noise at full sustain, 32 voices held.
void BM_SubtractiveRender(benchmark::State& state) {
  SubtractiveSpec s;
  s.noise_level = 0.1f;
  s.vibrato_cents = 10.0f;
  s.oscillators[0].waveform = Waveform::Saw;
  s.oscillators[1].waveform = Waveform::Pulse;
  s.oscillators[1].detune_cents = 7.0f;
  SubtractiveSynth synth(kRate, 32, s);
  run(state, synth, 32);
}
BENCHMARK(BM_SubtractiveRender);

// Strings ring for 20 s and are plucked again every second of audio, so every
// voice keeps sounding however long the run.
void run_plucked(benchmark::State& state, std::vector<PluckSynth>& synths, std::uint64_t voices_each) {
  const auto pluck_all = [&] {
    for (PluckSynth& synth : synths) {
      for (std::uint64_t v = 0; v < voices_each; ++v) synth.note_on(static_cast<std::uint8_t>(36 + v), 0.0f, 0.8f);
    }
  };
  pluck_all();
  std::vector<float> left(kBlock), right(kBlock);
  std::size_t blocks = 0;
  for (auto _ : state) {
    if (++blocks % 188 == 0) pluck_all();
    for (PluckSynth& synth : synths) synth.render(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  std::uint64_t sounding = 0;
  for (const PluckSynth& synth : synths) sounding += synth.active_voice_count();
  const std::uint64_t voices = voices_each * synths.size();
  if (sounding != voices) state.SkipWithError("a voice stopped sounding");
  const double voice_frames = static_cast<double>(voices * kBlock);
  state.counters["per_voice_frame"] = benchmark::Counter(
      voice_frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Share of the 256-frame block's 5333 us at 48 kHz (0.039 reads as 3.9 %).
  state.counters["budget_share"] = benchmark::Counter(
      5333.33e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

PluckSpec ringing_pluck() {
  PluckSpec s;
  s.decay_seconds = 20.0f;
  return s;
}

void BM_PluckRender(benchmark::State& state) {
  const auto each = static_cast<std::uint64_t>(state.range(0));
  std::vector<PluckSynth> synths;
  for (std::int64_t i = 0; i < state.range(1); ++i) synths.emplace_back(kRate, each, ringing_pluck());
  run_plucked(state, synths, each);
}
BENCHMARK(BM_PluckRender)->Args({32, 1})->Args({48, 2});

// A 32-note chord rings 0.1 s, is released and renders until silent; the time
// per voice-frame that sounded, to compare with the sustained figure.
void BM_PluckTail(benchmark::State& state) {
  PluckSynth synth(kRate, 32, PluckSpec{});
  std::vector<float> left(kBlock), right(kBlock);
  double voice_frames = 0.0;
  for (auto _ : state) {
    for (std::uint8_t v = 0; v < 32; ++v) synth.note_on(static_cast<std::uint8_t>(36 + v), 0.0f, 0.8f);
    for (int b = 0; b < 19; ++b) {
      voice_frames += static_cast<double>(synth.active_voice_count() * kBlock);
      synth.render(left, right);
    }
    synth.all_notes_off();
    while (!synth.is_silent()) {
      voice_frames += static_cast<double>(synth.active_voice_count() * kBlock);
      synth.render(left, right);
    }
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["per_voice_frame"] =
      benchmark::Counter(voice_frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PluckTail);

}  // namespace
