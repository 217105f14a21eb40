#pragma once
// The built-in piano, which needs no sample files: a struck string as 12
// decaying partials, each sounded by a pair of slightly detuned sine rotors
// placed left and right, with stretched partial frequencies, key-dependent
// decay, a separate damper decay after release and a short filtered noise
// burst for the hammer. All single precision. No trigonometric function runs
// while rendering: sin and cos are taken only when the voice is tuned.

#include <array>
#include <cstdint>
#include <span>

#include "tambrelo/synth/instruments/piano/piano_tone.hpp"
#include "tambrelo/synth/instruments/piano/piano_voice_laws.hpp"

namespace tambrelo {

inline constexpr std::size_t kModalPartials = 12;

class ModalVoice {
 public:
  // Inactive at key 60, every rotor at rest. The rate is raised to at least
  // 8000 (48000 when not finite).
  ModalVoice(float rate, const PianoTone& tone) noexcept;

  // A start on an active voice re-strikes it: phases and amplitudes carry on
  // and the strike adds to them, up to each partial's cap.
  void start(std::uint8_t key, float note_cents, float velocity) noexcept;
  void release() noexcept {
    if (active_) released_ = true;
  }
  void reset() noexcept;
  void apply_tone(const PianoTone& tone) noexcept;
  void render(std::span<float> left, std::span<float> right, std::size_t frames, VoiceFade& fade) noexcept;
  // Frequencies, decays and pan gains from key, cents and tone.
  void tune() noexcept;

  bool active() const noexcept { return active_; }
  bool releasing() const noexcept { return released_; }

  std::uint8_t key() const noexcept { return key_; }
  float rate() const noexcept { return rate_; }
  // Partial n = 1..12.
  float amplitude(std::size_t n) const noexcept { return amplitude_[n - 1]; }
  float smoothed_amplitude(std::size_t n) const noexcept { return smoothed_[n - 1]; }
  bool silenced(std::size_t n) const noexcept { return silenced_[n - 1]; }
  float held_decay(std::size_t n) const noexcept { return held_decay_[n - 1]; }
  float released_decay(std::size_t n) const noexcept { return released_decay_[n - 1]; }
  // Radians per frame of oscillator A and B of partial n, from their rotors.
  float angle_a(std::size_t n) const noexcept;
  float angle_b(std::size_t n) const noexcept;
  float pan_left() const noexcept { return pan_left_; }
  float pan_right() const noexcept { return pan_right_; }
  std::uint32_t strike_counter() const noexcept { return strike_counter_; }
  std::uint32_t noise_length() const noexcept { return noise_length_; }

 private:
  using Lanes = std::array<float, kModalPartials>;
  struct Rotors {
    Lanes x{}, y{}, sin{}, cos{};
    void rest(std::size_t k) noexcept;
    void restart(std::size_t k) noexcept {
      x[k] = 0.0f;
      y[k] = 1.0f;
    }
  };

  float rate_;
  PianoTone tone_;
  Lanes smoothed_{};
  Lanes amplitude_{};
  Lanes held_decay_{};
  Lanes released_decay_{};
  std::array<bool, kModalPartials> silenced_{};
  Rotors a_, b_;
  float note_cents_ = 0.0f;
  float velocity_power_ = 0.0f;
  float smoothing_;
  float pan_left_ = 1.0f;
  float pan_right_ = 1.0f;
  std::uint32_t noise_counter_ = 0;
  std::uint32_t noise_length_ = 0;
  float noise_previous_ = 0.0f;
  float noise_filtered_ = 0.0f;
  std::uint32_t noise_state_ = 0;
  std::uint32_t strike_counter_ = 0;
  std::uint8_t key_ = 60;
  bool active_ = false;
  bool released_ = false;
};

}  // namespace tambrelo
