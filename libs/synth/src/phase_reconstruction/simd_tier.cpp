/*
 * Maps CPU features to the widest vector tier each table may use, with portable code as the last
 * resort.
 */
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {

SimdTier sine_table_tier(const CpuFeatures& f) noexcept {
  // Unlike lagrange_tier, this also asks for avx2; avx512f without it falls to the AVX test.
  if (f.avx2 && f.avx512f) return SimdTier::Avx512;
  if (f.avx) return SimdTier::Avx;
  return SimdTier::Portable;
}

SimdTier lagrange_tier(const CpuFeatures& f) noexcept {
  if (f.avx512f) return SimdTier::Avx512;
  if (f.avx) return SimdTier::Avx;
  return SimdTier::Portable;
}

SimdTier decimator_tier(const CpuFeatures& f) noexcept { return lagrange_tier(f); }

CpuFeatures table_features() noexcept { return capped_cpu_features(); }

}  // namespace tambrelo::reconstruction
