#pragma once
// 32 sines at once from the cubic sine table, in three interchangeable
// members that give the same bits. A non-finite phase gives 0. Pure; audio thread.

#include <array>

#include "tambrelo/synth/phase_reconstruction/sine_table.hpp"

namespace tambrelo::reconstruction {

using Phases32 = std::array<double, 32>;

// Tier 0: one phase at a time.
Phases32 sine_table_eval32(const SineTable& table, const Phases32& phases) noexcept;
// Tier 1: 8 groups of 4. Only on a processor with AVX.
Phases32 sine_table_eval32_avx(const SineTable& table, const Phases32& phases) noexcept;
// Any other tier: 4 groups of 8. Only on a processor with AVX-512F.
Phases32 sine_table_eval32_avx512(const SineTable& table, const Phases32& phases) noexcept;

// The member the table's tier byte selects.
Phases32 sine_table_eval32_tiered(const SineTable& table, const Phases32& phases) noexcept;

}  // namespace tambrelo::reconstruction
