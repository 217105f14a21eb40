/*
 * Chooses the modulation kernel from the longest run: scalar below 4, AVX2 from 4, and AVX-512
 * from 8, each subject to the CPU features.
 */
#include "tambrelo/synth/modular/modulation_kernel.hpp"

#include <algorithm>

namespace tambrelo {

ModulationKernelTier choose_modulation_kernel(std::span<const std::size_t> run_lengths,
                                              const CpuFeatures& features) noexcept {
  // 1., 2.
  const std::size_t m = run_lengths.empty() ? 0 : *std::max_element(run_lengths.begin(), run_lengths.end());
  if (m < 4) return ModulationKernelTier::Scalar;
  // 3., 4.
  if (m > 7 && features.avx2 && features.avx512f) return ModulationKernelTier::Avx512;
  // Runs of 8 or more also land here when AVX-512F is absent.
  return features.avx2 ? ModulationKernelTier::Avx2 : ModulationKernelTier::Scalar;
}

}  // namespace tambrelo
