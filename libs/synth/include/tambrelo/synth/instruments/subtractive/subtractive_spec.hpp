#pragma once
// The subtractive model's settings record. Plain data; the model sanitises it
// (the cutoff range depends on the sample rate). The values here are the
// defaults a non-finite field takes.

#include <array>
#include <cstdint>

#include "tambrelo/synth/voice/adsr.hpp"
#include "tambrelo/synth/voice/oscillator_core.hpp"

namespace tambrelo {

struct SubtractiveOscillator {
  float detune_cents = 0.0f;  // -100..100
  float level = 1.0f;         // 0..1
  float pulse_width = 0.5f;   // 0.05..0.95
  std::int8_t octave = 0;     // -3..3
  Waveform waveform = Waveform::Sine;
  friend bool operator==(const SubtractiveOscillator&, const SubtractiveOscillator&) = default;
};

struct SubtractiveSpec {
  AdsrSettings filter_envelope{};
  AdsrSettings amp_envelope{};
  float lfo_rate_hz = 5.0f;         // 0..12
  float vibrato_cents = 0.0f;       // 0..100
  float noise_level = 0.0f;         // 0..1
  float cutoff_hz = 1200.0f;        // 20..0.45 x rate
  float resonance = 0.2f;           // 0..1
  float filter_env_octaves = 2.5f;  // -6..6
  float key_tracking = 0.5f;        // 0..1
  float velocity_to_cutoff = 0.4f;  // 0..1
  float gain = 1.0f;                // 0..4
  std::array<SubtractiveOscillator, 2> oscillators{};
  friend bool operator==(const SubtractiveSpec&, const SubtractiveSpec&) = default;

  // Non-finite floats take their defaults, then every field is clamped; the
  // cutoff's upper end is 0.45 x `sample_rate`.
  static SubtractiveSpec sanitize(const SubtractiveSpec& spec, float sample_rate) noexcept;
};

}  // namespace tambrelo
