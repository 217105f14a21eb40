/*
 * Turns granular node controls and inputs into grain settings, and evaluates the window curve of a
 * grain. grain_storage_layout works from the controls alone, with the inputs at zero, and returns
 * a key only when one fixed window can serve the grains and the memo might not hold its values.
 * from_key expands such a key into a shape, and value computes the curve at a frame position, with
 * 0 at both ends.
 */
#include "tambrelo/synth/sample/grain_window.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <numbers>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"

namespace tambrelo {

GrainWindowShape GrainWindowShape::from_key(const PreparedGrainWindowKey& key) noexcept {
  GrainWindowShape shape;
  shape.length = key.length;
  shape.width = static_cast<double>(std::bit_cast<float>(key.width_bits));
  shape.peak = static_cast<double>(std::bit_cast<float>(key.peak_bits));
  // This is the plain Gaussian at its edges, where x is 1 / width in size. For width 0.5 it is
  // exp(-2), about 0.135.
  shape.floor = std::exp(-0.5 / (shape.width * shape.width));
  shape.width_bits = key.width_bits;
  shape.peak_bits = key.peak_bits;
  shape.kind = key.kind;
  return shape;
}

double GrainWindowShape::value(std::uint64_t c) const noexcept {
  if (c == 0 || c >= length - 1) return 0.0;
  // The check above leaves only lengths of 3 or more, so the divisor is at least 2. With length
  // 101 and peak 0.25, c 25 gives t 0.25 and m 0.5, while c 50 gives m of about 0.667.
  const double t = static_cast<double>(c) / static_cast<double>(length - 1);
  // The peak position maps to the middle of the plain law.
  const double m = peak >= t ? 0.5 * t / peak : 0.5 + 0.5 * (t - peak) / (1.0 - peak);
  switch (kind) {
    case GrainWindowKind::Hann: {
      const double s = std::sin(std::numbers::pi * m);
      return s * s;
    }
    case GrainWindowKind::Triangle: return 1.0 - std::abs(2.0 * m - 1.0);
    case GrainWindowKind::Gaussian: {
      const double x = (2.0 * m - 1.0) / width;
      // Subtracting the edge value and rescaling makes the curve run from 0 at the edges to 1 at
      // the peak.
      return (std::exp(-0.5 * x * x) - floor) / (1.0 - floor);
    }
    case GrainWindowKind::Tukey: {
      const double e = std::fmin(m, 1.0 - m);  // 1 - m when m is NaN
      // Width 0.5 keeps the top flat for m from 0.25 to 0.75. A width of 0 also returns here,
      // before the division by width.
      if (e >= 0.5 * width) return 1.0;
      return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * e / width);
    }
  }
  return 0.0;
}

GrainSettings granular_settings(std::span<const float> controls, std::span<const float> inputs) noexcept {
  TAMBRELO_INVARIANT(controls.size() >= kGranularControls && inputs.size() >= kGranularInputs,
                     "granular node controls");
  const auto c = [&](std::size_t i) { return controls[i]; };
  const auto in = [&](std::size_t i) { return inputs[i]; };
  GrainSettings s{};
  s.region_start = c(6);
  s.region_end = c(7);
  s.scan_position = c(5) + in(4) * c(26);
  s.scan_rate = c(21);
  s.density = c(8) + in(5);
  s.launch_spread = c(16);
  s.duration_ms = c(9) + in(6);
  s.duration_spread = c(15);
  s.position_spread = c(10);
  s.pitch_spread_cents = c(11);
  s.reverse_probability = c(17);
  s.balance = c(12) + in(9);
  s.pan_spread = c(13);
  s.gain_spread_db = c(14);
  s.window_width = c(19);
  s.window_peak = c(20);
  s.birth_seed = saturating_cast<std::uint32_t>(c(25));
  const std::uint8_t shape = saturating_cast<std::uint8_t>(c(18));
  // The cap keeps the later cast to GrainWindowKind within the numbers 0 to 3.
  s.window_shape = shape > 3 ? std::uint8_t{3} : shape;
  s.boundary_mode = saturating_cast<std::uint8_t>(c(24));
  s.restart_on_note = c(22) >= 0.5f;
  s.freeze = c(23) >= 0.5f || in(10) >= 0.5f;
  return s;
}

GrainSettings grain_settings_at_rest(std::span<const float> controls) noexcept {
  constexpr std::array<float, kGranularInputs> at_rest{};
  return granular_settings(controls, at_rest);
}

std::optional<PreparedGrainWindowKey> grain_storage_layout(float output_rate, std::uint64_t grains,
                                                           std::span<const float> controls) noexcept {
  // 1. The settings with every input at rest
  const GrainSettings s = sanitize_grain_settings(grain_settings_at_rest(controls));
  // 2. The rate
  const double rate = std::isfinite(output_rate) ? std::fmin(std::fmax(output_rate, 8000.0f), 1'536'000.0f) : 48000.0;
  const auto kind = static_cast<GrainWindowKind>(s.window_shape);
  // 3. Regular launches of a fixed length: the memo may already hold the
  // values of g launch intervals.
  if (s.launch_spread == 0.0f && s.duration_spread == 0.0f && s.density > 0.0f) {
    TAMBRELO_INVARIANT(grains >= 1 && grains <= 64, "compiled grain capacity is valid");
    // At rate 48000, 8 grains and density 20 the span is 19200 frames. A capacity of at least that
    // many needs no prepared table.
    const double span = rate * static_cast<double>(grains) / static_cast<double>(s.density);
    const auto capacity = static_cast<double>(grain_scheduling_sizes(grains).capacity);
    if (capacity >= span) return std::nullopt;
  }
  // 4. Windows that vary from grain to grain, and triangles, stay unprepared
  if (s.duration_spread != 0.0f || kind == GrainWindowKind::Triangle) return std::nullopt;
  // 5. The key
  const double length = std::ceil(rate * static_cast<double>(s.duration_ms) / 1000.0);
  const std::uint64_t n = saturating_cast<std::uint64_t>(length);
  // A 40 ms grain at 48000 has 1920 frames. The minimum of 2 keeps length - 1 above zero in
  // GrainWindowShape::value.
  return PreparedGrainWindowKey{n < 2 ? 2 : n, std::bit_cast<std::uint32_t>(s.window_width),
                                std::bit_cast<std::uint32_t>(s.window_peak), kind};
}

}  // namespace tambrelo
