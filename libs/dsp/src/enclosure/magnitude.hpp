#pragma once
// Small helpers shared by the trigonometry, the series and the tail bounds.

#include <cmath>
#include <limits>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp::enclosure_detail {

// The largest absolute value of the two bounds.
inline double magnitude(Enclosure e) noexcept {
  const double l = std::fabs(e.lower);
  const double u = std::fabs(e.upper);
  return l > u ? l : u;
}

// The magnitude of a difference, +infinity when it is the entire line.
inline double distance_magnitude(Enclosure difference) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (difference.lower == -inf && difference.upper == inf) {
    return inf;
  }
  return magnitude(difference);
}

// e / d for a positive divisor: both bounds divided, ordered, stepped outward;
// any NaN gives the entire line.
inline Enclosure divided_by(Enclosure e, double d) noexcept {
  const double q1 = e.lower / d;
  const double q2 = e.upper / d;
  if (q1 != q1 || q2 != q2) {
    return Enclosure::entire();
  }
  return q1 < q2 ? round_outward(q1, q2) : round_outward(q2, q1);
}

// Caps an error radius at 4, the diameter of the square every rotor point
// lies in; NaN becomes 4 as well.
inline double capped_radius(double r) noexcept { return r <= 4.0 ? r : 4.0; }

}  // namespace tambrelo::dsp::enclosure_detail
