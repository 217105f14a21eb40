#pragma once
// A stand-in instrument on the band-limited point read of a wavetable bank:
// one voice per key, its phase in binary64, each note gliding up three
// octaves from its key's frequency over a fixed time, then holding. The note
// sounds at its velocity as level, until its note-off. It lets the engine
// play the point read for real where no model's sound matters. Everything is
// allocated at construction.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/wavetable/wavetable_bank.hpp"

namespace tambrelo::test {

class WavetableInstrument final : public Instrument {
 public:
  WavetableInstrument(float sample_rate, std::shared_ptr<const reconstruction::WavetableBank> bank,
                      double glide_seconds = 0.5);

  // The frequency t seconds into a note that starts at start_hz.
  static double glide_frequency(double start_hz, double seconds, double glide_seconds) noexcept;
  // 440 Hz at key 69, twelve keys an octave, cents added.
  static double key_frequency(std::uint8_t key, float cents) noexcept;

  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  void note_off(std::uint8_t key) noexcept override { voices_[clamp_key(key)].active = false; }
  void all_notes_off() noexcept override { all_sound_off(); }
  void all_sound_off() noexcept override;
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float> left, std::span<float> right) noexcept override;
  bool is_silent() const noexcept override { return active_voice_count() == 0; }
  std::uint64_t active_voice_count() const noexcept override;
  bool is_key_sounding(std::uint8_t key) const noexcept override { return voices_[clamp_key(key)].active; }
  void reset() noexcept override { all_sound_off(); }

 private:
  struct Voice {
    bool active = false;
    float level = 0.0f;
    double start_hz = 0.0;
    double phase = 0.0;  // turns, in [0, 1)
    std::uint64_t frames = 0;
  };

  float sample_rate_;
  double glide_seconds_;
  std::shared_ptr<const reconstruction::WavetableBank> bank_;
  std::array<Voice, 128> voices_{};
};

}  // namespace tambrelo::test
