#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {

SimdTier sine_table_tier(const CpuFeatures& f) noexcept {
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

CpuFeatures table_features() noexcept {
  CpuFeatures f = cpu_features();
  const auto ceiling = static_cast<std::uint8_t>(simd_tier());
  if (ceiling < static_cast<std::uint8_t>(tambrelo::SimdTier::Avx512)) f.avx512f = false;
  if (ceiling < static_cast<std::uint8_t>(tambrelo::SimdTier::Avx2)) {
    f.avx2 = false;
    f.fma = false;
  }
  if (ceiling < static_cast<std::uint8_t>(tambrelo::SimdTier::Avx)) f.avx = false;
  if (ceiling < static_cast<std::uint8_t>(tambrelo::SimdTier::Sse41)) f.sse41 = false;
  return f;
}

}  // namespace tambrelo::reconstruction
