/*
 * Holds the fields of a pluck spec to fixed ranges, each with a default of its own, so that voices
 * get a decay from 0.05 to 20 seconds and a gain from 0 to 4.
 */
#include "tambrelo/synth/instruments/pluck/pluck_spec.hpp"

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

PluckSpec PluckSpec::sanitize(const PluckSpec& spec) noexcept {
  PluckSpec out;
  out.decay_seconds = tambrelo::sanitize(spec.decay_seconds, 2.5f, 0.05f, 20.0f);
  out.damping = tambrelo::sanitize(spec.damping, 0.35f, 0.0f, 1.0f);
  out.brightness = tambrelo::sanitize(spec.brightness, 0.8f, 0.0f, 1.0f);
  out.pick_position = tambrelo::sanitize(spec.pick_position, 0.2f, 0.0f, 1.0f);
  out.gain = tambrelo::sanitize(spec.gain, 1.0f, 0.0f, 4.0f);
  return out;
}

}  // namespace tambrelo
