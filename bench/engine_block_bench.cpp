// One block of the product configuration through the device callback's entry,
// EngineRenderer::render_stereo: the four patch tracks as the product builds
// them (two 48-voice pianos on the built-in modal source, the 32-voice Classic
// EP and the 24-voice Glass Piano, the selected one at gain 1), a voice cap of
// 96, a live gain change and a note pair sent through the engine handle before
// every block, and the diagnostics channel attached. The chord is struck
// again, untimed, after every 2 s of audio, so that the modal piano notes do
// not die away however long the run. Reported: microseconds per block, the
// share of the block's real-time budget and the fewest voices that sounded
// after any timed block. block_us is the wall time of the timed blocks;
// cpu_block_us the rendering thread's CPU time over the whole run per block
// (the untimed strikes, one block in 375, included), the figure to read on a
// loaded machine, where the wall clock also counts waits for a core.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/actor_audio/patch_instruments.hpp"
#include "engine_runtime.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"

namespace {

using namespace tambrelo;

constexpr float kRate = 48000.0f;

std::vector<TrackSpec> product_tracks() {
  const PianoLibrary library(
      BankDiscovery::Loaded{PianoSource{}, "built-in piano", BankStatus{BankStatus::Ready{BankSource::built_in()}}});
  return collect_patch_instruments(PATCHES, library, PatchId::StudioGrand);
}

std::unique_ptr<bench::EngineRuntime> product_runtime() {
  EngineConfig config;
  config.tracks = product_tracks();
  config.voice_cap = 96;
  return bench::engine_runtime(std::move(*build_engine(kRate, std::move(config), nullptr)));
}

// Every track's chord struck (again) and one block rendered, untimed.
void strike(EngineHandle& handle, EngineRenderer& renderer, std::uint8_t voices_per_track, std::vector<float>& left,
            std::vector<float>& right) {
  for (std::uint8_t track = 0; track < 4; ++track) {
    for (std::uint8_t k = 0; k < voices_per_track; ++k) {
      handle.try_send(EngineCommand::track_event(track, TrackEvent::note_off(36 + 2 * k)));
      handle.try_send(EngineCommand::track_event(track, TrackEvent::note_on(36 + 2 * k, 0.0f, 0.8f)));
    }
  }
  renderer.render_stereo(left, right);
}

void render_blocks(benchmark::State& state, std::uint8_t voices_per_track) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  auto runtime = product_runtime();
  EngineRenderer& renderer = *runtime->renderer;
  EngineHandle& handle = *runtime->handle;
  std::vector<float> left(frames), right(frames);
  const std::size_t blocks_per_strike = static_cast<std::size_t>(2.0f * kRate) / frames;
  std::size_t blocks = blocks_per_strike;
  const std::uint8_t key = voices_per_track == 0 ? 100 : 36;
  const float velocity = voices_per_track == 0 ? 0.0f : 0.7f;
  double seconds = 0.0;
  std::uint64_t fewest = 4 * static_cast<std::uint64_t>(voices_per_track);
  const double cpu_start = bench::thread_cpu_seconds();
  for (auto _ : state) {
    if (blocks == blocks_per_strike) {
      strike(handle, renderer, voices_per_track, left, right);
      blocks = 0;
    }
    ++blocks;
    // A player's commands, sent between blocks as the performance thread would.
    handle.try_send(EngineCommand::track_gain(0, 0.9f));
    handle.try_send(EngineCommand::track_event(0, TrackEvent::note_off(key)));
    handle.try_send(EngineCommand::track_event(0, TrackEvent::note_on(key, 0.0f, velocity)));
    const auto start = std::chrono::steady_clock::now();
    renderer.render_stereo(left, right);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    fewest = std::min<std::uint64_t>(fewest, renderer.shared()->active_voices());
  }
  const double cpu_seconds = bench::thread_cpu_seconds() - cpu_start;
  const double budget_us = static_cast<double>(block_budget_us(frames, kRate));
  const double block_us = seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["block_us"] = block_us;
  state.counters["cpu_block_us"] = cpu_seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["budget_us"] = budget_us;
  state.counters["budget_share_pct"] = 100.0 * block_us / budget_us;
  state.counters["voices"] = static_cast<double>(renderer.shared()->active_voices());
  state.counters["fewest_sounding"] = static_cast<double>(fewest);
  state.counters["overruns"] = static_cast<double>(renderer.shared()->overrun_count());
}

// The engine at rest: nothing sent, no voice sounding; what every block of
// an idle program costs the audio callback.
void BM_ProductBlockAtRest(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  auto runtime = product_runtime();
  EngineRenderer& renderer = *runtime->renderer;
  std::vector<float> left(frames), right(frames);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    renderer.render_stereo(left, right);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  const double block_us = seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["block_us"] = block_us;
  state.counters["budget_share_pct"] = 100.0 * block_us / static_cast<double>(block_budget_us(frames, kRate));
  state.counters["voices"] = static_cast<double>(renderer.shared()->active_voices());
}
BENCHMARK(BM_ProductBlockAtRest)->Arg(256)->Arg(1024);

void BM_ProductBlock96Voices(benchmark::State& state) { render_blocks(state, 24); }
void BM_ProductBlockSilent(benchmark::State& state) { render_blocks(state, 0); }
BENCHMARK(BM_ProductBlock96Voices)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_ProductBlockSilent)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048);

}  // namespace
