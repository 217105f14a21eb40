#pragma once
// The running terms and accumulated series of up to four components in
// lanes (lower and upper ends apart), for the AVX2 member of the periodic
// Taylor batch: the same operations per lane as the portable loop, so the
// same bits.

#include <array>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::reconstruction::periodic_taylor_detail {

struct Lanes {
  alignas(32) std::array<double, 4> lower;
  alignas(32) std::array<double, 4> upper;
};

struct TaylorLanes {
  std::array<Lanes, 2> terms;    // degrees k − 2 (even) and k − 1 (odd) at step k
  std::array<Lanes, 25> series;  // the accumulators, degrees 0 … 24
};

// Degrees 2 … 24 of one harmonic: term_k = −(term_(k−2) × row[k − 1]) and
// series_k += term_k, every lane (a lane with zero terms keeps its series).
// AVX2 only; a term that is not finite when negated stops.
void accumulate_degrees_avx2(const std::array<dsp::Enclosure, 24>& row, TaylorLanes& lanes) noexcept;

}  // namespace tambrelo::reconstruction::periodic_taylor_detail
