#pragma once
// An output interval whose controls stay constant: the phase advances
// affinely and the waveform is one fixed wavetable mixture.

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::reconstruction {

struct AffineCarrier {
  dsp::Enclosure phase{0.0, 0.0};  // the starting phase, turns
  double advance = 0.0;            // turns over the whole output interval
  double amplitude = 0.0;
  double position = 0.0;
  double frequency = 0.0;  // Hz
};

}  // namespace tambrelo::reconstruction
