#include "tambrelo/dsp/bounds/ratio_power_cache.hpp"

#include <cmath>

namespace tambrelo::dsp {

// Beside the cache whose entries it fills: the cached and the direct powers
// must be the same computation.
Enclosure Enclosure::pow24(Enclosure x) noexcept {
  if (x.is_exact_zero()) {
    return {0.0, 0.0};
  }
  Enclosure power{1.0, 1.0};
  for (int i = 0; i < 24; ++i) {
    power = mul_exact_zero(power, x);
  }
  return power;
}

std::optional<int> radius_exponent(double radius) noexcept {
  int exponent = 0;
  const double mantissa = std::frexp(radius, &exponent);
  // frexp gives 0.5 · 2^exponent for a power of two.
  if (mantissa != 0.5 || exponent < 1 || exponent > RatioPowerCache::entry_count) {
    return std::nullopt;
  }
  return exponent - 1;
}

Enclosure ratio_power24(RatioPowerCache& cache, double distance, int exponent, Enclosure ratio) noexcept {
  if (exponent < 0 || exponent >= RatioPowerCache::entry_count) {
    return Enclosure::pow24(ratio);
  }
  if (!cache.claimed) {
    cache.claimed = true;
    cache.distance_key = distance;
  }
  if (cache.distance_key != distance) {
    return Enclosure::pow24(ratio);
  }
  RatioPowerCache::Entry& entry = cache.entries[static_cast<std::size_t>(exponent)];
  if (!entry.computed) {
    entry.value = Enclosure::pow24(ratio);
    entry.computed = true;
  }
  return entry.value;
}

}  // namespace tambrelo::dsp
