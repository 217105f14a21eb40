#pragma once
// The scaled enclosure s · e from its two products (any NaN gives the entire
// line); the zero shortcuts are the caller's.

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp::enclosure_detail {

inline Enclosure scaled_two_products(double s, Enclosure e) noexcept {
  const double p1 = e.lower * s;
  const double p2 = e.upper * s;
  if (p1 != p1 || p2 != p2) {
    return Enclosure::entire();
  }
  return p1 < p2 ? round_outward(p1, p2) : round_outward(p2, p1);
}

}  // namespace tambrelo::dsp::enclosure_detail
