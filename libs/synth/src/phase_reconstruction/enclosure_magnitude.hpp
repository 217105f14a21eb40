#pragma once
// The interval absolute value shared by the trajectory and carrier bounds.

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::reconstruction {

inline dsp::Enclosure absolute(dsp::Enclosure x) noexcept {
  if (x.lower >= 0.0) return x;
  if (x.upper <= 0.0) return {-x.upper, -x.lower};
  return {0.0, -x.lower > x.upper ? -x.lower : x.upper};
}

}  // namespace tambrelo::reconstruction
