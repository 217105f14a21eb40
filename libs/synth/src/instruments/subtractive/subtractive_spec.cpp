/*
 * Builds a copy of a subtractive patch whose numbers lie in the ranges the voices and lane kernels
 * work with. Each plain float passes through a shared helper with its own default and limits,
 * while the envelopes supply their own cleaned copies. Both oscillators go through one local
 * function.
 */
#include "tambrelo/synth/instruments/subtractive/subtractive_spec.hpp"

#include <algorithm>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

namespace {

SubtractiveOscillator sanitize_oscillator(const SubtractiveOscillator& osc) noexcept {
  SubtractiveOscillator out;
  out.detune_cents = tambrelo::sanitize(osc.detune_cents, 0.0f, -100.0f, 100.0f);
  out.level = tambrelo::sanitize(osc.level, 1.0f, 0.0f, 1.0f);
  out.pulse_width = tambrelo::sanitize(osc.pulse_width, 0.5f, 0.05f, 0.95f);
  // An integer has no NaN or infinity to replace, so a clamp is enough; 3 octaves shift a voice's
  // pitch by 36 semitones.
  out.octave = std::clamp<std::int8_t>(osc.octave, -3, 3);
  // A byte outside the four waveforms plays as the record's default.
  out.waveform = static_cast<std::uint8_t>(osc.waveform) <= 3 ? osc.waveform : Waveform::Sine;
  return out;
}

}  // namespace

SubtractiveSpec SubtractiveSpec::sanitize(const SubtractiveSpec& spec, float sample_rate) noexcept {
  SubtractiveSpec out;
  out.filter_envelope = spec.filter_envelope.sanitized();
  out.amp_envelope = spec.amp_envelope.sanitized();
  out.lfo_rate_hz = tambrelo::sanitize(spec.lfo_rate_hz, 5.0f, 0.0f, 12.0f);
  out.vibrato_cents = tambrelo::sanitize(spec.vibrato_cents, 0.0f, 0.0f, 100.0f);
  out.noise_level = tambrelo::sanitize(spec.noise_level, 0.0f, 0.0f, 1.0f);
  // The ceiling follows the sample rate, 21600 Hz at 48000, so the caller must pass the rate the
  // voices run at. It bounds the base cutoff only; envelope, key and velocity octaves are added
  // during rendering.
  out.cutoff_hz = tambrelo::sanitize(spec.cutoff_hz, 1200.0f, 20.0f, 0.45f * sample_rate);
  out.resonance = tambrelo::sanitize(spec.resonance, 0.2f, 0.0f, 1.0f);
  out.filter_env_octaves = tambrelo::sanitize(spec.filter_env_octaves, 2.5f, -6.0f, 6.0f);
  out.key_tracking = tambrelo::sanitize(spec.key_tracking, 0.5f, 0.0f, 1.0f);
  out.velocity_to_cutoff = tambrelo::sanitize(spec.velocity_to_cutoff, 0.4f, 0.0f, 1.0f);
  out.gain = tambrelo::sanitize(spec.gain, 1.0f, 0.0f, 4.0f);
  for (std::size_t n = 0; n < 2; ++n) out.oscillators[n] = sanitize_oscillator(spec.oscillators[n]);
  return out;
}

}  // namespace tambrelo
