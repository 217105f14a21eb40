#pragma once
// The SIMD tier byte that each kernel table records when it is built. Three
// values only (portable, AVX, AVX-512): not the engine-wide tier ladder of
// tambrelo/base. The rules are pure functions of a feature record, so every
// combination can be checked on any machine.

#include <cstdint>

#include "tambrelo/base/cpu_features.hpp"

namespace tambrelo::reconstruction {

enum class SimdTier : std::uint8_t { Portable = 0, Avx = 1, Avx512 = 2 };

// The sine table's vector members need AVX2 beside AVX-512F.
SimdTier sine_table_tier(const CpuFeatures& features) noexcept;
// The Lagrange kernel and the decimator need AVX-512F alone for their top tier.
SimdTier lagrange_tier(const CpuFeatures& features) noexcept;
SimdTier decimator_tier(const CpuFeatures& features) noexcept;

// The processor's features with every flag above the current tier ceiling
// cleared, so that a test ceiling lowers the tables' tiers and their AVX2 flag
// together.
CpuFeatures table_features() noexcept;

}  // namespace tambrelo::reconstruction
