#pragma once
// Voices held sounding in 256-frame blocks at 48 kHz, timed per sounding
// voice-frame and as a share of the block's budget; a released chord's tail;
// and the subtractive lead that models_bench times and the modular voice
// benchmarks time beside it in the same run.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_synth.hpp"

namespace tambrelo::bench {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
// A 256-frame block at 48 kHz.
constexpr double kBlockBudgetSeconds = 5333.33e-6;

// Seconds per voice-frame ("115n" reads as 115 ns) and the share of the
// block budget one iteration takes (0.039 reads as 3.9 %), for `voices`
// voices sounding through every iteration's block.
inline void count_sounding(benchmark::State& state, std::uint64_t voices) {
  const double voice_frames = static_cast<double>(voices * kBlock);
  state.counters["per_voice_frame"] =
      benchmark::Counter(voice_frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_share"] = benchmark::Counter(
      kBlockBudgetSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every instrument plays `voices_each` notes from key 36 upwards (a string
// its own key), struck again every second of audio, so every voice keeps
// sounding however long the run.
template <class Synth>
void strike_all(std::vector<Synth>& synths, std::uint64_t voices_each) {
  for (std::size_t i = 0; i < synths.size(); ++i) {
    for (std::uint64_t v = 0; v < voices_each; ++v) {
      synths[i].note_on(static_cast<std::uint8_t>(36 + v + (voices_each == 1 ? i % 24 : 0)), 0.0f, 0.8f);
    }
  }
}

template <class Synth>
void run_sounding(benchmark::State& state, std::vector<Synth>& synths, std::uint64_t voices_each,
                  std::size_t again = 188) {
  const auto pluck_all = [&] { strike_all(synths, voices_each); };
  pluck_all();
  std::vector<float> left(kBlock), right(kBlock);
  std::size_t blocks = 0;
  for (auto _ : state) {
    if (again != 0 && ++blocks % again == 0) pluck_all();
    for (Synth& synth : synths) synth.render(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  std::uint64_t sounding = 0;
  for (const Synth& synth : synths) sounding += synth.active_voice_count();
  const std::uint64_t voices = voices_each * synths.size();
  if (sounding != voices) state.SkipWithError("a voice stopped sounding");
  count_sounding(state, voices);
}

// A chord of `voices` notes (a string: one note on each instrument) sounds
// 0.1 s, is released and renders until silent; the time per voice-frame that
// sounded, to compare with the sustained figure.
template <class Synth>
void run_tail(benchmark::State& state, std::vector<Synth>& synths, std::uint64_t voices_each) {
  std::vector<float> left(kBlock), right(kBlock);
  double voice_frames = 0.0;
  const auto sounding = [&] {
    std::uint64_t n = 0;
    for (const Synth& synth : synths) n += synth.active_voice_count();
    return n;
  };
  const auto render_all = [&] {
    voice_frames += static_cast<double>(sounding() * kBlock);
    for (Synth& synth : synths) synth.render(left, right);
  };
  for (auto _ : state) {
    strike_all(synths, voices_each);
    for (int b = 0; b < 19; ++b) render_all();
    for (Synth& synth : synths) synth.all_notes_off();
    while (sounding() > 0) render_all();
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["per_voice_frame"] =
      benchmark::Counter(voice_frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Two detuned oscillators and noise at full sustain, with vibrato (which
// retunes both oscillators every sample) or without.
inline SubtractiveSpec sustained_lead(bool vibrato = true) {
  SubtractiveSpec s;
  s.noise_level = 0.1f;
  s.vibrato_cents = vibrato ? 10.0f : 0.0f;
  s.oscillators[0].waveform = Waveform::Saw;
  s.oscillators[1].waveform = Waveform::Pulse;
  s.oscillators[1].detune_cents = 7.0f;
  return s;
}

// Args: voices per instrument, instruments (32 voices in one, and 96 as two
// tracks of 48), vibrato 1 or 0.
inline void subtractive_render(benchmark::State& state) {
  const auto each = static_cast<std::uint64_t>(state.range(0));
  std::vector<SubtractiveSynth> synths;
  for (std::int64_t i = 0; i < state.range(1); ++i)
    synths.emplace_back(kRate, each, sustained_lead(state.range(2) != 0));
  state.SetLabel(std::string(simd_tier_name(synths.front().simd_tier())) + (state.range(2) != 0 ? ", vibrato" : ""));
  run_sounding(state, synths, each, 0);
}

}  // namespace tambrelo::bench
