#pragma once
// The taps of the 32-to-1 decimator: a 63-tap half-band filter run four
// times and a 129-tap low-pass, both Kaiser-windowed (β 10).

#include <array>
#include <cstdint>

#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {

struct DecimatorKernels {
  // Element k is the tap at offsets ±(31 − 2k): element 0 the outermost pair,
  // element 15 the innermost. The centre 0.5 and the zero even taps are not kept.
  std::array<double, 16> halfband{};
  // Element k is the tap at offsets ±(64 − k); element 64 is the centre.
  std::array<double, 65> lowpass{};
  SimdTier tier = SimdTier::Portable;
  // For the packed interval kernels of the bounds chain.
  bool avx2 = false;

  static DecimatorKernels design() noexcept;
};

// I0 by its power series in q = (x/2)²: the value and the number of terms
// added after the leading 1.
struct BesselSeries {
  double value = 1.0;
  std::uint32_t terms = 0;
};
BesselSeries bessel_i0_series(double q) noexcept;

}  // namespace tambrelo::reconstruction
