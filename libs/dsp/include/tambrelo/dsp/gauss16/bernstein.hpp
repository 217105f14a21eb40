#pragma once
// The degree-7 Bernstein basis B_k(t) = C(7, k)·t^k·(1 − t)^(7 − k), enclosed
// over every t in an interval, and one basis polynomial re-expanded about an
// origin known as an interval. Pure; any thread.

#include <array>
#include <cstddef>
#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

// Index k holds the enclosure of B_k; every bound lies in [0, 1].
using Bernstein7Values = std::array<Enclosure, 8>;
// Coefficients in ascending powers, x^0 first.
using EnclosurePoly9 = std::array<Enclosure, 9>;

// B_0 … B_7 over t in [a, b]. Nothing unless a and b are finite, a >= 0 and
// b <= 1. An inverted pair is accepted: its complement is the entire line,
// clamped to [0, 1], and the values enclose the basis over [b, a].
std::optional<Bernstein7Values> bernstein7_basis(double a, double b) noexcept;

// B_k(x0 + x) = c_0 + c_1·x + … + c_7·x^7 for every origin x0 in [a, b];
// coefficient j encloses B_k^(j)(x0)/j! and coefficient 8 is exactly [0, 0].
// Nothing unless k <= 7, a and b are finite, a >= 0 and b <= 1.
std::optional<EnclosurePoly9> bernstein7_basis_taylor(std::size_t k, double a, double b) noexcept;

// Steps of the two, named because their order of operations is the result's.
// One basis enclosure from the power tables t^0 … t^7 and (1 − t)^0 … (1 − t)^7;
// k beyond 7 stops the program.
Enclosure bernstein7_term(std::size_t k, const std::array<Enclosure, 8>& t_powers,
                          const std::array<Enclosure, 8>& s_powers) noexcept;
// The product truncated to degree 8, each coefficient summed with j ascending.
EnclosurePoly9 enclosure_poly_mul9(const EnclosurePoly9& a, const EnclosurePoly9& b) noexcept;

}  // namespace tambrelo::dsp
