// Render cost of the synthesised models with every voice sounding, in ns per
// voice-frame: FM at its product polyphony of 32 voices, at 96 as two tracks
// of 48 (and its lane kernel beside the kernel's plain form at 8 to 64
// voices), additive at 24 voices with the product's 12 partials and with the
// full 32, both also with the product patches' own settings, struck again
// every 2 s. Blocks of 256 frames, the engine's largest sub-block. The
// plucked string at 32 voices, at 96
// voices as two instruments of 48 (also as a share of the 5333 us block
// budget), and the decaying tail of a released chord until silence; the
// subtractive voice the same way, and at 32 voices in each SIMD tier. The
// guitar, the single string (32 and 96 strings side by side, one instrument
// each) and the sampler the same way as the plucked string; their rows name
// the tier they ran, and all three also run at 96 voices in each tier.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/actor_audio/patch_instruments.hpp"
#include "sounding_voices.hpp"
#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/instruments/additive/additive_synth.hpp"
#include "tambrelo/synth/instruments/fm/fm_lanes.hpp"
#include "tambrelo/synth/instruments/fm/fm_synth.hpp"
#include "tambrelo/synth/instruments/fm/fm_voice.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_synth.hpp"
#include "tambrelo/synth/instruments/pluck/pluck_synth.hpp"
#include "tambrelo/synth/instruments/sampler/sampler_synth.hpp"
#include "tambrelo/synth/instruments/string/string_synth.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_synth.hpp"

namespace {

using namespace tambrelo;
using namespace tambrelo::bench;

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
  state.counters["per_voice_frame"] =
      benchmark::Counter(voice_frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FmRender(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  FmSynth synth(kRate, voices, sustained_ep());
  run(state, synth, voices);
}
BENCHMARK(BM_FmRender)->Arg(8)->Arg(24)->Arg(32)->Arg(64);

// A patch as the product plays it: `voices` notes held from key 36 upwards
// and struck again, untimed, after every 2 s of audio, as the product block
// bench does, so that each row averages the same stretch of every note (the
// patches' envelopes fall to silence while a note is held).
void run_struck(benchmark::State& state, Instrument& instrument, std::uint64_t voices) {
  const auto strike = [&] {
    for (std::uint64_t v = 0; v < voices; ++v) {
      instrument.note_off(static_cast<std::uint8_t>(36 + v));
      instrument.note_on(static_cast<std::uint8_t>(36 + v), 0.0f, 0.8f);
    }
  };
  const std::size_t blocks_per_strike = static_cast<std::size_t>(2.0f * kRate) / kBlock;
  std::size_t blocks = 0;
  strike();
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    if (blocks == blocks_per_strike) {
      state.PauseTiming();
      strike();
      blocks = 0;
      state.ResumeTiming();
    }
    ++blocks;
    instrument.render(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  if (instrument.active_voice_count() != voices) state.SkipWithError("a voice stopped sounding");
  const double voice_frames = static_cast<double>(voices * kBlock);
  state.counters["per_voice_frame"] =
      benchmark::Counter(voice_frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FmClassicEp(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  FmSynth synth(kRate, voices, kClassicEpPatch);
  run_struck(state, synth, voices);
}
BENCHMARK(BM_FmClassicEp)->Arg(24)->Arg(32);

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

// The widest tier's FM lane kernel against its plain form (each block alone,
// each sine by itself), which it equals bit for bit, side by side in one run:
// `voices` sounding voices loaded once into lane blocks, 256 frames a call.
void BM_FmLaneKernel(benchmark::State& state) {
  const bool grouped = state.range(0) != 0;
  const auto voices = static_cast<std::size_t>(state.range(1));
  const std::optional<FmLaneTier> tier = fm_lane_tier(simd_tier());
  if (!tier) return state.SkipWithError("no SIMD tier");
  const FmLaneKernel kernel = grouped ? tier->render : *fm_plain_lane_kernel(simd_tier());
  const FmPatch patch = FmPatch::sanitized(sustained_ep());
  std::vector<FmLaneBlock> blocks((voices + tier->lanes - 1) / tier->lanes);
  for (std::size_t v = 0; v < voices; ++v) {
    FmVoice voice(kRate, patch);
    voice.start(static_cast<std::uint8_t>(36 + v), 0.0f, 0.8f);
    voice.load_lane(blocks[v / tier->lanes], v % tier->lanes);
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    blocks[b].voices = static_cast<std::uint32_t>(std::min(tier->lanes, voices - b * tier->lanes));
    for (std::size_t lane = blocks[b].voices; lane < FmLaneBlock::kLanes; ++lane) blocks[b].park(lane);
  }
  for (auto _ : state) {
    kernel(blocks.data(), blocks.size(), patch.algorithm, kBlock);
    benchmark::ClobberMemory();
  }
  state.SetLabel(grouped ? "grouped" : "plain");
  const double voice_frames = static_cast<double>(voices * kBlock);
  state.counters["per_voice_frame"] =
      benchmark::Counter(voice_frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FmLaneKernel)->ArgsProduct({{0, 1}, {8, 24, 32, 64}});

void BM_AdditiveRender(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  AdditiveSynth synth(kRate, voices, sustained_glass(static_cast<std::uint8_t>(state.range(1))));
  run(state, synth, voices);
}
BENCHMARK(BM_AdditiveRender)->Args({24, 12})->Args({24, 32});

void BM_AdditiveGlassPiano(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  AdditiveSynth synth(kRate, voices, kGlassPianoSpec);
  run_struck(state, synth, voices);
}
BENCHMARK(BM_AdditiveGlassPiano)->Arg(24);

// 32 voices in each SIMD tier, the tier held at or below the given one as for FM.
void BM_SubtractiveRenderTier(benchmark::State& state) {
  set_simd_tier_ceiling(static_cast<SimdTier>(state.range(0)));
  SubtractiveSynth synth(kRate, 32, sustained_lead());
  set_simd_tier_ceiling(SimdTier::Avx512);
  state.SetLabel(std::string(simd_tier_name(synth.simd_tier())));
  run(state, synth, 32);
}
BENCHMARK(BM_SubtractiveRenderTier)->DenseRange(0, 4);

// 32 voices in one instrument, and 96 as two tracks of 48; the third
// argument 1 with vibrato, 0 without.
void BM_SubtractiveRender(benchmark::State& state) { bench::subtractive_render(state); }
BENCHMARK(BM_SubtractiveRender)->Args({32, 1, 1})->Args({48, 2, 1})->Args({32, 1, 0})->Args({48, 2, 0});

// FM as the product plays it at 32 voices in one instrument and at 96 as two
// tracks of 48, every voice held at its sustain.
void BM_FmTracks(benchmark::State& state) {
  const auto each = static_cast<std::uint64_t>(state.range(0));
  std::vector<FmSynth> synths;
  for (std::int64_t i = 0; i < state.range(1); ++i) synths.emplace_back(kRate, each, sustained_ep());
  state.SetLabel(std::string(simd_tier_name(synths.front().simd_tier())));
  run_sounding(state, synths, each, 0);
}
BENCHMARK(BM_FmTracks)->Args({32, 1})->Args({48, 2});

// The release of the chord takes the default 250 ms, with the filter
// envelope's 2.5 octaves (its cutoff moves every sample, as it does not in
// the sustained run once the envelope has settled) or with none (argument 0).
void BM_SubtractiveTail(benchmark::State& state) {
  SubtractiveSpec spec = sustained_lead();
  if (state.range(0) == 0) spec.filter_env_octaves = 0.0f;
  std::vector<SubtractiveSynth> synths;
  synths.emplace_back(kRate, 32, spec);
  state.SetLabel(std::string(simd_tier_name(synths[0].simd_tier())) + (state.range(0) != 0 ? ", moving cutoff" : ""));
  run_tail(state, synths, 32);
}
BENCHMARK(BM_SubtractiveTail)->Arg(1)->Arg(0);

PluckSpec ringing_pluck() {
  PluckSpec s;
  s.decay_seconds = 20.0f;
  return s;
}

// Strings ring for 20 s and are plucked again every second of audio (188 blocks).
void BM_PluckRender(benchmark::State& state) {
  const auto each = static_cast<std::uint64_t>(state.range(0));
  std::vector<PluckSynth> synths;
  for (std::int64_t i = 0; i < state.range(1); ++i) synths.emplace_back(kRate, each, ringing_pluck());
  run_sounding(state, synths, each);
}
BENCHMARK(BM_PluckRender)->Args({32, 1})->Args({48, 2});

void BM_PluckTail(benchmark::State& state) {
  std::vector<PluckSynth> synths;
  synths.emplace_back(kRate, 32, PluckSpec{});
  run_tail(state, synths, 32);
}
BENCHMARK(BM_PluckTail);

GuitarSpec ringing_guitar() {
  GuitarSpec s;
  s.decay_seconds = 20.0f;
  return s;
}

void BM_GuitarRender(benchmark::State& state) {
  const auto each = static_cast<std::uint64_t>(state.range(0));
  std::vector<GuitarSynth> synths;
  for (std::int64_t i = 0; i < state.range(1); ++i) synths.emplace_back(kRate, each, ringing_guitar());
  run_sounding(state, synths, each);
}
BENCHMARK(BM_GuitarRender)->Args({32, 1})->Args({48, 2});

// The same at 96 voices with the tier held at or below the given one: the
// scalar voices one by one, and the voices in lanes of 4, 8 and 16.
void BM_GuitarRenderTier(benchmark::State& state) {
  set_simd_tier_ceiling(static_cast<SimdTier>(state.range(0)));
  std::vector<GuitarSynth> synths;
  synths.reserve(2);
  for (int i = 0; i < 2; ++i) synths.emplace_back(kRate, 48, ringing_guitar());
  set_simd_tier_ceiling(SimdTier::Avx512);
  state.SetLabel(std::string(simd_tier_name(synths[0].simd_tier())));
  run_sounding(state, synths, 48);
}
BENCHMARK(BM_GuitarRenderTier)->Arg(0)->Arg(1)->Arg(3)->Arg(4);

void BM_GuitarTail(benchmark::State& state) {
  std::vector<GuitarSynth> synths;
  synths.emplace_back(kRate, 32, GuitarSpec{});
  run_tail(state, synths, 32);
}
BENCHMARK(BM_GuitarTail);

// Low strings from C2: each plays one key of its first 24 frets.
std::vector<StringSynth> strings(std::int64_t count, const GuitarSpec& guitar) {
  StringSpec spec;
  spec.guitar = guitar;
  spec.open_note = 36;
  std::vector<StringSynth> out;
  for (std::int64_t i = 0; i < count; ++i) {
    spec.string_index = static_cast<std::uint8_t>(i);
    out.emplace_back(kRate, spec);
  }
  return out;
}

// The tier whose vectors take the body's blocks.
std::string string_label(const StringSynth& synth) { return std::string(simd_tier_name(synth.simd_tier())); }

void BM_StringRender(benchmark::State& state) {
  std::vector<StringSynth> synths = strings(state.range(0), ringing_guitar());
  state.SetLabel(string_label(synths[0]));
  run_sounding(state, synths, 1);
}
BENCHMARK(BM_StringRender)->Arg(32)->Arg(96);

// The same at 96 strings with the tier held at or below the given one.
void BM_StringRenderTier(benchmark::State& state) {
  set_simd_tier_ceiling(static_cast<SimdTier>(state.range(0)));
  std::vector<StringSynth> synths = strings(96, ringing_guitar());
  set_simd_tier_ceiling(SimdTier::Avx512);
  state.SetLabel(string_label(synths[0]));
  run_sounding(state, synths, 1);
}
BENCHMARK(BM_StringRenderTier)->Arg(0)->Arg(1)->Arg(3)->Arg(4);

void BM_StringTail(benchmark::State& state) {
  std::vector<StringSynth> synths = strings(32, GuitarSpec{});
  state.SetLabel(string_label(synths[0]));
  run_tail(state, synths, 1);
}
BENCHMARK(BM_StringTail);

// Two seconds of stereo noise at 44.1 kHz, looped past its first 1000 frames;
// the envelope holds at its sustain.
std::shared_ptr<const SamplerSample> bench_sample() {
  auto sample = std::make_shared<SamplerSample>();
  sample->sample_rate = 44100;
  std::uint32_t x = 0x2545F491u;
  for (int i = 0; i < 88200; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    sample->left.push_back(static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    sample->right.push_back(static_cast<float>(x & 0xFFFFFFu) / 8388608.0f - 1.0f);
  }
  return sample;
}

SamplerSpec looped_sampler() {
  SamplerSpec s;
  s.root_key = 60;
  s.looping = true;
  s.loop_start = 1000;
  s.loop_end = 88200;
  return s;
}

// The tier, and the kernel it runs.
std::string sampler_label(const SamplerSynth& synth) {
  const SimdTier tier = synth.simd_tier();
  return std::string(simd_tier_name(tier)) + (tier == SimdTier::Avx512 ? " (avx2 kernel)" : "");
}

void BM_SamplerRender(benchmark::State& state) {
  const auto each = static_cast<std::uint64_t>(state.range(0));
  const auto sample = bench_sample();
  std::vector<SamplerSynth> synths;
  for (std::int64_t i = 0; i < state.range(1); ++i) synths.emplace_back(kRate, each, sample, looped_sampler());
  state.SetLabel(sampler_label(synths[0]));
  run_sounding(state, synths, each);
}
BENCHMARK(BM_SamplerRender)->Args({32, 1})->Args({48, 2});

// The same at 96 voices with the tier held at or below the given one: the
// scalar voices, then four voices at a time in lanes (the AVX-512 tier runs
// the AVX2 kernel).
void BM_SamplerRenderTier(benchmark::State& state) {
  set_simd_tier_ceiling(static_cast<SimdTier>(state.range(0)));
  const auto sample = bench_sample();
  std::vector<SamplerSynth> synths;
  synths.reserve(2);
  for (int i = 0; i < 2; ++i) synths.emplace_back(kRate, 48, sample, looped_sampler());
  set_simd_tier_ceiling(SimdTier::Avx512);
  state.SetLabel(sampler_label(synths[0]));
  run_sounding(state, synths, 48);
}
BENCHMARK(BM_SamplerRenderTier)->Arg(0)->Arg(1)->Arg(3);

void BM_SamplerTail(benchmark::State& state) {
  std::vector<SamplerSynth> synths;
  synths.emplace_back(kRate, 32, bench_sample(), looped_sampler());
  state.SetLabel(sampler_label(synths[0]));
  run_tail(state, synths, 32);
}
BENCHMARK(BM_SamplerTail);

}  // namespace
