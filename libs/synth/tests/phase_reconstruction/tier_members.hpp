#pragma once
// The three table tiers with whether this processor runs them, for tests that
// run every member on the same inputs. A missing tier is skipped by name. The
// AVX-512 member is taken as present only with AVX2 too, the sine table's
// rule, for every kernel: no processor has AVX-512F without AVX2.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// The vector members, each checked against the portable one.
inline std::vector<TierMember> vector_members() {
  const auto all = tier_members();
  return {all[1], all[2]};
}

// A test per member; one the processor lacks is skipped by its name.
class EveryMember : public ::testing::TestWithParam<TierMember> {
 protected:
  void SetUp() override {
    if (!GetParam().present) GTEST_SKIP() << "the processor has no " << GetParam().name;
  }
};

inline std::string member_name(const ::testing::TestParamInfo<TierMember>& info) {
  switch (info.param.tier) {
    case SimdTier::Portable: return "Portable";
    case SimdTier::Avx: return "Avx";
    default: return "Avx512";
  }
}

inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Bit for bit on purpose: signed zeros and NaN payloads count. The states
// compared are arrays of binary64 values and counters without padding.
template <class T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

}  // namespace tambrelo::reconstruction::test
