#pragma once
// Processor features for the SIMD tiers. Detected once; an owning object picks
// its tier when it is built. Tests may lower the ceiling to exercise the
// narrower loops on a machine that has the wider ones.

#include <cstdint>
#include <string_view>

namespace tambrelo {

enum class SimdTier : std::uint8_t { Scalar = 0, Sse41 = 1, Avx = 2, Avx2 = 3, Avx512 = 4 };

struct CpuFeatures {
  bool sse41 = false;
  bool avx = false;  // includes OS support for the YMM state
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;   // includes OS support for the ZMM state
  bool avx512vl = false;  // the avx-512 forms of 128- and 256-bit operations (32 registers)
};

// What the processor and the OS support (CPUID and XGETBV), read once.
const CpuFeatures& cpu_features() noexcept;

// The widest tier the processor supports.
SimdTier detected_simd_tier() noexcept;

// The tier a newly built object should use: the detected tier, lowered to the
// ceiling when one is set.
SimdTier simd_tier() noexcept;

// The features with every flag above simd_tier() cleared: what a newly built
// object may use.
CpuFeatures capped_cpu_features() noexcept;

// Sets the ceiling (tests only); Avx512 removes it.
void set_simd_tier_ceiling(SimdTier ceiling) noexcept;

std::string_view simd_tier_name(SimdTier tier) noexcept;

}  // namespace tambrelo
