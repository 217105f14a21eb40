#pragma once
// The 24th powers of (distance / 2^e), e = 0..30, kept by one caller for one
// distance. The Cauchy tail bound and the cell Taylor bound both take it as a
// pointer (null = none). Once claimed it serves only its own distance; a
// request for any other distance computes its power directly and leaves the
// cache alone. Clearing it must reset the claim and every tag together: a tag
// left over under a new claim would serve another distance's powers.

#include <array>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

struct RatioPowerCache {
  struct Entry {
    bool computed = false;
    Enclosure value{0.0, 0.0};
  };
  static constexpr int entry_count = 31;

  bool claimed = false;
  double distance_key = 0.0;
  std::array<Entry, entry_count> entries{};
};

}  // namespace tambrelo::dsp
