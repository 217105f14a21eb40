#pragma once
// The value mapping of the interface's knobs and sliders: where a value sits
// in its range, a value moved by a share of the range, and the share the
// keys ask for. Bounds come back exactly as given, in single precision.

#include <optional>

#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::ui {

struct KnobRange {
  double min = 0.0;
  double max = 0.0;
  double span = 0.0;  // max - min
  float min_f32 = 0.0f;
  float max_f32 = 0.0f;

  static KnobRange of(float min, float max);
  // Ordered, and bounds and span finite.
  bool valid() const;
  // +inf to max, -inf to min, not a number as 0, then clamped; a valid range only.
  double sanitize(float value) const;
  // Clamped to the single-precision bounds.
  float clamp(double value) const;
};

// The position of a value in 0..1; 0 on an empty range.
float knob_value_to_unit(const KnobRange& range, float value);
// The value moved by delta x span; nothing when the delta is 0 or not
// finite, or the range is empty.
std::optional<float> knob_unit_to_value(const KnobRange& range, float value, double unit_delta);
// The unit step of this pass's first step key (arrows, pages, Home, End),
// which is taken so that no other control sees it; nothing while Alt, Ctrl
// or the GUI key is held.
std::optional<double> knob_key_step(toolkit::Context& ctx);

}  // namespace tambrelo::ui
