#pragma once
// The short samples a real piano makes around its notes: a release sample
// when a key is let go (quieter the longer it was held), a sympathetic
// resonance sample on the same key-up, and a pedal-down or pedal-up sample
// when the sustain pedal moves. Three fixed pools of one-shot voices stream
// like the main voices but have no envelope, filter or pan. Built on the owner
// thread; everything else runs on the audio thread.

#include <cstdint>
#include <span>
#include <vector>

#include "tambrelo/synth/instruments/piano/piano_bank.hpp"
#include "tambrelo/synth/instruments/piano/piano_voice_laws.hpp"
#include "tambrelo/synth/instruments/piano/sample_cursor.hpp"
#include "tambrelo/synth/instruments/piano/stream_runtime.hpp"

namespace tambrelo {

class OneShotVoice {
 public:
  // Inactive. The bank outlives the voice.
  OneShotVoice(const PianoBank& bank, StreamEndpoint endpoint, float rate);

  // Plays the asset from its prefix on, pitched by keytrack cents per key away
  // from the root plus tune; a refused stream start still plays the prefix.
  void start(std::uint64_t asset, std::uint8_t key, std::uint8_t root, float keytrack, float tune, float gain) noexcept;
  // Gives up the stream and clears the voice.
  void stop() noexcept;
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;

  bool active() const noexcept { return active_; }
  bool requested() const noexcept { return requested_; }
  bool stream_open() const noexcept { return endpoint_.stream_open(); }
  std::uint64_t asset() const noexcept { return asset_; }
  float gain() const noexcept { return gain_; }
  double step() const noexcept { return step_; }
  const StreamEndpoint& endpoint() const noexcept { return endpoint_; }

 private:
  const PianoBank* bank_;
  StreamEndpoint endpoint_;
  float rate_;
  bool requested_ = false;
  bool active_ = false;
  std::uint64_t asset_ = 0;
  SampleCursor cursor_;
  double step_ = 1.0;
  float gain_ = 0.0f;
};

class OneShotPool {
 public:
  explicit OneShotPool(std::vector<OneShotVoice> voices) : voices_(std::move(voices)) {}

  // The first inactive voice, else the one at the cursor; the cursor moves
  // past the chosen voice. None for an empty pool.
  OneShotVoice* choose() noexcept;
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
  void stop_all() noexcept;
  void reset_cursor() noexcept { cursor_ = 0; }

  std::size_t active_count() const noexcept;
  std::size_t size() const noexcept { return voices_.size(); }
  bool empty() const noexcept { return voices_.empty(); }
  const OneShotVoice& voice(std::size_t i) const noexcept { return voices_[i]; }
  std::uint64_t cursor() const noexcept { return cursor_; }

 private:
  std::vector<OneShotVoice> voices_;
  std::uint64_t cursor_ = 0;
};

// The one-shots of one instrument whose bank has an auxiliary bank.
class AuxRuntime {
 public:
  // The release, resonance and pedal voices take the slots from first_slot on,
  // in that order, as the runtime was built for them.
  AuxRuntime(const PianoBank& bank, const PianoStreamRuntime& runtime, std::size_t first_slot, float rate);

  // Starts the key's release, then its resonance layers.
  void on_note_off(std::uint8_t key, std::uint8_t velocity, float held_seconds, float detune_cents) noexcept;
  // Plays the next pedal-down or pedal-up sample; pedal-up cuts the pedal
  // voices first.
  void on_pedal(bool down, float detune_cents) noexcept;
  // Stops every one-shot and sets every cursor to 0.
  void stop_all() noexcept;
  // Adds the release, resonance and pedal pools, in that order.
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;

  std::size_t active_count() const noexcept;
  const OneShotPool& release_pool() const noexcept { return release_; }
  const OneShotPool& resonance_pool() const noexcept { return resonance_; }
  const OneShotPool& pedal_pool() const noexcept { return pedal_; }

 private:
  void play_cell(const AuxCell& cell, const std::vector<AuxLayer>& layers, OneShotPool& pool, std::uint8_t key,
                 std::uint8_t velocity, float held_seconds, float detune_cents) noexcept;
  const AuxBank& aux() const noexcept;

  const AuxBank* aux_;
  OneShotPool release_;
  OneShotPool resonance_;
  OneShotPool pedal_;
  std::uint64_t pedal_down_cursor_ = 0;
  std::uint64_t pedal_up_cursor_ = 0;
};

}  // namespace tambrelo
