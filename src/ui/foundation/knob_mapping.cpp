/*
 * Converts between a control's value and its share of the range, working in double and returning
 * float. A step from knob_key_step is meant as the delta of knob_unit_to_value, which cleans the
 * current value before moving it.
 */
#include "ui/foundation/knob_mapping.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace tambrelo::ui {

KnobRange KnobRange::of(float min, float max) {
  const double lo = min;
  const double hi = max;
  return {lo, hi, hi - lo, min, max};
}

bool KnobRange::valid() const { return min <= max && std::isfinite(min) && std::isfinite(max) && std::isfinite(span); }

// A value that is not a number becomes 0 and is then clamped, so a range of 20 to 100 gives 20.
double KnobRange::sanitize(float value) const {
  // Every case is decided before the value is used as a number.
  if (std::isnan(value)) value = 0.0f;
  if (value == INFINITY) return max;
  if (value == -INFINITY) return min;
  const double v = value;
  return v < min ? min : (v > max ? max : v);
}

float KnobRange::clamp(double value) const {
  // Written as a negation so that a value that is not a number also ends at the minimum.
  if (!(value > min)) return min_f32;
  if (!(value < max)) return max_f32;
  const auto f = static_cast<float>(value);
  return f < min_f32 ? min_f32 : (f > max_f32 ? max_f32 : f);
}

float knob_value_to_unit(const KnobRange& range, float value) {
  const double v = range.sanitize(value);
  if (range.span == 0.0) return 0.0f;
  const double u = (v - range.min) / range.span;
  return static_cast<float>(u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u));
}

std::optional<float> knob_unit_to_value(const KnobRange& range, float value, double unit_delta) {
  if (unit_delta == 0.0 || !std::isfinite(unit_delta) || range.span == 0.0) return std::nullopt;
  // On a range of 0 to 200, a value of 50 with a delta of 0.01 becomes 52.
  const double n = range.sanitize(value) + unit_delta * range.span;
  if (n <= range.min) return range.min_f32;
  if (n >= range.max) return range.max_f32;
  return range.clamp(n);
}

std::optional<double> knob_key_step(toolkit::Context& ctx) {
  toolkit::InputState& input = ctx.input_mut();
  const toolkit::Modifiers held = input.modifiers;
  if (held.alt || held.ctrl || held.command || held.mac_cmd) return std::nullopt;
  const double step = held.shift ? 0.002 : 0.01;
  using toolkit::Key;
  // Table order, not press order, decides between several keys in one pass. Home and End move ten
  // whole spans, which overshoots from anywhere in the range and so lands exactly on a bound.
  const std::array<std::pair<Key, double>, 8> table = {{
      {Key::ArrowUp, step},
      {Key::ArrowRight, step},
      {Key::ArrowDown, -step},
      {Key::ArrowLeft, -step},
      {Key::PageUp, 0.05},
      {Key::PageDown, -0.05},
      {Key::Home, -10.0},
      {Key::End, 10.0},
  }};
  toolkit::Modifiers pattern;
  // Shift has to be in the pattern too, since it is allowed to be held for the finer step.
  pattern.shift = held.shift;
  for (const auto& [key, unit] : table) {
    if (input.count_and_consume_key(pattern, key) > 0) return unit;
  }
  return std::nullopt;
}

}  // namespace tambrelo::ui
