#pragma once
// The interval absolute value shared by the trajectory and carrier bounds.

#include <limits>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::reconstruction {

inline dsp::Enclosure absolute(dsp::Enclosure x) noexcept {
  if (x.lower >= 0.0) return x;
  if (x.upper <= 0.0) return {-x.upper, -x.lower};
  return {0.0, -x.lower > x.upper ? -x.lower : x.upper};
}

// The larger end of |x|; NaN when an end it reads is NaN.
inline double end_magnitude(dsp::Enclosure x) noexcept {
  if (x.lower >= 0.0) return x.upper;
  if (x.upper <= 0.0) return -x.lower;
  if (x.lower != x.lower || x.upper != x.upper) return std::numeric_limits<double>::quiet_NaN();
  return -x.lower > x.upper ? -x.lower : x.upper;
}

}  // namespace tambrelo::reconstruction
