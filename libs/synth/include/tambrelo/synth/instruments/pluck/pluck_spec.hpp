#pragma once
// The pluck model's settings record: five floats. Plain data; the model
// sanitises it. The values here are the defaults a non-finite field takes.

namespace tambrelo {

struct PluckSpec {
  float decay_seconds = 2.5f;  // 0.05..20, 60 dB decay of a held note
  float damping = 0.35f;       // 0..1
  float brightness = 0.8f;     // 0..1
  float pick_position = 0.2f;  // 0..1
  float gain = 1.0f;           // 0..4
  friend bool operator==(const PluckSpec&, const PluckSpec&) = default;

  // Non-finite fields take their defaults, then every field is clamped.
  static PluckSpec sanitize(const PluckSpec& spec) noexcept;
};

}  // namespace tambrelo
