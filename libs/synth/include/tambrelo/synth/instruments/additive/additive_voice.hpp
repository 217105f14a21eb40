#pragma once
// One additive voice: up to 32 sine partials of a stretched harmonic series,
// weighted by a spectral tilt and an even/odd balance, the upper partials
// dying away faster than the fundamental, under one single-precision ADSR
// envelope. Mono. Audio thread after construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/synth/instruments/additive/additive_spec.hpp"
#include "tambrelo/synth/voice/adsr.hpp"

namespace tambrelo {

class AdditiveVoice {
 public:
  // Idle at level 0, phases 0, partial levels 1, pitch 60, velocity gain 0;
  // the spec should be sanitised.
  AdditiveVoice(float sample_rate, const AdditiveSpec& spec) noexcept;

  // Envelope coefficients and the partial table change at once; stage, level,
  // phases and partial levels stay.
  void apply_settings(const AdditiveSpec& spec) noexcept;
  // Attack from the envelope's current level with running phases and fresh
  // partial levels; a fading voice is cut short first.
  void start(std::uint8_t key, float cents, float velocity) noexcept;
  void release() noexcept { envelope_.release(); }
  void start_fade() noexcept { fading_ = true; }
  // Adds up to `frames` frames into both buffers; stops once the voice is idle.
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
  void reset() noexcept;

  // Amplitudes, increments and decays from the pitch and the spec; amplitudes
  // of the partials below 0.45 x rate sum to 1 (when any is audible).
  void compute_partials() noexcept;

  bool active() const noexcept { return !envelope_.idle(); }
  bool releasing() const noexcept { return envelope_.stage() == AdsrStage::Release; }
  bool held() const noexcept { return active() && !releasing(); }

  std::size_t partial_count() const noexcept { return partial_count_; }
  float amplitude(std::size_t index) const noexcept { return amplitude_[index]; }
  float increment(std::size_t index) const noexcept { return increment_[index]; }
  float phase(std::size_t index) const noexcept { return phase_[index]; }
  float partial_level(std::size_t index) const noexcept { return partial_level_[index]; }
  float partial_decay(std::size_t index) const noexcept { return partial_decay_[index]; }
  const LegacyAdsr& envelope() const noexcept { return envelope_; }
  const AdditiveSpec& spec() const noexcept { return spec_; }
  float pitch() const noexcept { return pitch_; }
  float velocity_gain() const noexcept { return velocity_gain_; }
  bool fading() const noexcept { return fading_; }
  float fade() const noexcept { return fade_; }
  float sample_rate() const noexcept { return sample_rate_; }

 private:
  void end_fade() noexcept;

  LegacyAdsr envelope_;
  AdditiveSpec spec_;
  // One entry per partial k = 1..32 at index k - 1.
  std::array<float, kMaxAdditivePartials> phase_{};          // cycles, 0 <= phase < 1
  std::array<float, kMaxAdditivePartials> increment_{};      // cycles per sample
  std::array<float, kMaxAdditivePartials> amplitude_{};      // normalised weight
  std::array<float, kMaxAdditivePartials> partial_level_{};  // 1 at note start
  std::array<float, kMaxAdditivePartials> partial_decay_{};  // per-sample factor
  std::size_t partial_count_ = 1;
  float sample_rate_;
  float pitch_ = 60.0f;
  float velocity_gain_ = 0.0f;
  float fade_ = 1.0f;
  float fade_coefficient_;
  bool fading_ = false;
};

}  // namespace tambrelo
