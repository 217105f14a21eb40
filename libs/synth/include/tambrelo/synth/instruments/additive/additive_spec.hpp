#pragma once
// The additive model's settings record: nine floats and a byte. The first four
// fields are the envelope's settings. Plain data; the model sanitises it. The
// values here are the defaults a non-finite field takes.

#include <cstdint>

namespace tambrelo {

struct AdditiveSpec {
  float attack_ms = 5.0f;             // 0.5..20000
  float decay_ms = 150.0f;            // 1..20000
  float sustain = 0.7f;               // 0..1
  float release_ms = 250.0f;          // 2..30000
  float tilt_db_per_octave = -9.0f;   // -24..0
  float even_balance = 0.0f;          // -1..1
  float inharmonicity = 0.0006f;      // 0..0.02
  float partial_damping = 0.5f;       // 0..1
  float gain = 1.0f;                  // 0..4
  std::uint8_t partials = 0;          // 0 becomes 1, at most 32
  friend bool operator==(const AdditiveSpec&, const AdditiveSpec&) = default;
};

}  // namespace tambrelo
