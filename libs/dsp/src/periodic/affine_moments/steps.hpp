#pragma once
// The steps of the two moment methods that the scalar and AVX2 forms share or
// mirror. Internal to the affine moments.

#include <array>
#include <cstddef>
#include <optional>

#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"

namespace tambrelo::dsp::affine_moments_detail {

inline constexpr std::array<double, 8> binomial7 = {1, 7, 21, 35, 35, 21, 7, 1};

// Powers 0 … 7 of one node's τ and 1 − τ.
using Powers8 = std::array<Enclosure, 8>;

// Validated, clamped inputs of the Gauss method.
struct GaussSegment {
  Enclosure p0;
  Enclosure dp;  // P1 − P0, clamped to [-1, 1]
  Enclosure t0;
  Enclosure dt;  // T1 − T0, clamped to [0, 1]
};

struct TrajectoryPoint {
  Enclosure u;    // the cell coordinate at the node, in [0, 1]
  Enclosure tau;  // the time at the node, in [0, 1]
};

bool coefficients_finite(const CellPolynomial& cell) noexcept;
// Both bounds finite, lower >= 0 and upper <= 1.
bool inside_unit(Enclosure e) noexcept;

// Nothing unless the Gauss method's inputs are valid.
std::optional<GaussSegment> gauss_segment(const CellPolynomial& cell, Enclosure p0, Enclosure p1, Enclosure t0,
                                          Enclosure t1) noexcept;
TrajectoryPoint gauss_trajectory_point(const GaussSegment& segment, Enclosure node) noexcept;
// 1 − τ in [0, 1]; exactly [1, 1] for a τ of exactly [0, 0].
Enclosure complement_time(Enclosure tau) noexcept;

// A_k += v·C(7, k)·τ^k·(1 − τ)^(7 − k) for k = first … first + count − 1.
void accumulate_node_moments_group(Enclosure v, const Powers8& tau_powers, const Powers8& s_powers, Enclosures8& acc,
                                   std::size_t first, std::size_t count) noexcept;
inline void accumulate_node_moments(Enclosure v, const Powers8& tau_powers, const Powers8& s_powers,
                                    Enclosures8& acc) noexcept {
  accumulate_node_moments_group(v, tau_powers, s_powers, acc, 0, 8);
}

// The AVX2 forms: only behind a true flag.
std::optional<Enclosures8> affine_cell_moments_avx2(const AffineMomentTable& table, const CellPolynomial& cell,
                                                    const GaussSegment& segment) noexcept;
void accumulate_node_moments_avx2(Enclosure v, const Powers8& tau_powers, const Powers8& s_powers,
                                  Enclosures8& acc) noexcept;

}  // namespace tambrelo::dsp::affine_moments_detail
