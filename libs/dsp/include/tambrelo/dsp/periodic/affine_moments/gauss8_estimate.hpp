#pragma once
// The fast way to a cell piece's eight affine moments: the 8-point Gauss rule
// once in plain binary64 along the midpoint trajectory, each moment widened by
// one error budget E that covers the input radii, the time end points, the
// rounding of the evaluation and the carrier's bounds. It declines (nothing)
// whenever its preconditions fail, and the caller then takes
// `affine_cell_moments`. Pure and allocation-free.

#include <array>
#include <optional>
#include <utility>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"
#include "tambrelo/dsp/periodic/affine_moments/enclosures8.hpp"

namespace tambrelo::dsp {

// The carrier's bounds on |f| (value) and |df/du| (slope) over the cell.
struct Gauss8Bounds {
  double value;
  double slope;
};

// (midpoint, radius) of [lower, upper], the midpoint clamped into the
// interval; a point has radius 0. An inverted or NaN pair stops the program.
std::pair<double, double> midpoint_radius_clamped(double lower, double upper) noexcept;
// Those of P0, P1, T0 and T1, in this order.
std::array<std::pair<double, double>, 4> midpoint_radius4(Enclosure p0, Enclosure p1, Enclosure t0,
                                                          Enclosure t1) noexcept;
// (r ⊕ 2^-53) ⊕ 4.440892098500627e-16, rounded up.
double gauss8_allowance(double r) noexcept;
// E from the bounds V and S, the position and time allowances, the end-point
// term C and the span Δ, with upward sums and products.
double gauss8_error_bound(double value, double slope, double position_allowance, double time_allowance,
                          double endpoint_term, double span) noexcept;

std::optional<Enclosures8> affine_gauss8_moments(const CellPolynomial& cell, Gauss8Bounds bounds, Enclosure p0,
                                                 Enclosure p1, Enclosure t0, Enclosure t1) noexcept;

}  // namespace tambrelo::dsp
