#pragma once
// The three table tiers with whether this processor runs them, for tests that
// run every member on the same inputs. A missing tier is skipped by name.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction::test {

struct TierMember {
  SimdTier tier;
  const char* name;
  bool present;
};

inline std::array<TierMember, 3> tier_members() {
  const CpuFeatures& f = cpu_features();
  return {{{SimdTier::Portable, "portable", true},
           {SimdTier::Avx, "AVX", f.avx},
           {SimdTier::Avx512, "AVX-512F", f.avx512f && f.avx2}}};
}

inline std::string missing_tiers() {
  std::string out;
  for (const TierMember& m : tier_members()) {
    if (!m.present) out += std::string(out.empty() ? "" : ", ") + m.name;
  }
  return out;
}

inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Bit for bit on purpose: signed zeros and NaN payloads count. The states
// compared are arrays of binary64 values and counters without padding.
template <class T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

}  // namespace tambrelo::reconstruction::test
