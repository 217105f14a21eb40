/*
 * Forces a guitar spec into its allowed ranges and derives from it the seed of each string and the
 * decay time after a release.
 */
#include "tambrelo/synth/instruments/guitar/guitar_spec.hpp"

#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"

namespace tambrelo {

GuitarSpec GuitarSpec::sanitize(const GuitarSpec& spec) noexcept {
  GuitarSpec out;
  out.decay_seconds = tambrelo::sanitize(spec.decay_seconds, 4.2f, 0.05f, 20.0f);
  out.damping = tambrelo::sanitize(spec.damping, 0.3f, 0.0f, 1.0f);
  out.brightness = tambrelo::sanitize(spec.brightness, 0.72f, 0.0f, 1.0f);
  out.pick_position = tambrelo::sanitize(spec.pick_position, 0.18f, 0.02f, 0.48f);
  out.pick_attack_ms = tambrelo::sanitize(spec.pick_attack_ms, 0.6f, 0.1f, 8.0f);
  out.release_ms = tambrelo::sanitize(spec.release_ms, 110.0f, 20.0f, 500.0f);
  out.body_mix = tambrelo::sanitize(spec.body_mix, 0.65f, 0.0f, 1.0f);
  out.body_scale = tambrelo::sanitize(spec.body_scale, 1.0f, 0.7f, 1.4f);
  out.pan = tambrelo::sanitize(spec.pan, 0.0f, -1.0f, 1.0f);
  out.gain = tambrelo::sanitize(spec.gain, 0.75f, 0.0f, 4.0f);
  out.seed = spec.seed == 0 ? kGuitarDefaultSeed : spec.seed;
  return out;
}

std::uint32_t guitar_string_seed(std::uint32_t index, std::uint32_t spec_seed) noexcept {
  // The multiplier is odd, so different indices give different products modulo 2^32. The XOR gives
  // 0 just when the spec seed equals the product, and the default seed then takes its place.
  const std::uint32_t seed = (0x9E3779B9u * (index + 1u)) ^ spec_seed;
  return seed == 0 ? kWaveguideDefaultSeed : seed;
}

float guitar_release_seconds(const GuitarSpec& spec) noexcept {
  // The release has a floor of 0.05 s: 110 ms becomes 0.11 s, but 20 ms is raised to 0.05 s.
  return tambrelo::sanitize(spec.release_ms / 1000.0f, 2.5f, 0.05f, 20.0f);
}

}  // namespace tambrelo
