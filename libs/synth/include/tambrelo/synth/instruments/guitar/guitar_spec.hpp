#pragma once
// The guitar model's settings record: ten floats and a seed. Plain data; the
// model sanitises it. The values here are the defaults a non-finite field
// takes.

#include <cstdint>

namespace tambrelo {

struct GuitarSpec {
  float decay_seconds = 4.2f;   // 0.05..20
  float damping = 0.3f;         // 0..1
  float brightness = 0.72f;     // 0..1
  float pick_position = 0.18f;  // 0.02..0.48
  float pick_attack_ms = 0.6f;  // 0.1..8
  float release_ms = 110.0f;    // 20..500
  float body_mix = 0.65f;       // 0..1
  float body_scale = 1.0f;      // 0.7..1.4
  float pan = 0.0f;             // -1..1
  float gain = 0.75f;           // 0..4
  std::uint32_t seed = 0;       // 0 becomes 0x6724B381
  friend bool operator==(const GuitarSpec&, const GuitarSpec&) = default;

  // Non-finite floats take their defaults, then every field is clamped; a
  // seed of 0 becomes 0x6724B381.
  static GuitarSpec sanitize(const GuitarSpec& spec) noexcept;
};

inline constexpr std::uint32_t kGuitarDefaultSeed = 0x6724B381;

// The noise seed of the string at `index` (a pool slot or a string number)
// under the spec's sanitised seed; 0 becomes the waveguide's default seed.
std::uint32_t guitar_string_seed(std::uint32_t index, std::uint32_t spec_seed) noexcept;

// The decay a released string takes: release_ms in seconds, 0.05..20 (2.5
// when not finite).
float guitar_release_seconds(const GuitarSpec& spec) noexcept;

}  // namespace tambrelo
