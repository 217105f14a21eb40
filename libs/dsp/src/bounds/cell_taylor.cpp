/*
 * Bounds the part of p(q(x))·A1(x)···Am(x) that is lost when its power series is cut after order
 * 23, for |x| up to a. The interval coefficients are reduced to magnitudes, and the majorant they
 * form is evaluated with outward rounding at a few power-of-two radii; the smallest valid result
 * is returned. Plain arithmetic only picks the radii, so its rounding can loosen the bound but not
 * break it. A separate routine re-expands a degree 7 polynomial about an interval of origins.
 */
#include "tambrelo/dsp/bounds/cell_taylor.hpp"

#include <cmath>

#include "../enclosure/magnitude.hpp"
#include "radius_search.hpp"

namespace tambrelo::dsp {
namespace {

using bounds_detail::growth_sums;
using enclosure_detail::magnitude;

// The first order of the tail being bounded. Enclosure::pow24 multiplies exactly 24 times, so this
// value and that power have to change together.
constexpr std::size_t tail_order = 24;

bool finite(Enclosure e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

template <std::size_t N>
bool all_finite(const std::array<Enclosure, N>& c) noexcept {
  for (const Enclosure& e : c) {
    if (!finite(e)) {
      return false;
    }
  }
  return true;
}

template <std::size_t N>
bool all_exact_zero(const std::array<Enclosure, N>& c) noexcept {
  for (const Enclosure& e : c) {
    if (!e.is_exact_zero()) {
      return false;
    }
  }
  return true;
}

// Index of the last coefficient that is not exactly [0, 0]; 0 for zeros or a constant.
template <std::size_t N>
std::size_t degree(const std::array<Enclosure, N>& c) noexcept {
  for (std::size_t k = N; k-- > 1;) {
    if (!c[k].is_exact_zero()) {
      return k;
    }
  }
  return 0;
}

template <std::size_t N>
std::array<double, N> magnitudes(const std::array<Enclosure, N>& c) noexcept {
  std::array<double, N> out{};
  for (std::size_t k = 0; k < N; ++k) {
    out[k] = magnitude(c[k]);
  }
  return out;
}

// Σ c_k·x^k from the top down, outward, with exact zeros kept.
template <std::size_t N>
Enclosure majorant(const std::array<double, N>& c, Enclosure x) noexcept {
  Enclosure sum{0.0, 0.0};
  for (std::size_t k = N; k-- > 0;) {
    sum = Enclosure::add_exact_zero(Enclosure::mul_exact_zero(sum, x), Enclosure::point(c[k]));
  }
  return sum;
}

}  // namespace

// Gives the coefficients in y of c(T + y) for the origins T in [a, b], a range inside [0, 1].
// Non-finite input or an overflow on the way yields nothing.
std::optional<CellCoefficients> taylor_shift7(const std::array<double, 8>& c, double a, double b) noexcept {
  for (double ck : c) {
    if (!std::isfinite(ck)) {
      return std::nullopt;
    }
  }
  if (!std::isfinite(a) || !std::isfinite(b) || !(a >= 0.0) || !(b <= 1.0)) {
    return std::nullopt;
  }
  // Horner steps: multiply the working polynomial by (y + T), then add c_j.
  const Enclosure origin{a, b};
  CellCoefficients w{};
  w.fill({0.0, 0.0});
  w[0] = Enclosure::point(c[7]);
  for (std::size_t i = 0; i < 7; ++i) {
    // Runs downward because w[k] needs the old w[k - 1]. The slot w[i + 1] is still [0, 0] here,
    // so the degree grows by one: the first pass gives w[1] = c7 and then w[0] = T·c7 + c6.
    for (std::size_t k = i + 1; k >= 1; --k) {
      w[k] = Enclosure::add_exact_zero(Enclosure::mul_exact_zero(origin, w[k]), w[k - 1]);
    }
    w[0] = Enclosure::add_exact_zero(Enclosure::mul_exact_zero(origin, w[0]), Enclosure::point(c[6 - i]));
  }
  if (!all_finite(w)) {
    return std::nullopt;
  }
  return w;
}

// Cauchy's estimate bounds the k-th coefficient by M(ρ)/ρ^k, so the orders from 24 on sum to at
// most M(ρ)·r^24/(1 - r) with r = a/ρ. For a = 0.5 and ρ = 1 the factor is 2^-23, before outward
// rounding.
std::optional<double> cell_taylor_bound_at_radius(const CellTaylorTerms& terms, double radius) noexcept {
  const Enclosure ratio = Enclosure::div(Enclosure::point(terms.a), Enclosure::point(radius));
  if (!finite(ratio) || !(ratio.upper < 1.0)) {
    return std::nullopt;
  }
  const Enclosure rest = round_outward(1.0 - ratio.upper, 1.0 - ratio.lower);
  if (rest.lower > rest.upper || !(rest.lower > 0.0)) {
    return std::nullopt;
  }
  const std::optional<int> exponent = radius_exponent(radius);
  const bool cached = terms.cache != nullptr && std::isfinite(terms.a) && terms.a > 0.0 && exponent && terms.a < radius;
  const Enclosure power = cached ? ratio_power24(*terms.cache, terms.a, *exponent, ratio) : Enclosure::pow24(ratio);

  // The majorant R(S(ρ)) · A1(ρ) · ... · Am(ρ).
  const Enclosure rho = Enclosure::point(radius);
  const Enclosure inner = majorant(terms.q, rho);
  const Enclosure outer = majorant(terms.p, inner);
  Enclosure factors = majorant(terms.series[0], rho);
  for (unsigned j = 1; j < terms.series_count; ++j) {
    factors = Enclosure::mul_exact_zero(factors, majorant(terms.series[j], rho));
  }
  const Enclosure factor = Enclosure::div(power, rest);
  const Enclosure bound = Enclosure::mul_exact_zero(factors, Enclosure::mul_exact_zero(outer, factor));
  if (!finite(inner) || !finite(outer) || !finite(factors) || !std::isfinite(bound.lower) ||
      !(std::isfinite(bound.upper) && bound.upper >= 0.0)) {
    return std::nullopt;
  }
  return bound.upper;
}

CellTaylorBound cell_taylor_remainder_bound(const CellCoefficients& p, const CellSeries& q,
                                            const CellFactorSeries& series, unsigned m, double a,
                                            RatioPowerCache* cache) noexcept {
  // Validation.
  if (!all_finite(p) || !all_finite(q) || m < 1 || m > series.size() || !q[0].is_exact_zero()) {
    return {std::nullopt, 0};
  }
  for (unsigned j = 0; j < m; ++j) {
    if (!all_finite(series[j])) {
      return {std::nullopt, 0};
    }
  }
  if (!(std::isfinite(a) && a > 0.0)) {
    return {std::nullopt, 0};
  }

  // Exact-zero answers: f is then zero or a polynomial of degree at most 23.
  if (all_exact_zero(p)) {
    return {0.0, 0};
  }
  // The product has degree at most deg p·deg q plus the degrees of the factors. With 2·5 + 13 = 23
  // nothing reaches order 24 and the bound is exactly 0; with 2·5 + 14 the search runs.
  std::size_t degree_sum = degree(p) * degree(q);
  for (unsigned j = 0; j < m; ++j) {
    if (all_exact_zero(series[j])) {
      return {0.0, 0};
    }
    degree_sum += degree(series[j]);
  }
  if (degree_sum < tail_order) {
    return {0.0, 0};
  }

  CellTaylorTerms terms{magnitudes(p), magnitudes(q), {}, m, a, cache};
  for (unsigned j = 0; j < m; ++j) {
    terms.series[j] = magnitudes(series[j]);
  }

  const std::optional<double> start = bounds_detail::start_radius(a);
  if (!start) {
    return {std::nullopt, 0};
  }
  // v = J·M'(J)/M(J) for the majorant M, in plain arithmetic: it only chooses radii.
  const double order = static_cast<double>(tail_order);
  // M(ρ)/ρ^24 falls while v stays below 24, so doubling goes on until the next radius would pass
  // that point, overflow or exceed 2^30.
  const double found = bounds_detail::search_radius(*start, [&](double radius) {
    const bounds_detail::GrowthSums s = growth_sums(terms.q, radius);
    const bounds_detail::GrowthSums c = growth_sums(terms.p, s.value);
    // The derivative from growth_sums already includes the factor x, so the chain rule is a plain
    // product: q = x^3 and p = y^2 give 3·2 = 6. A zero q or p contributes no growth.
    double v = s.value > 0.0 && c.value > 0.0 ? (s.derivative / s.value) * (c.derivative / c.value) : 0.0;
    for (unsigned j = 0; j < m; ++j) {
      const bounds_detail::GrowthSums t = growth_sums(terms.series[j], radius);
      if (t.value > 0.0) {
        v += t.derivative / t.value;
      }
    }
    return std::isfinite(s.value) && std::isfinite(c.value) && std::isfinite(v) && v <= order;
  });

  CellTaylorBound out{std::nullopt, 0};
  const bounds_detail::CandidateRadii candidates = bounds_detail::candidate_radii(*start, found);
  // Each candidate that succeeds gives a valid bound by itself, so the smallest may be kept.
  // Failed candidates still count as evaluations; if all fail, the bound stays empty.
  for (std::size_t i = 0; i < candidates.count; ++i) {
    const std::optional<double> bound = cell_taylor_bound_at_radius(terms, candidates.radii[i]);
    ++out.evaluations;
    if (bound && (!out.bound || *bound < *out.bound)) {
      out.bound = bound;
    }
  }
  return out;
}

CellTaylorBound cell_taylor_bound(const CellCoefficients& p, const CellSeries& q, const CellFactorSeries& series,
                                  unsigned m, double a) noexcept {
  return cell_taylor_remainder_bound(p, q, series, m, a, nullptr);
}

// The cache belongs to the first distance a it is used with; later calls with another a still work
// but compute their powers directly.
CellTaylorBound cell_taylor_bound_with_hint(const CellCoefficients& p, const CellSeries& q,
                                            const CellFactorSeries& series, unsigned m, double a,
                                            RatioPowerCache& cache) noexcept {
  return cell_taylor_remainder_bound(p, q, series, m, a, &cache);
}

}  // namespace tambrelo::dsp
