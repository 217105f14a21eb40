#pragma once
// The eight degree-7 Bernstein moments of e^(i·r·τ) over τ in [0, 1] for a
// phase advance r known as an enclosure [a, b], summed as a power series in r
// until a geometric tail bound brings every moment within the tolerance, or
// until 128 terms. Pure and allocation-free; any thread, the audio thread
// included.

#include <array>
#include <cstdint>
#include <optional>

#include "tambrelo/dsp/enclosure/complex_enclosure.hpp"

namespace tambrelo::dsp {

using AffineMoments = std::array<ComplexEnclosure, 8>;

struct AffineSeriesResult {
  std::optional<AffineMoments> moments;
  // Terms summed, for the caller's work count; 0 when nothing was summed.
  std::uint32_t terms;
};

AffineSeriesResult affine_cell_series(double a, double b, double tolerance) noexcept;

// The sums widened by the bound of every term after index n, when each
// widened moment has a radius within the tolerance; `magnitude` is the
// largest |r| of the rate enclosure.
std::optional<AffineMoments> affine_series_tail_test(const AffineMoments& terms, const AffineMoments& sums,
                                                     double magnitude, std::uint32_t n, double tolerance) noexcept;

}  // namespace tambrelo::dsp
