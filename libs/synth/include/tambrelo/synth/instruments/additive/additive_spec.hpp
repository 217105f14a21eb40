#pragma once
// The additive model's settings record: nine floats and a byte, the payload of
// an additive instrument spec and of instrument event kind 2. The first four
// fields are the envelope's settings. Plain data copied by memcpy; the model
// uses it only through AdditiveSpec::sanitize. The values here are the
// defaults a non-finite field takes.

#include <cstddef>
#include <cstdint>

#include "tambrelo/synth/voice/adsr.hpp"

namespace tambrelo {

inline constexpr std::uint8_t kMaxAdditivePartials = 32;

struct AdditiveSpec {
  float attack_ms = 5.0f;            // 0.5..20000
  float decay_ms = 150.0f;           // 1..20000
  float sustain = 0.7f;              // 0..1
  float release_ms = 250.0f;         // 2..30000
  float tilt_db_per_octave = -9.0f;  // -24..0, amplitude slope of the partials
  float even_balance = 0.0f;         // -1..1, even partials against odd ones
  float inharmonicity = 0.0006f;     // 0..0.02, stretch coefficient B
  float partial_damping = 0.5f;      // 0..1, extra decay of the upper partials
  float gain = 1.0f;                 // 0..4, master gain
  std::uint8_t partials = 0;         // 0 becomes 1, at most 32

  // Non-finite floats -> defaults, then every field clamped.
  static AdditiveSpec sanitize(const AdditiveSpec& spec) noexcept;
  AdsrSettings adsr() const noexcept { return {attack_ms, decay_ms, sustain, release_ms}; }
  friend bool operator==(const AdditiveSpec&, const AdditiveSpec&) = default;
};

inline constexpr std::size_t kAdditiveSpecBytes = offsetof(AdditiveSpec, partials) + sizeof(std::uint8_t);
static_assert(kAdditiveSpecBytes == 37);
static_assert(sizeof(AdditiveSpec) <= 140, "the additive spec must fit an instrument event payload");

}  // namespace tambrelo
