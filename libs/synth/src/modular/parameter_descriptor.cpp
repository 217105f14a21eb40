/*
 * Bounds a parameter value for a given sample rate: clamp takes its top limit from upper_bound and
 * keeps the value's own width, binary32 or binary64.
 */
#include "tambrelo/synth/modular/parameter_descriptor.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

// Only Hertz parameters depend on the rate: 48000 gives a cap of 21600, also used for a non-finite
// rate. A NaN maximum yields the cap.
float ParameterDescriptor::upper_bound(float sample_rate) const noexcept {
  if (unit != ParameterUnit::Hertz) return maximum;
  const float cap = std::isfinite(sample_rate) ? 0.45f * std::min(std::max(sample_rate, 8000.0f), 384000.0f) : 21600.0f;
  return (std::isnan(maximum) || maximum > cap) ? cap : maximum;
}

ParameterValue ParameterDescriptor::clamp(ParameterValue value, float sample_rate) const noexcept {
  const float upper = upper_bound(sample_rate);
  const float lower = minimum;
  TAMBRELO_INVARIANT(lower <= upper, "parameter clamp bounds are ordered");
  const bool integer = scale == ParameterScale::Integer;
  if (value.is_binary64()) {
    // Non-finite input becomes the default, which is then clamped too.
    double v = std::isfinite(value.wide()) ? value.wide() : static_cast<double>(default_value);
    v = std::min(static_cast<double>(upper), std::max(static_cast<double>(lower), v));
    return ParameterValue::binary64(integer ? std::round(v) : v);
  }
  float v = std::isfinite(value.wide()) ? value.narrow() : default_value;
  v = std::min(upper, std::max(lower, v));
  return ParameterValue::binary32(integer ? std::round(v) : v);
}

}  // namespace tambrelo
