// Dispatch between the two moment methods, and the whole-interval method.
#include <array>
#include <cmath>

#include "steps.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"

namespace tambrelo::dsp {
namespace {

using namespace affine_moments_detail;

// g(τ) = f(P0 + ΔP·τ) = a_0 + a_1·τ + … + a_7·τ^7 by nested multiplication.
Enclosures8 expand_composed(const CellPolynomial& cell, Enclosure p0, Enclosure dp) noexcept {
  const auto& c = cell.coefficients;
  Enclosures8 a{};
  a.fill({0.0, 0.0});
  // Starts from the leading coefficient. Each round then multiplies the polynomial by P0 + ΔP·τ
  // and adds the next lower coefficient.
  a[0] = {c[7], c[7]};
  for (std::size_t round = 0; round < 7; ++round) {
    const std::size_t degree = round;
    Enclosures8 next{};
    next.fill({0.0, 0.0});
    for (std::size_t z = 0; z <= degree; ++z) {
      // The P0 part keeps the power of τ and the ΔP part raises it by one. After round 0, a[0]
      // encloses c7·P0 + c6 and a[1] encloses c7·ΔP. The last round has z up to 6, so z + 1 just
      // reaches slot 7.
      next[z] = Enclosure::add_exact_zero(next[z], Enclosure::mul_exact_zero(p0, a[z]));
      next[z + 1] = Enclosure::add_exact_zero(next[z + 1], Enclosure::mul_exact_zero(dp, a[z]));
    }
    a = next;
    const double cj = c[6 - round];
    a[0] = Enclosure::add_exact_zero(a[0], {cj, cj});
  }
  return a;
}

// One moment of the whole interval: Σ_j a_j·row_j, j ascending.
Enclosure bernstein_row_dot(const Enclosures8& a, const Enclosures8& row) noexcept {
  Enclosure sum{0.0, 0.0};
  for (std::size_t j = 0; j < 8; ++j) {
    sum = Enclosure::add_exact_zero(sum, Enclosure::mul_exact_zero(a[j], row[j]));
  }
  return sum;
}

// Needs no quadrature: the composed polynomial's coefficients are combined with the table's moment
// rows. This holds only for time running over exactly [0, 1], where τ is time itself.
std::optional<Enclosures8> whole_interval_moments(const AffineMomentTable& table, const CellPolynomial& cell,
                                                  Enclosure p0, Enclosure p1, bool avx2) noexcept {
  // This path does not pass through gauss_segment, so it makes the same checks on the cell and
  // positions itself.
  if (!coefficients_finite(cell) || !inside_unit(p0) || !inside_unit(p1)) {
    return std::nullopt;
  }
  // Both positions lie in [0, 1], so their true difference lies in [−1, 1] and the clamp removes
  // only excess width.
  const Enclosure dp = Enclosure::clamp_to(Enclosure::sub(p1, p0), -1.0, 1.0);
  const Enclosures8 a = expand_composed(cell, p0, dp);
  Enclosures8 m{};
  if (avx2) {
    // Column by column over all eight moments, in the order of the row dot.
    m.fill({0.0, 0.0});
    for (std::size_t j = 0; j < 8; ++j) {
      if (a[j].is_exact_zero()) {
        continue;
      }
      Enclosures8 column{};
      for (std::size_t k = 0; k < 8; ++k) {
        // The table is stored by moment k, while the axpy needs one coefficient j across all
        // moments, so the column is gathered first.
        column[k] = table.bernstein_moment_rows[k][j];
      }
      axpy_packed_avx2(a[j], column, m);
    }
  } else {
    for (std::size_t k = 0; k < 8; ++k) {
      m[k] = bernstein_row_dot(a, table.bernstein_moment_rows[k]);
    }
  }
  return enclosures8_if_finite(m);
}

// Evaluates the polynomial at each of eight nodes, weights it, and adds its share to all eight
// moments. The segment is not validated again, so it must come from gauss_segment.
std::optional<Enclosures8> gauss_moments(const AffineMomentTable& table, const CellPolynomial& cell,
                                         const GaussSegment& segment) noexcept {
  const auto& c = cell.coefficients;
  Enclosures8 acc{};
  acc.fill({0.0, 0.0});
  for (std::size_t i = 0; i < 8; ++i) {
    const TrajectoryPoint point = gauss_trajectory_point(segment, table.gauss_nodes[i]);
    const Enclosure s = complement_time(point.tau);
    // f at the node by Horner.
    Enclosure f{c[7], c[7]};
    // The test comes before the decrement, so the body sees j = 6 down to 0 and the unsigned index
    // never wraps inside it.
    for (std::size_t j = 7; j-- > 0;) {
      f = Enclosure::add_exact_zero(Enclosure::mul_exact_zero(f, point.u), {c[j], c[j]});
    }
    if (!std::isfinite(f.lower) || !std::isfinite(f.upper)) {
      return std::nullopt;
    }
    Powers8 tau_powers{};
    Powers8 s_powers{};
    tau_powers[0] = {1.0, 1.0};
    s_powers[0] = {1.0, 1.0};
    for (std::size_t j = 1; j < 8; ++j) {
      tau_powers[j] = Enclosure::mul_exact_zero(tau_powers[j - 1], point.tau);
      s_powers[j] = Enclosure::mul_exact_zero(s_powers[j - 1], s);
    }
    const Enclosure v = Enclosure::mul_exact_zero(table.gauss_weights[i], f);
    accumulate_node_moments(v, tau_powers, s_powers, acc);
  }
  // The nodes run over [0, 1], so the change of variable to time contributes a factor dt, applied
  // once to the finished sums.
  return enclosures8_if_finite(scale_enclosures8(acc, segment.dt));
}

}  // namespace

namespace affine_moments_detail {

bool coefficients_finite(const CellPolynomial& cell) noexcept {
  for (double c : cell.coefficients) {
    if (!std::isfinite(c)) {
      return false;
    }
  }
  return true;
}

bool inside_unit(Enclosure e) noexcept {
  return std::isfinite(e.lower) && std::isfinite(e.upper) && e.lower >= 0.0 && e.upper <= 1.0;
}

std::optional<GaussSegment> gauss_segment(const CellPolynomial& cell, Enclosure p0, Enclosure p1, Enclosure t0,
                                          Enclosure t1) noexcept {
  // The time test refuses only segments that are certainly reversed. With t0 = [0.4, 0.6] and t1 =
  // [0.5, 0.5] the segment is accepted, and the negative part of t1 − t0 is then clamped away.
  if (!coefficients_finite(cell) || !inside_unit(p0) || !inside_unit(p1) || !inside_unit(t0) || !inside_unit(t1) ||
      !(t0.lower <= t1.upper)) {
    return std::nullopt;
  }
  return GaussSegment{p0, Enclosure::clamp_to(Enclosure::sub(p1, p0), -1.0, 1.0), t0,
                      Enclosure::clamp_to(Enclosure::sub(t1, t0), 0.0, 1.0)};
}

TrajectoryPoint gauss_trajectory_point(const GaussSegment& segment, Enclosure node) noexcept {
  // An entire-line sum clamps to [0, 1].
  return {
      Enclosure::clamp_to(Enclosure::add_exact_zero(segment.p0, Enclosure::mul_exact_zero(segment.dp, node)), 0.0, 1.0),
      Enclosure::clamp_to(Enclosure::add_exact_zero(segment.t0, Enclosure::mul_exact_zero(segment.dt, node)), 0.0,
                          1.0)};
}

Enclosure complement_time(Enclosure tau) noexcept {
  // τ is clamped into [0, 1] and ordered, so the exact negation cannot fail.
  return Enclosure::clamp_to(Enclosure::add_exact_zero({1.0, 1.0}, Enclosure::neg(tau)), 0.0, 1.0);
}

// Adds one node's share to moments first up to first + count − 1. Taking a range lets the AVX2
// form redo just one group of four.
void accumulate_node_moments_group(Enclosure v, const Powers8& tau_powers, const Powers8& s_powers, Enclosures8& acc,
                                   std::size_t first, std::size_t count) noexcept {
  for (std::size_t k = first; k < first + count; ++k) {
    // The order is powers, binomial, then v. The vector form multiplies in the same order, and
    // both must change together or their rounded bounds will differ.
    const Enclosure p = Enclosure::mul_exact_zero(tau_powers[k], s_powers[7 - k]);
    // Also for the factors 1, which step p outward once more.
    const Enclosure q = Enclosure::mul_exact_zero(p, {binomial7[k], binomial7[k]});
    acc[k] = Enclosure::add_exact_zero(acc[k], Enclosure::mul_exact_zero(v, q));
  }
}

}  // namespace affine_moments_detail

std::optional<Enclosures8> affine_cell_moments(const AffineMomentTable& table, const CellPolynomial& cell, Enclosure p0,
                                               Enclosure p1, Enclosure t0, Enclosure t1, bool avx2) noexcept {
  // The comparison is exact on all four bounds. A t0 enclosure even slightly wider than the point
  // 0 takes the Gauss path.
  if (t0.lower == 0.0 && t0.upper == 0.0 && t1.lower == 1.0 && t1.upper == 1.0) {
    return whole_interval_moments(table, cell, p0, p1, avx2);
  }
  const std::optional<GaussSegment> segment = gauss_segment(cell, p0, p1, t0, t1);
  if (!segment) {
    return std::nullopt;
  }
  // Both Gauss forms rely on the checks already made by gauss_segment and test only their own
  // results for finiteness.
  return avx2 ? affine_cell_moments_avx2(table, cell, *segment) : gauss_moments(table, cell, *segment);
}

}  // namespace tambrelo::dsp
