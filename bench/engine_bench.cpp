// One engine segment of the product's shape: four tracks, rendered in blocks
// of 256 to 2048 frames at 48 kHz, with a gain change and a note pair inside
// each block. With 96 sounding voices of a cheap stand-in (one phase ramp
// each), and with nothing sounding, which leaves the engine's own cost:
// dispatch, sub-blocks, gain skips, the limiter and the publish step.

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/synth/engine/synth_engine.hpp"

namespace {

using namespace tambrelo;

// Sounding keys each add a ramp; nothing else.
class RampInstrument final : public Instrument {
 public:
  void note_on(std::uint8_t key, float, float velocity) noexcept override {
    key = clamp_key(key);
    if (velocity_byte(velocity) == 0) {
      note_off(key);
      return;
    }
    if (!sounding_[key]) ++count_;
    sounding_[key] = true;
  }
  void note_off(std::uint8_t key) noexcept override {
    key = clamp_key(key);
    if (sounding_[key]) --count_;
    sounding_[key] = false;
  }
  void all_notes_off() noexcept override {
    sounding_.fill(false);
    count_ = 0;
  }
  void all_sound_off() noexcept override { all_notes_off(); }
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float> left, std::span<float> right) noexcept override {
    for (std::size_t k = 0; k < 128; ++k) {
      if (!sounding_[k]) continue;
      const float step = 0.0001f * static_cast<float>(k + 1);
      float& phase = phase_[k];
      for (std::size_t i = 0; i < left.size(); ++i) {
        phase += step;
        if (phase >= 1.0f) phase -= 1.0f;
        const float v = 0.01f * (phase - 0.5f);
        left[i] += v;
        right[i] += v;
      }
    }
  }
  bool is_silent() const noexcept override { return count_ == 0; }
  std::uint64_t active_voice_count() const noexcept override { return count_; }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return sounding_[clamp_key(key)]; }
  void reset() noexcept override { all_notes_off(); }

 private:
  std::array<bool, 128> sounding_{};
  std::array<float, 128> phase_{};
  std::uint64_t count_ = 0;
};

SynthEngine product_shaped_engine(std::uint8_t voices_per_track) {
  EngineConfig config;
  for (float gain : {1.0f, 0.0f, 0.0f, 0.0f}) {
    TrackSpec spec;
    spec.gain = gain;
    config.tracks.push_back(spec);
  }
  config.voice_cap = 96;
  EngineOptions options;
  options.instrument_builder = [](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                  bool) -> InstrumentResult { return std::make_unique<RampInstrument>(); };
  auto engine = build_engine(48000.0f, std::move(config), nullptr, std::move(options));
  for (std::uint8_t track = 0; track < 4; ++track) {
    for (std::uint8_t k = 0; k < voices_per_track; ++k) {
      dispatch_command(*engine, EngineCommand::track_event(track, TrackEvent::note_on(36 + k, 0.0f, 0.8f)));
    }
  }
  return std::move(*engine);
}

void render_blocks(benchmark::State& state, std::uint8_t voices_per_track) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  SynthEngine engine = product_shaped_engine(voices_per_track);
  std::vector<float> left(frames), right(frames);
  // A gain change and a note pair inside every block, as a player would send
  // (the pair leaves the voice count as it was).
  const std::uint8_t key = voices_per_track == 0 ? 100 : 36;
  const float velocity = voices_per_track == 0 ? 0.0f : 0.7f;
  const std::vector<TimedCommand> commands = {
      {EngineCommand::track_gain(0, 0.9f), 0},
      {EngineCommand::track_event(0, TrackEvent::note_off(key)), frames / 3},
      {EngineCommand::track_event(0, TrackEvent::note_on(key, 0.0f, velocity)), frames / 2},
  };
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto outcome = engine.render_segment(left, right, commands);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(outcome);
    benchmark::DoNotOptimize(left.data());
  }
  const double budget_us = static_cast<double>(frames) * 1e6 / 48000.0;
  const double block_us = seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["block_us"] = block_us;
  state.counters["budget_us"] = budget_us;
  state.counters["budget_share_pct"] = 100.0 * block_us / budget_us;
  state.counters["voices"] = static_cast<double>(engine.active_voices());
}

void BM_RenderSegment96Voices(benchmark::State& state) { render_blocks(state, 24); }
void BM_RenderSegmentSilent(benchmark::State& state) { render_blocks(state, 0); }
BENCHMARK(BM_RenderSegment96Voices)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_RenderSegmentSilent)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048);

}  // namespace
