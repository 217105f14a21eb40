#pragma once
// A polyphonic stand-in instrument built only from the voice laws: the shared
// voice pool (allocation, stealing, sustain), four band-limited oscillators
// per voice (saw, pulse, triangle, sine) and a double-precision ADSR. It plays
// real notes at real cost where no model's sound matters: stealing tests and
// the engine benchmark. Everything is allocated at construction.

#include <cstdint>
#include <span>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/voice/adsr.hpp"
#include "tambrelo/synth/voice/oscillator_core.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo::test {

class LawVoice {
 public:
  LawVoice(float sample_rate, const AdsrSettings& envelope);

  bool active() const noexcept { return !envelope_.idle(); }
  bool releasing() const noexcept { return envelope_.stage() == AdsrStage::Release; }
  bool held() const noexcept { return active() && !releasing(); }
  void start(std::uint8_t key, float cents, float velocity) noexcept;
  void release() noexcept { envelope_.release(); }
  void reset() noexcept { envelope_.reset(); }
  // Adds the voice into both buffers.
  void render(std::span<float> left, std::span<float> right) noexcept;

  float frequency() const noexcept { return frequency_; }

 private:
  OscillatorCore oscillators_[4];
  Adsr envelope_;
  float frequency_ = 0.0f;
  float gain_ = 0.0f;
  float pan_left_ = 0.5f;
  float pan_right_ = 0.5f;
};

class VoiceLawInstrument final : public Instrument {
 public:
  VoiceLawInstrument(float sample_rate, std::size_t voices, const AdsrSettings& envelope = {});

  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  void note_off(std::uint8_t key) noexcept override { pool_.note_off(clamp_key(key)); }
  void set_sustain(bool down) noexcept override { pool_.set_sustain(down); }
  void all_notes_off() noexcept override { pool_.release_all(); }
  void all_sound_off() noexcept override;
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float> left, std::span<float> right) noexcept override { pool_.render_voices(left, right); }
  bool is_silent() const noexcept override { return !pool_.any_active(); }
  std::uint64_t active_voice_count() const noexcept override { return pool_.active_count(); }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return pool_.is_key_sounding(clamp_key(key)); }
  void reset() noexcept override { all_sound_off(); }

  const VoicePool<LawVoice>& pool() const noexcept { return pool_; }

 private:
  VoicePool<LawVoice> pool_;
};

}  // namespace tambrelo::test
