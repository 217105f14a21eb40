#pragma once
// A point on (or near) the unit circle with an error radius: for every phase
// the rotor stands for, (cos 2πt, sin 2πt) lies within `radius` of
// (`cos`, `sin`). The rotor of harmonic k is the rotor of harmonic k - 1
// advanced by the rotor of harmonic 1. Every radius is capped at 4. Pure and
// allocation-free; any thread, the audio thread included.

#include <optional>

#include "tambrelo/dsp/enclosure/complex_enclosure.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

struct PhaseRotor {
  double cos;
  double sin;
  double radius;

  // The rotor at the midpoints of a cosine and a sine enclosure (cosine first).
  static PhaseRotor from_enclosures(Enclosure cos, Enclosure sin) noexcept;
  // The rotor whose disc covers e^(2πit) for every t in [lo, hi]; the rate
  // pair bounds how fast the angle moves per turn of phase. Nothing for a
  // non-finite midpoint.
  static std::optional<PhaseRotor> covering(double rate_lower, double rate_upper, double lo, double hi) noexcept;
  // The rotor of the product of the two unit-circle values.
  static PhaseRotor advance(const PhaseRotor& rotor, const PhaseRotor& step) noexcept;
  // Cosine (re) and sine (im) enclosures; a negative or NaN radius stops the program.
  static ComplexEnclosure enclosures(const PhaseRotor& rotor) noexcept;
};

static_assert(sizeof(PhaseRotor) == 24);

}  // namespace tambrelo::dsp
