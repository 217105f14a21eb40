#pragma once
// The cubic sine table of the 32-times oversampled sine partials.

#include <array>

#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {

inline constexpr std::size_t kSineTableEntries = 1024;

struct SineTable {
  // Entry i covers phases [i/1024, (i+1)/1024): c0, c1, c2, c3 of the cubic in
  // the fraction t of the entry, ((c3·t + c2)·t + c1)·t + c0.
  std::array<std::array<double, 4>, kSineTableEntries> entries{};
  SimdTier tier = SimdTier::Portable;

  static SineTable build() noexcept;
};

}  // namespace tambrelo::reconstruction
