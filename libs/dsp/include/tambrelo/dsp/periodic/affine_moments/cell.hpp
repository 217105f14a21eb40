#pragma once
// Rigorous degree-7 Bernstein moments of one cell piece:
//   M_k = ∫ from t_a to t_b of f(u(τ))·B_k(τ) dτ, k = 0 … 7,
// where f is the cell's polynomial, u moves affinely from u_a at t_a to u_b
// at t_b and B_k is the Bernstein basis on the sample interval [0, 1]; the
// four end points are known only as enclosures. The whole interval
// (t_a = 0, t_b = 1) needs no quadrature; any other span takes the 8-point
// Gauss rule in interval arithmetic, exact for the degree-14 integrand up to
// rounding. Pure and allocation-free; the audio thread included.

#include <array>
#include <cstddef>
#include <limits>
#include <optional>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/periodic/affine_moments/enclosures8.hpp"

namespace tambrelo::dsp {

// f(u) = c_0 + c_1·u + … + c_7·u^7 on the cell coordinate u in [0, 1].
struct CellPolynomial {
  std::array<double, 8> coefficients;
};

struct AffineMomentTable {
  // Row k, column j encloses ∫ from 0 to 1 of B_k(x)·x^j dx = 7!·(k + j)! / (k!·(8 + j)!).
  std::array<Enclosures8, 8> bernstein_moment_rows;
  // The 8-point Gauss-Legendre rule on [0, 1], nodes ascending; the weights sum to 1.
  Enclosures8 gauss_nodes;
  Enclosures8 gauss_weights;
};

// The eight stored enclosures after checking each is finite and ordered; a bad
// constant is a broken invariant (at compile time for the table below).
constexpr Enclosures8 checked_copy_enclosures8(const Enclosures8& stored) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const Enclosure& e : stored) {
    TAMBRELO_INVARIANT(e.lower > -inf && e.upper < inf && e.lower <= e.upper,
                       "stored quadrature constant is not a finite ordered enclosure");
  }
  return stored;
}

// Row k of the Bernstein moment table: 1/8 stepped outward, then the exact
// integer ratio (k + 1)…(k + j) / (8·9…(8 + j)) rounded to nearest and
// stepped outward once.
constexpr Enclosures8 bernstein_moment_row(std::size_t k) noexcept {
  constexpr double denominators[8] = {8, 72, 720, 7920, 95040, 1235520, 17297280, 259459200};
  Enclosures8 row{};
  row[0] = {0.12499999999999999, 0.12500000000000003};
  double numerator = 1;  // at most 8·9…14, exact in binary64
  for (std::size_t j = 1; j < 8; ++j) {
    numerator *= static_cast<double>(k + j);
    const double q = numerator / denominators[j];
    row[j] = round_outward(q, q);
  }
  return row;
}

constexpr AffineMomentTable build_affine_moment_table() noexcept {
  constexpr Enclosures8 nodes = {{
      {0.019855071751231856, 0.019855071751231912},
      {0.10166676129318658, 0.10166676129318664},
      {0.2372337950418355, 0.23723379504183556},
      {0.40828267875217505, 0.4082826787521751},
      {0.5917173212478248, 0.591717321247825},
      {0.7627662049581644, 0.7627662049581645},
      {0.8983332387068134, 0.8983332387068135},
      {0.9801449282487681, 0.9801449282487682},
  }};
  constexpr Enclosures8 weights = {{
      {0.050614268145187685, 0.05061426814518857},
      {0.11119051722668596, 0.11119051722668846},
      {0.1568533229389428, 0.15685332293894452},
      {0.1813418916891809, 0.18134189168918108},
      {0.1813418916891809, 0.18134189168918108},
      {0.1568533229389428, 0.15685332293894452},
      {0.11119051722668596, 0.11119051722668846},
      {0.050614268145187685, 0.05061426814518857},
  }};
  AffineMomentTable table{};
  for (std::size_t k = 0; k < 8; ++k) {
    table.bernstein_moment_rows[k] = bernstein_moment_row(k);
  }
  table.gauss_nodes = checked_copy_enclosures8(nodes);
  table.gauss_weights = checked_copy_enclosures8(weights);
  return table;
}

// The table is a compile-time constant: built once, never on the audio thread,
// and read only.
inline constexpr AffineMomentTable affine_moment_table = build_affine_moment_table();

constexpr const AffineMomentTable& lazy_affine_moment_table() noexcept { return affine_moment_table; }

// The moments of the piece with start and end positions P0, P1 (cell
// coordinates) at times T0, T1 (normalised sample time). The whole-interval
// method when T0 is exactly [0, 0] and T1 exactly [1, 1], the Gauss method
// otherwise. Absent for a non-finite coefficient, a bound outside [0, 1],
// T0.lower > T1.upper (Gauss method), or a non-finite intermediate or result.
// The AVX2 flag (the owner's `cpu_has_avx2`) changes the work, never the bits.
std::optional<Enclosures8> affine_cell_moments(const AffineMomentTable& table, const CellPolynomial& cell, Enclosure p0,
                                               Enclosure p1, Enclosure t0, Enclosure t1, bool avx2) noexcept;

}  // namespace tambrelo::dsp
