#pragma once
// Modular voices through the engine (the factory's kind 3 on engine tracks),
// 48 kHz in 256-frame blocks: a program on a number of tracks, chords held at
// their sustain and timed per sounding voice-frame, and a chord's release
// tail timed against its own held stretch.

#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine_runtime.hpp"
#include "sounding_voices.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo::bench {

// `tracks` engine tracks each playing `program` with `voices_each` voices.
inline std::unique_ptr<EngineRuntime> modular_tracks(const ModularProgram& program, std::size_t tracks,
                                                     std::uint64_t voices_each) {
  const SharedBlock<ModularProgram> shared(std::make_shared<const ModularProgram>(program));
  EngineConfig config;
  for (std::size_t t = 0; t < tracks; ++t) {
    TrackSpec track;
    track.instrument = InstrumentSpec{InstrumentSpec::Modular{shared.clone(), voices_each}};
    config.tracks.push_back(std::move(track));
  }
  config.voice_cap = tracks * voices_each;
  auto engine = build_engine(kRate, std::move(config), nullptr);
  if (!engine) stop_program("modular tracks admitted");
  return engine_runtime(std::move(*engine));
}

// Keys from 36 up on every track, sent between blocks as the performance
// thread sends them.
inline void send_chord(EngineRuntime& runtime, std::size_t tracks, std::uint64_t voices_each, bool on) {
  for (std::size_t t = 0; t < tracks; ++t) {
    for (std::uint64_t v = 0; v < voices_each; ++v) {
      const auto key = static_cast<std::uint8_t>(36 + v);
      const TrackEvent event = on ? TrackEvent::note_on(key, 0.0f, 0.8f) : TrackEvent::note_off(key);
      if (!runtime.handle->try_send(EngineCommand::track_event(static_cast<std::uint8_t>(t), event))) {
        stop_program("chord sent");
      }
    }
  }
}

// The chord held through every timed block; the decay is over before the
// timing starts, so every block renders voices at their sustain.
inline void run_held(benchmark::State& state, const ModularProgram& program, std::size_t tracks,
                     std::uint64_t voices_each) {
  auto runtime = modular_tracks(program, tracks, voices_each);
  EngineRenderer& renderer = *runtime->renderer;
  std::vector<float> left(kBlock), right(kBlock);
  send_chord(*runtime, tracks, voices_each, true);
  for (int b = 0; b < 100; ++b) renderer.render_stereo(left, right);
  for (auto _ : state) {
    renderer.render_stereo(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  const std::uint64_t voices = tracks * voices_each;
  if (renderer.shared()->active_voices() != voices) state.SkipWithError("a voice stopped sounding");
  count_sounding(state, voices);
}

// A chord of `voices` voices of `program` held 0.5 s (past its decay), then
// released and rendered until the engine counts no voice sounding.
// per_voice_frame is the release's time per voice-frame that sounded, held_
// per_voice_frame that of the last 0.1 s of the hold, tail_over_held their
// ratio: far above 1 would show the decay running through subnormals. Both
// in the rendering thread's CPU time, as the other rows.
inline void run_release_tail(benchmark::State& state, const ModularProgram& program, std::uint64_t voices) {
  auto runtime = modular_tracks(program, 1, voices);
  EngineRenderer& renderer = *runtime->renderer;
  std::vector<float> left(kBlock), right(kBlock);
  const auto cpu_seconds_since = [](double start) { return thread_cpu_seconds() - start; };
  double tail_seconds = 0.0;
  double tail_voice_frames = 0.0;
  double held_seconds = 0.0;
  double held_voice_frames = 0.0;
  double tail_blocks = 0.0;
  for (auto _ : state) {
    send_chord(*runtime, 1, voices, true);
    for (int b = 0; b < 75; ++b) renderer.render_stereo(left, right);
    const double held = thread_cpu_seconds();
    for (int b = 0; b < 19; ++b) renderer.render_stereo(left, right);
    held_seconds += cpu_seconds_since(held);
    held_voice_frames += static_cast<double>(19 * voices * kBlock);
    send_chord(*runtime, 1, voices, false);
    // The first block takes the releases; the engine counts after each block.
    std::uint64_t sounding = voices;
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

}  // namespace tambrelo::bench
