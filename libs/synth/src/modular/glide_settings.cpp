/*
 * Checks glide times and the reference frequency against fixed inclusive ranges; NaN and
 * infinities fail.
 */
#include "tambrelo/synth/modular/glide_settings.hpp"

#include <cmath>

namespace tambrelo {

namespace {
bool within(float value, float lower, float upper) noexcept {
  return std::isfinite(value) && value >= lower && value <= upper;
}
}  // namespace

bool linear_glide_pair_valid(float rise, float fall) noexcept {
  return within(rise, 0.0f, 1e9f) && within(fall, 0.0f, 1e9f);
}

bool exponential_glide_pair_valid(float rise, float fall) noexcept {
  return within(rise, 0.01f, 60000.0f) && within(fall, 0.01f, 60000.0f);
}

bool glide_settings_valid(const GlideConfiguration& c) noexcept {
  // The main pair is checked only under law 1 or 2. The optional linear and exponential pairs are
  // checked whenever present, whatever the law, so a bad pair rejects the configuration even if
  // another law is selected.
  if (c.law == 1 && !linear_glide_pair_valid(c.rise, c.fall)) return false;
  if (c.law == 2 && !exponential_glide_pair_valid(c.rise, c.fall)) return false;
  if (c.has_linear && !linear_glide_pair_valid(c.linear.rise, c.linear.fall)) return false;
  if (c.has_exponential && !exponential_glide_pair_valid(c.exponential.rise, c.exponential.fall)) return false;
  if (c.override_reference &&
      !(std::isfinite(c.reference_hz) && c.reference_hz >= 0.000001 && c.reference_hz <= 1000000.0)) {
    return false;
  }
  return true;
}

}  // namespace tambrelo
