#pragma once
// Settings of the plucked string, the subtractive voice, the guitar, the
// single string and the sampler for the tests that listen to them (offline
// through the engine, and through the real output): playable sounds at
// moderate levels whose full-velocity notes stay below the output's soft clip,
// the pluck and subtractive timbres blind to velocity, the sampler on a sine
// of known pitch.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

#include "tambrelo/synth/instruments/instrument_spec.hpp"

namespace tambrelo::test {

inline InstrumentSpec phrase_pluck() {
  PluckSpec spec;
  spec.gain = 0.3f;
  return {InstrumentSpec::Pluck{8, spec}};
}

inline InstrumentSpec phrase_subtractive() {
  SubtractiveSpec spec;
  spec.velocity_to_cutoff = 0.0f;
  spec.oscillators[0].waveform = Waveform::Saw;
  spec.oscillators[1].waveform = Waveform::Pulse;
  spec.oscillators[1].detune_cents = 5.0f;
  spec.oscillators[1].level = 0.5f;
  spec.amp_envelope.release_ms = 150.0f;
  spec.gain = 0.3f;
  return {InstrumentSpec::Subtractive{8, spec}};
}

inline InstrumentSpec guitar_spec(float gain) {
  GuitarSpec spec;
  spec.gain = gain;
  return {InstrumentSpec::Guitar{8, spec}};
}

// A low E string (open note 40).
inline InstrumentSpec low_e_string_spec(float gain) {
  StringSpec spec;
  spec.open_note = 40;
  spec.guitar.gain = gain;
  return {InstrumentSpec::SingleString{spec}};
}

// A 440 Hz sine at 44 kHz, 100 frames a period, the whole second looped, on
// key 69; both channels alike.
inline InstrumentSpec looped_sine_sampler_spec(float gain, float release_ms) {
  auto sample = std::make_shared<SamplerSample>();
  sample->sample_rate = 44000;
  for (std::size_t i = 0; i < 44000; ++i) {
    sample->left.push_back(static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 100.0)));
  }
  sample->right = sample->left;
  SamplerSpec spec;
  spec.root_key = 69;
  spec.looping = true;
  spec.loop_end = 44000;
  spec.envelope.release_ms = release_ms;
  spec.gain = gain;
  return {InstrumentSpec::Sampler{std::move(sample), 8, spec}};
}

}  // namespace tambrelo::test
