#pragma once
// Which of a lane kernel's builds a SIMD tier runs: the SSE4.1 build also
// serves the AVX tier (whose 256-bit integer operations are missing) and a
// processor without fused multiply-add (the AVX2 and AVX-512 builds use it in
// their sines); the scalar tier has none (its voices render one by one).

#include <cstddef>
#include <optional>

#include "tambrelo/base/cpu_features.hpp"

namespace tambrelo {

// A lane kernel with the number of voices each of its blocks holds.
template <class Kernel>
struct LaneTier {
  std::size_t lanes;  // voices per block
  Kernel render;
};

template <class T>
std::optional<T> for_simd_tier(SimdTier tier, T sse41, T avx2, T avx512) noexcept {
  if (tier >= SimdTier::Avx2 && !cpu_features().fma) tier = SimdTier::Sse41;
  switch (tier) {
    case SimdTier::Scalar: return std::nullopt;
    case SimdTier::Sse41:
    case SimdTier::Avx: return sse41;
    case SimdTier::Avx2: return avx2;
    case SimdTier::Avx512: return avx512;
  }
  return std::nullopt;
}

}  // namespace tambrelo
