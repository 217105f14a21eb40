#pragma once
// Modular patches on engine tracks, held sounding at their sustain and timed
// per sounding voice-frame, for the modular voice benchmarks.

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

}  // namespace tambrelo::bench
