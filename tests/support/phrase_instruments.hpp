#pragma once
// The subtractive and plucked-string instruments the phrase tests play,
// offline and through the real output: timbres that do not follow the
// velocity, at gains whose full-velocity notes stay below the output's soft
// clip.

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

}  // namespace tambrelo::test
