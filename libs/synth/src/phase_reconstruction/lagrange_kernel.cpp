/*
 * Tabulates Lagrange interpolation weights for the fractional positions after the node at zero, m
 * = 9, and selects the SIMD tier. Weights are grouped by node, so vector code can load
 * neighbouring outputs together.
 */
#include "tambrelo/synth/phase_reconstruction/lagrange_kernel.hpp"

namespace tambrelo::reconstruction {

LagrangeKernel LagrangeKernel::build() noexcept {
  LagrangeKernel kernel;
  for (std::size_t m = 0; m < kLagrangeNodes; ++m) {
    const double xm = static_cast<double>(m) - 9.0;
    for (std::size_t k = 1; k <= kOversampling; ++k) {
      // k = 1 gives 1/32 and k = 32 gives 1, a full step; position 0 is left out.
      const double d = static_cast<double>(k) * 0.03125;
      // The factors in ascending node order, each one quotient.
      double weight = 1.0;
      for (std::size_t j = 0; j < kLagrangeNodes; ++j) {
        if (j == m) continue;
        const double xj = static_cast<double>(j) - 9.0;
        weight *= (d - xj) / (xm - xj);
      }
      kernel.weights[m * kOversampling + (k - 1)] = weight;
    }
  }
  kernel.tier = lagrange_tier(table_features());
  return kernel;
}

}  // namespace tambrelo::reconstruction
