#pragma once
// The settings record of a grain cloud and the rule that makes any record
// safe to use. The sixteen floats lie together so that the rule runs four
// fields at a time; the last five fields are copied as they come.

#include <cstddef>
#include <cstdint>

namespace tambrelo {

struct GrainSettings {
  float region_start;         // 0..1, fraction of the source
  float region_end;           // 0..1
  float scan_position;        // 0..1
  float scan_rate;            // -4..4
  float density;              // 0..1000
  float launch_spread;        // 0..1
  float duration_ms;          // 1..2000
  float duration_spread;      // 0..1
  float position_spread;      // 0..1
  float pitch_spread_cents;   // 0..2400
  float reverse_probability;  // 0..1
  float balance;              // -1..1
  float pan_spread;           // 0..1
  float gain_spread_db;       // 0..24
  float window_width;         // 0.05..1
  float window_peak;          // 0.05..0.95
  std::uint32_t birth_seed;
  std::uint8_t window_shape;   // 0 Hann, 1 triangle, 2 Gaussian, 3 Tukey
  std::uint8_t boundary_mode;  // 0 clamp, 1 wrap, 2 reflect
  bool restart_on_note;
  bool freeze;
};

inline constexpr std::size_t kGrainFloatFields = 16;
static_assert(offsetof(GrainSettings, window_peak) == (kGrainFloatFields - 1) * sizeof(float));
static_assert(offsetof(GrainSettings, birth_seed) == kGrainFloatFields * sizeof(float));

// A value that is not finite takes its field's default; then it is raised to
// the field's lower bound and lowered to its upper bound. Idempotent; cannot
// fail; allocates nothing.
GrainSettings sanitize_grain_settings(const GrainSettings& settings) noexcept;

}  // namespace tambrelo
