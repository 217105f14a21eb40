#pragma once
// The SIMD tiers this processor can run, and a ceiling held for one scope, so
// that a test can build an object at a given tier.

#include <vector>

#include "tambrelo/base/cpu_features.hpp"

namespace tambrelo::test {

// The vector tiers up to the detected one (the scalar tier excluded).
inline std::vector<SimdTier> lane_tiers() {
  std::vector<SimdTier> tiers;
  for (SimdTier t : {SimdTier::Sse41, SimdTier::Avx, SimdTier::Avx2, SimdTier::Avx512}) {
    if (static_cast<int>(t) <= static_cast<int>(detected_simd_tier())) tiers.push_back(t);
  }
  return tiers;
}

class TierCeiling {
 public:
  explicit TierCeiling(SimdTier ceiling) { set_simd_tier_ceiling(ceiling); }
  ~TierCeiling() { set_simd_tier_ceiling(SimdTier::Avx512); }
  TierCeiling(const TierCeiling&) = delete;
  TierCeiling& operator=(const TierCeiling&) = delete;
};

// An object built with the tier held at `tier`.
template <class T, class... Args>
T built_at(SimdTier tier, Args&&... args) {
  TierCeiling ceiling(tier);
  return T(std::forward<Args>(args)...);
}

}  // namespace tambrelo::test
