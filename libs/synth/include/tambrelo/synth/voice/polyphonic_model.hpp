#pragma once
// The instrument slots every pooled synthesised model answers the same way:
// notes through a VoicePool that allows same-key reuse, all-sound-off as a
// 3 ms fade of every active voice, rendering through the shared output stage.
// A model derives from it and adds its own settings event and reset.
//
// Besides the pool's PoolVoice operations, a voice offers
//   render(left, right, frames)  adds its next frames into the buffers and
//                                stops early once it becomes idle;
//   start_fade()                 the 3 ms all-sound-off fade;
//   reset()                      back to its state after construction.
//
// Construction on the owner thread; every slot on the audio thread, with no
// allocation.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/voice/model_output.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {

template <class V>
concept ModelVoice = PoolVoice<V> && requires(V& voice, std::span<float> buffer, std::size_t frames) {
  voice.render(buffer, buffer, frames);
  voice.start_fade();
  voice.reset();
};

// The pool's voices: model_voice_count(voices) copies of V(sample_rate, settings).
template <class V, class Settings>
std::vector<V> make_model_voices(float sample_rate, std::uint64_t voices, const Settings& settings) {
  return std::vector<V>(model_voice_count(voices), V(sample_rate, settings));
}

template <ModelVoice V>
class PolyphonicModel : public Instrument {
 public:
  void note_on(std::uint8_t key, float cents, float velocity) noexcept override {
    pool_.note_on(clamp_key(key), cents, velocity);
  }
  void note_off(std::uint8_t key) noexcept override { pool_.note_off(clamp_key(key)); }
  void all_notes_off() noexcept override { pool_.release_all(); }
  void all_sound_off() noexcept override {
    pool_.clear_holds();
    for (V& voice : pool_.voices()) {
      if (voice.active()) voice.start_fade();
    }
  }
  // Voice by voice; a model may render its voices another way through
  // render_through.
  void render(std::span<float> left, std::span<float> right) noexcept override {
    render_through(left, right, [this](std::span<float> l, std::span<float> r) {
      for (V& voice : pool_.voices()) {
        if (voice.active()) voice.render(l, r, l.size());
      }
    });
  }
  bool is_silent() const noexcept override { return !pool_.any_active(); }
  std::uint64_t active_voice_count() const noexcept override { return pool_.active_count(); }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return pool_.is_key_sounding(clamp_key(key)); }

  std::size_t voice_count() const noexcept { return pool_.size(); }
  const VoicePool<V>& pool() const noexcept { return pool_; }
  const GainSmoother& gain() const noexcept { return output_.gain(); }

 protected:
  PolyphonicModel(std::vector<V> voices, float sample_rate, float gain)
      : pool_(std::move(voices), /*no_same_key_reuse=*/false), output_(sample_rate, gain) {}

  // The output stage around render_voices(scratch_left, scratch_right), which
  // adds every sounding voice into the cleared scratch spans of a sub-block.
  template <class RenderVoices>
  void render_through(std::span<float> left, std::span<float> right, RenderVoices&& render_voices) noexcept {
    output_.render(left, right, pool_.any_active(), std::forward<RenderVoices>(render_voices));
  }

  // Pool bookkeeping cleared, every voice reset, the gain settled at `gain`.
  void reset_voices(float gain) noexcept {
    pool_.clear();
    pool_.reset_voices();
    output_.gain().jump_to(gain);
  }

  VoicePool<V> pool_;
  ModelOutput output_;
};

}  // namespace tambrelo
