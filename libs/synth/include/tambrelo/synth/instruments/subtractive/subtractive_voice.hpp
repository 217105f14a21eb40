#pragma once
// One subtractive voice: two band-limited oscillators and white noise through
// a state-variable low-pass whose cutoff follows a filter envelope, the key
// and the velocity, under an amplitude envelope; a sine LFO adds vibrato to
// both oscillators. Mono. Audio thread after construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/filters/svf.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_lanes.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_spec.hpp"
#include "tambrelo/synth/voice/adsr.hpp"
#include "tambrelo/synth/voice/oscillator_core.hpp"

namespace tambrelo {

class SubtractiveVoice {
 public:
  // The spec should be sanitised; `seed` starts the noise sequence.
  SubtractiveVoice(float sample_rate, const SubtractiveSpec& spec, std::uint32_t seed) noexcept;

  // Waveforms, pulse widths, envelope coefficients and the LFO rate at once;
  // stages, levels and phases stay.
  void apply_spec(const SubtractiveSpec& spec) noexcept;
  // Attack from the envelopes' current levels; a fading voice is cut short first.
  void start(std::uint8_t key, float cents, float velocity) noexcept;
  void release() noexcept {
    filter_env_.release();
    amp_env_.release();
  }
  void start_fade() noexcept { fading_ = true; }
  // Adds up to `frames` frames into both buffers; stops once the voice is idle.
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
  void reset() noexcept;

  // Lane rendering (subtractive_lanes.hpp): the voice goes into a lane of a
  // block, and takes back what the lane computed.
  void load_lane(SubtractiveLaneBlock& block, std::size_t lane) const noexcept;
  void store_lane(const SubtractiveLaneBlock& block, std::size_t lane) noexcept;

  bool active() const noexcept { return !amp_env_.idle(); }
  bool releasing() const noexcept { return amp_env_.stage() == AdsrStage::Release; }
  bool held() const noexcept { return active() && !releasing(); }

  std::uint32_t seed() const noexcept { return seed_; }
  std::uint32_t noise_state() const noexcept { return noise_state_; }
  const Svf& filter() const noexcept { return filter_; }
  const OscillatorCore& oscillator(std::size_t n) const noexcept { return osc_[n]; }
  const LegacyAdsr& filter_envelope() const noexcept { return filter_env_; }
  const LegacyAdsr& amp_envelope() const noexcept { return amp_env_; }
  const SubtractiveSpec& spec() const noexcept { return spec_; }
  float pitch() const noexcept { return pitch_; }
  float velocity_gain() const noexcept { return velocity_gain_; }
  bool fading() const noexcept { return fading_; }
  float fade() const noexcept { return fade_; }
  float lfo_phase() const noexcept { return lfo_phase_; }

 private:
  void end_fade() noexcept;
  float noise() noexcept;

  LegacyAdsr filter_env_;
  LegacyAdsr amp_env_;
  Svf filter_;
  std::uint32_t seed_;
  std::uint32_t noise_state_;
  float sample_rate_;
  float pitch_ = 60.0f;
  float velocity_ = 0.0f;
  float velocity_gain_ = 0.0f;
  float fade_ = 1.0f;
  float fade_coefficient_;
  bool fading_ = false;
  std::array<OscillatorCore, 2> osc_;
  SubtractiveSpec spec_;
  float lfo_phase_ = 0.0f;      // cycles
  float lfo_increment_ = 0.0f;  // cycles per sample
};

}  // namespace tambrelo
