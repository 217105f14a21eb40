#pragma once
// One FM voice: four sine operators with their own envelopes, wired by the
// patch's algorithm. Modulator outputs are added to the phase of what they
// modulate, operator 3 can feed back on itself, and the carriers are summed
// and scaled by the squared velocity. Audio thread after construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/synth/instruments/fm/fm_patch.hpp"
#include "tambrelo/synth/voice/adsr.hpp"

namespace tambrelo {

class FmVoice {
 public:
  // Idle, phases 0, pitch 60, velocity 0; the patch should be sanitised.
  FmVoice(float sample_rate, const FmPatch& patch) noexcept;

  // Applies to a sounding voice at once: envelope coefficients, wiring,
  // frequencies and amplitudes change; stages, levels and phases stay.
  void set_patch(const FmPatch& patch) noexcept;
  // Attack from the envelopes' current levels with running phases; a voice
  // taken over during its fade starts from silence.
  void start(std::uint8_t key, float cents, float velocity) noexcept;
  // Every envelope that is not idle goes to release.
  void release() noexcept;
  void start_fade() noexcept { fading_ = true; }
  // Adds up to `frames` frames into both buffers; stops once the voice is idle.
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
  void reset() noexcept;

  // Some carrier envelope is not idle.
  bool active() const noexcept;
  // Some carrier envelope is in attack, decay or sustain.
  bool held() const noexcept;
  bool releasing() const noexcept { return active() && !held(); }

  double increment(std::size_t op) const noexcept { return increment_[op]; }
  double phase(std::size_t op) const noexcept { return phase_[op]; }
  float amplitude(std::size_t op) const noexcept { return amplitude_[op]; }
  const LegacyAdsr& envelope(std::size_t op) const noexcept { return envelopes_[op]; }
  float pitch() const noexcept { return pitch_; }
  float velocity() const noexcept { return velocity_; }
  float velocity_gain() const noexcept { return velocity_gain_; }
  float carrier_gain() const noexcept { return carrier_gain_; }
  float feedback_amount() const noexcept { return feedback_amount_; }
  bool fading() const noexcept { return fading_; }
  float fade() const noexcept { return fade_; }
  float sample_rate() const noexcept { return sample_rate_; }
  const FmPatch& patch() const noexcept { return patch_; }

 private:
  // Increments from the pitch, amplitudes from the velocity.
  void retune() noexcept;
  // Envelopes idle at level 0, feedback cleared, fade over.
  void silence() noexcept;

  std::array<double, 4> phase_{};      // cycles, 0..1
  std::array<double, 4> increment_{};  // cycles per sample
  std::array<LegacyAdsr, 4> envelopes_;
  std::array<float, 4> amplitude_{};
  std::array<float, 2> feedback_history_{};  // operator 3: latest, previous
  std::array<std::uint8_t, 4> modulators_{};
  std::array<std::uint8_t, 4> carriers_{};
  float carrier_gain_ = 1.0f;
  float feedback_amount_ = 0.0f;
  float pitch_ = 60.0f;
  float velocity_ = 0.0f;
  float velocity_gain_ = 0.0f;
  bool fading_ = false;
  float fade_ = 1.0f;
  float fade_coefficient_;
  float sample_rate_;
  FmPatch patch_;
};

}  // namespace tambrelo
