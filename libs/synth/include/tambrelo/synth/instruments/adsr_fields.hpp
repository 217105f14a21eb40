#pragma once
// The four envelope fields that model settings records embed, in the order
// and units of the voice laws' ADSR settings (times in ms). Plain data; the
// models sanitise them with the envelope's own rules.

namespace tambrelo {

struct AdsrFields {
  float attack_ms = 5.0f;     // 0.5..20000
  float decay_ms = 150.0f;    // 1..20000
  float sustain = 0.7f;       // 0..1
  float release_ms = 250.0f;  // 2..30000
  friend bool operator==(const AdsrFields&, const AdsrFields&) = default;
};

}  // namespace tambrelo
