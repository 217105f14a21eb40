/*
 * Turns a step count and a curvature into ramp coefficients; zero curvature is split off as a
 * straight line, since the general formula would give 0/0.
 */
#include "tambrelo/synth/envelope/curved_ramp.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo {

CurveCoefficients curve_coefficients(std::uint64_t steps, float curvature) noexcept {
  const double m = static_cast<double>(std::max<std::uint64_t>(steps, 1));
  if (curvature == 0.0f) return {0.0, 1.0 / m};
  const double c = static_cast<double>(curvature);
  const double factor = std::expm1(c / m);
  return {factor, factor / std::expm1(c)};
}

}  // namespace tambrelo
