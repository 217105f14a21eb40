#pragma once
// The 20-point Lagrange weights that refine a control lane 32 times.

#include <array>

#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {

inline constexpr std::size_t kLagrangeNodes = 20;
inline constexpr std::size_t kOversampling = 32;

struct LagrangeKernel {
  // Node-major: element 32·m + (k − 1) is the weight of node m (at m − 9) at
  // the position k/32, so one node's 32 phases load contiguously.
  std::array<double, kLagrangeNodes * kOversampling> weights{};
  SimdTier tier = SimdTier::Portable;

  static LagrangeKernel build() noexcept;
};

}  // namespace tambrelo::reconstruction
