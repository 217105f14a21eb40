#pragma once
// The SIMD tier of a node's modulation overlay, chosen once when the overlay
// is built from the longest of its dense runs and the processor's features
// (production passes capped_cpu_features()). Every tier keeps its own loop,
// so the choice costs nothing per block.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/base/cpu_features.hpp"

namespace tambrelo {

enum class ModulationKernelTier : std::uint8_t { Scalar = 0, Avx2 = 1, Avx512 = 2 };

// The lengths of the overlay's dense runs: none or a longest run below 4 is
// scalar; 4..7 is AVX2 where the processor has it; 8 or more AVX-512 where it
// has AVX2 and AVX-512F, else AVX2 where it has AVX2.
ModulationKernelTier choose_modulation_kernel(std::span<const std::size_t> run_lengths,
                                              const CpuFeatures& features) noexcept;

}  // namespace tambrelo
