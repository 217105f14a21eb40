#pragma once
// The FM settings record: the payload of an FM instrument spec and of
// instrument event kind 3. Plain data; the FM model sanitises it before use.
// The values here are the defaults a non-finite field takes.

#include <array>
#include <cstdint>

namespace tambrelo {

struct FmOperator {
  float attack_ms = 5.0f;             // 0.5..20000
  float decay_ms = 150.0f;            // 1..20000
  float sustain = 0.7f;               // 0..1
  float release_ms = 250.0f;          // 2..30000
  float ratio = 1.0f;                 // 0.25..16, to the note frequency
  float detune_cents = 0.0f;          // -100..100
  float level = 1.0f;                 // 0..1
  float velocity_sensitivity = 0.0f;  // 0..1
  friend bool operator==(const FmOperator&, const FmOperator&) = default;
};

// One of the six fixed operator wirings, 0..5.
using FmAlgorithm = std::uint8_t;

struct FmPatch {
  std::array<FmOperator, 4> operators{};
  float feedback = 0.0f;  // 0..1, operator 3 only
  float gain = 1.0f;      // 0..4
  FmAlgorithm algorithm = 0;
  friend bool operator==(const FmPatch&, const FmPatch&) = default;
};

}  // namespace tambrelo
