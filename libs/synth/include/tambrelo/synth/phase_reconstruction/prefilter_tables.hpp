#pragma once
// The degree-7 B-spline prefilter kernel, once as binary64 for the point path
// and once as enclosures for the bounds path. Row i weighs the interval i
// steps back, column j that interval's j-th Bernstein coefficient.

#include <array>
#include <cstdint>
#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"

namespace tambrelo::reconstruction {

using BsplineNumerators = std::array<std::array<std::int64_t, 8>, 8>;

// The numerators over 5040 = 7!, checked (non-negative, centrosymmetric,
// columns summing to 5040); a failed check stops the program.
BsplineNumerators bspline7_numerators() noexcept;
std::array<double, 64> bspline7_matrix_f64(const BsplineNumerators& n) noexcept;
std::array<dsp::Enclosure, 64> bspline7_matrix_enclosures(const BsplineNumerators& n) noexcept;

struct PrefilterTables {
  std::array<double, 64> bspline7_matrix_f64{};
  std::array<dsp::Enclosure, 64> bspline7_matrix_enclosures{};
  bool avx2 = false;  // for the packed interval kernels

  // Building thread only; a given reservation must be exactly one allocation
  // of the block's size, or the program stops.
  static SharedBlock<PrefilterTables> build(std::optional<SynthesisReservation> reservation);
};

}  // namespace tambrelo::reconstruction
