#pragma once
// The validity test of glide settings, shared by the performance settings and
// the slew node.

#include <cstdint>

namespace tambrelo {

struct GlidePair {
  float rise = 0.0f;
  float fall = 0.0f;
};

struct GlideConfiguration {
  bool override_reference = false;
  double reference_hz = 440.0;
  std::uint32_t law = 3;  // 0 default, 1 linear rate, 2 exponential time constant, 3 none
  float rise = 0.0f;
  float fall = 0.0f;
  bool has_linear = false;
  GlidePair linear;
  bool has_exponential = false;
  GlidePair exponential;
};

// Finite rates within 0..1e9 (st/s) and time constants within 0.01..60000 ms,
// compared in binary32.
bool linear_glide_pair_valid(float rise, float fall) noexcept;
bool exponential_glide_pair_valid(float rise, float fall) noexcept;

bool glide_settings_valid(const GlideConfiguration& configuration) noexcept;

}  // namespace tambrelo
