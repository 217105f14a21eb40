#pragma once
// The 24th powers of (distance / 2^e), e = 0..30, kept by one caller for one
// distance. The Cauchy tail bound and the cell Taylor bound both take it as a
// pointer (null = none). Once claimed it serves only its own distance; a
// request for any other distance computes its power directly and leaves the
// cache alone. Clearing it must reset the claim and every tag together: a tag
// left over under a new claim would serve another distance's powers.

#include <array>
#include <optional>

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

// The e of a radius that is exactly 2^e with 0 <= e <= 30.
std::optional<int> radius_exponent(double radius) noexcept;

// (distance / 2^e)^24, with ratio = distance / 2^e already enclosed: from the
// cache when it is (or now becomes) claimed for this distance, computed
// directly otherwise. The answer is the same either way.
Enclosure ratio_power24(RatioPowerCache& cache, double distance, int exponent, Enclosure ratio) noexcept;

}  // namespace tambrelo::dsp
