#pragma once
// Fakes behind the self-tests' seams: a clock whose sleeps move time at once,
// small streamed banks built in memory, and a piano that sounds a sine for
// every note and adds scripted stream counters.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smoke/piano_smoke.hpp"
#include "smoke/smoke_clock.hpp"
#include "tambrelo/synth/instruments/piano/attack_prefix.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

namespace tambrelo::test {

// An object's member names in written order.
inline std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Time moves only by the sleeps of the code under test (and `advance`).
struct VirtualTime {
  Instant now = Instant{} + std::chrono::hours(1);
  Duration slept{0};
  std::size_t sleeps = 0;

  SmokeClock clock() {
    return {[this] { return now; },
            [this](Duration d) {
              now += d;
              slept += d;
              ++sleeps;
            }};
  }
};

// A bank of streamed assets whose prefixes hold the given frame counts, one
// layer per entry, with one layer of each auxiliary kind on asset 0.
struct BankLayerSpec {
  std::uint64_t prefix_frames = 12001;
  std::uint8_t root_key = 60;
  float tune = -6.0f;
  std::uint8_t key_low = 0;
  std::uint8_t key_high = 127;
  std::uint8_t velocity_low = 0;
  std::uint8_t velocity_high = 127;
};

inline std::shared_ptr<const PianoBank> streamed_bank(const std::vector<BankLayerSpec>& specs, bool with_aux = true) {
  std::vector<PianoAsset> assets;
  std::vector<PianoLayer> layers;
  for (std::uint64_t i = 0; i < specs.size(); ++i) {
    const BankLayerSpec& spec = specs[i];
    auto prefix = AttackPrefixStore::from_channels(std::vector<float>(spec.prefix_frames, 0.0f),
                                                   std::vector<float>(spec.prefix_frames, 0.0f), 48000);
    EXPECT_TRUE(prefix) << display(prefix.error());
    assets.push_back(PianoAsset{std::make_shared<const std::filesystem::path>("/fake/asset.ogg"), *prefix,
                                AssetMetadata{96000, 48000, 2}});
    layers.push_back(PianoLayer{.asset = i,
                                .tune = spec.tune,
                                .root_key = spec.root_key,
                                .key_low = spec.key_low,
                                .key_high = spec.key_high,
                                .velocity_low = spec.velocity_low,
                                .velocity_high = spec.velocity_high});
  }
  std::optional<AuxBank> aux;
  if (with_aux) {
    auto built = AuxBank::build({AuxLayer(0, 60)}, {AuxLayer(0, 60), AuxLayer(0, 61)}, {PedalSample{0, 0.0f}},
                                {PedalSample{0, 0.0f}, PedalSample{0, -3.0f}, PedalSample{0, -6.0f}}, {4, 2, 2});
    EXPECT_TRUE(built) << display(built.error());
    aux = std::move(*built);
  }
  auto bank = PianoBank::build(std::move(assets), std::move(layers), std::move(aux), StreamedPianoConfig{});
  EXPECT_TRUE(bank) << display(bank.error());
  return std::make_shared<const PianoBank>(std::move(*bank));
}

// What the fake piano does.
struct FakePianoScript {
  double frequency_hz = 261.6255653;  // every note sounds at this pitch
  float amplitude = 0.2f;
  bool constant = false;                                // a constant level instead of the sine
  std::uint64_t silent_from_block = ~std::uint64_t{0};  // renders from this block on are silent
  std::uint64_t extra_voices = 0;                       // added to the sounding notes' count
  // Added to the bank's counters once per render.
  std::uint64_t worker_packets_per_block = 1;
  std::uint64_t underrun_frames = 0;
  std::uint64_t dropped_starts = 0;
  std::uint64_t dropped_cancels = 0;
  std::uint64_t decode_errors = 0;
  std::uint64_t non_worker_decodes = 0;
  StreamFailure failure = StreamFailure::None;
};

struct PianoCall {
  enum Kind { NoteOn, NoteOff, Sustain, AllSoundOff } kind;
  std::uint8_t key = 0;
  float velocity = 0.0f;
  bool down = false;
  std::uint64_t blocks_before = 0;  // renders before the call
};

// The piano's calls, kept by the test after the piano is gone.
struct PianoLog {
  std::vector<PianoCall> calls;
  std::uint64_t renders = 0;
  bool released = false;
};

class FakePiano final : public Instrument {
 public:
  FakePiano(FakePianoScript script, std::shared_ptr<PianoStreamStats> stats, std::shared_ptr<PianoLog> log)
      : script_(script), stats_(std::move(stats)), log_(std::move(log)) {}
  ~FakePiano() override { log_->released = true; }

  void note_on(std::uint8_t key, float cents, float velocity) noexcept override {
    (void)cents;
    log_->calls.push_back({PianoCall::NoteOn, key, velocity, false, log_->renders});
    level_[key] = 1.0f;
    held_[key] = true;
  }
  void note_off(std::uint8_t key) noexcept override {
    log_->calls.push_back({PianoCall::NoteOff, key, 0.0f, false, log_->renders});
    held_[key] = false;
  }
  void set_sustain(bool down) noexcept override {
    log_->calls.push_back({PianoCall::Sustain, 0, 0.0f, down, log_->renders});
    pedal_ = down;
  }
  void all_sound_off() noexcept override {
    log_->calls.push_back({PianoCall::AllSoundOff, 0, 0.0f, false, log_->renders});
    level_.fill(0.0f);
  }
  void all_notes_off() noexcept override { held_.fill(false); }
  void apply_event(const InstrumentEvent&) noexcept override {}
  bool is_silent() const noexcept override { return active_voice_count() == 0; }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return level_[key & 127] > 1e-4f; }
  void reset() noexcept override { level_.fill(0.0f); }
  std::uint64_t active_voice_count() const noexcept override {
    std::uint64_t n = 0;
    for (float l : level_) n += l > 1e-4f ? 1 : 0;
    return n + script_.extra_voices;
  }
  void render(std::span<float> left, std::span<float> right) noexcept override {
    const std::size_t frames = std::min(left.size(), right.size());
    for (std::size_t j = 0; j < frames; ++j) {
      const double t = static_cast<double>(frame_ + j) / 48000.0;
      const float s =
          script_.constant ? 1.0f : static_cast<float>(std::sin(2.0 * std::numbers::pi * script_.frequency_hz * t));
      float mix = 0.0f;
      for (std::size_t key = 0; key < 128; ++key) {
        if (level_[key] == 0.0f) continue;
        mix += script_.amplitude * level_[key] * s;
        // Released and not held by the pedal: fade over about 20 ms.
        if (!held_[key] && !pedal_) level_[key] *= 0.999f;
      }
      if (log_->renders >= script_.silent_from_block) mix = 0.0f;
      left[j] += mix;
      right[j] += mix;
    }
    frame_ += frames;
    ++log_->renders;
    for (std::uint64_t i = 0; i < script_.worker_packets_per_block; ++i) stats_->count_decode_attempt(true);
    if (log_->renders == 1) {
      stats_->add_underrun_frames(script_.underrun_frames);
      for (std::uint64_t i = 0; i < script_.dropped_starts; ++i) stats_->count_dropped_start();
      for (std::uint64_t i = 0; i < script_.dropped_cancels; ++i) stats_->count_dropped_cancel();
      for (std::uint64_t i = 0; i < script_.decode_errors; ++i) stats_->record_decode_error(StreamFailure::Decode);
      for (std::uint64_t i = 0; i < script_.non_worker_decodes; ++i) stats_->count_decode_attempt(false);
      if (script_.failure != StreamFailure::None) stats_->record_decode_error(script_.failure);
    }
  }

 private:
  FakePianoScript script_;
  std::shared_ptr<PianoStreamStats> stats_;
  std::shared_ptr<PianoLog> log_;
  std::array<float, 128> level_{};
  std::array<bool, 128> held_{};
  bool pedal_ = false;
  std::uint64_t frame_ = 0;
};

// A factory building the fake piano on the bank it is given.
inline StreamedPianoFactory fake_piano_factory(FakePianoScript script, std::shared_ptr<PianoLog> log) {
  return [script, log](const PianoSource& source) -> tl::expected<std::unique_ptr<Instrument>, PcmError> {
    const auto& streamed = std::get<PianoSource::Streamed>(source.value);
    return std::make_unique<FakePiano>(script, streamed.bank->stats(), log);
  };
}

}  // namespace tambrelo::test
