/*
 * Builds a spec from an arbitrary one, field by field, so that each value is in range before
 * voices compute with it.
 */
#include "tambrelo/synth/instruments/additive/additive_spec.hpp"

#include <algorithm>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

AdditiveSpec AdditiveSpec::sanitize(const AdditiveSpec& spec) noexcept {
  const AdsrSettings adsr = spec.adsr().sanitized();
  AdditiveSpec out;
  out.attack_ms = adsr.attack_ms;
  out.decay_ms = adsr.decay_ms;
  out.sustain = adsr.sustain;
  out.release_ms = adsr.release_ms;
  out.tilt_db_per_octave = tambrelo::sanitize(spec.tilt_db_per_octave, -9.0f, -24.0f, 0.0f);
  // At -1 the even partials' weight, 1 + balance, reaches 0; at 1 it is 2.
  out.even_balance = tambrelo::sanitize(spec.even_balance, 0.0f, -1.0f, 1.0f);
  out.inharmonicity = tambrelo::sanitize(spec.inharmonicity, 0.0006f, 0.0f, 0.02f);
  out.partial_damping = tambrelo::sanitize(spec.partial_damping, 0.5f, 0.0f, 1.0f);
  out.gain = tambrelo::sanitize(spec.gain, 1.0f, 0.0f, 4.0f);
  // A count of 0 becomes 1, keeping the fundamental.
  out.partials = std::clamp<std::uint8_t>(spec.partials, 1, kMaxAdditivePartials);
  return out;
}

}  // namespace tambrelo
