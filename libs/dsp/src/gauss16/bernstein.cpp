/*
 * Encloses the degree-7 Bernstein basis on an interval [a, b] within [0, 1], either as ranges of
 * values or as polynomial coefficients. For values, two chains of powers of t and 1 − t are built
 * first and bernstein7_term then joins them with the binomials. For coefficients, seven linear
 * factors are multiplied together by enclosure_poly_mul9. Unusable bounds give an empty optional
 * in both cases.
 */
#include "tambrelo/dsp/gauss16/bernstein.hpp"

#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {
namespace {

constexpr std::array<double, 8> binomial7 = {1, 7, 21, 35, 35, 21, 7, 1};

// Each bound below 0 becomes 0; a NaN bound stays.
Enclosure raised_to_zero(Enclosure e) noexcept {
  return {e.lower < 0.0 ? 0.0 : e.lower, e.upper < 0.0 ? 0.0 : e.upper};
}

// 1 − [a, b] stepped outward, or the entire line when 1 − a < 1 − b.
Enclosure complement(double a, double b) noexcept {
  const double lower = 1.0 - b;
  const double upper = 1.0 - a;
  return upper >= lower ? round_outward(lower, upper) : Enclosure::entire();
}

bool finite(Enclosure e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

}  // namespace

Enclosure bernstein7_term(std::size_t k, const std::array<Enclosure, 8>& t_powers,
                          const std::array<Enclosure, 8>& s_powers) noexcept {
  TAMBRELO_INVARIANT(k < 8, "bernstein term index out of bounds of 8");
  const Enclosure& p = t_powers[k];
  // The exponents sum to 7: for k = 2 the term is 21·t^2·(1 − t)^5.
  const Enclosure& q = s_powers[7 - k];
  Enclosure out{0.0, 0.0};
  // A factor with upper bound 0 bypasses the multiplications, so the term stays exactly 0 and
  // picks up no outward rounding.
  if (p.upper != 0.0 && q.upper != 0.0) {
    const Enclosure r = raised_to_zero(Enclosure::mul(p, q));
    if (r.upper != 0.0) {
      out = raised_to_zero(Enclosure::mul(Enclosure::point(binomial7[k]), r));
    }
  }
  // Each basis function lies in [0, 1] for t in [0, 1], so the clamp cuts off no true value.
  return Enclosure::clamp_to(out, 0.0, 1.0);
}

std::optional<Bernstein7Values> bernstein7_basis(double a, double b) noexcept {
  if (!std::isfinite(a) || b > 1.0 || a < 0.0 || !std::isfinite(b)) {
    return std::nullopt;
  }
  const Enclosure t{a, b};
  const Enclosure s = Enclosure::clamp_to(complement(a, b), 0.0, 1.0);
  // The two power chains together, k ascending.
  std::array<Enclosure, 8> t_powers{};
  std::array<Enclosure, 8> s_powers{};
  t_powers[0] = {1.0, 1.0};
  s_powers[0] = {1.0, 1.0};
  for (std::size_t k = 1; k < 8; ++k) {
    // With b = 0, each t power from k = 1 up is exactly [0, 0], which leaves term 0 as the only
    // one that can be non-zero.
    t_powers[k] = b == 0.0 || t_powers[k - 1].upper == 0.0 ? Enclosure{0.0, 0.0}
                                                           : raised_to_zero(Enclosure::mul(t_powers[k - 1], t));
    s_powers[k] = s.upper == 0.0 || s_powers[k - 1].upper == 0.0 ? Enclosure{0.0, 0.0}
                                                                 : raised_to_zero(Enclosure::mul(s_powers[k - 1], s));
  }
  Bernstein7Values out{};
  for (std::size_t k = 0; k < 8; ++k) {
    out[k] = bernstein7_term(k, t_powers, s_powers);
    if (!finite(out[k])) {
      return std::nullopt;
    }
  }
  return out;
}

EnclosurePoly9 enclosure_poly_mul9(const EnclosurePoly9& a, const EnclosurePoly9& b) noexcept {
  EnclosurePoly9 out{};
  for (std::size_t i = 0; i < 9; ++i) {
    Enclosure sum{0.0, 0.0};
    // Only index pairs that sum to i ≤ 8 are visited, so the product is cut off above degree 8.
    for (std::size_t j = 0; j <= i; ++j) {
      sum = Enclosure::add_exact_zero(sum, Enclosure::mul_exact_zero(a[j], b[i - j]));
    }
    out[i] = sum;
  }
  return out;
}

std::optional<EnclosurePoly9> bernstein7_basis_taylor(std::size_t k, double a, double b) noexcept {
  if (k > 7 || !std::isfinite(a) || b > 1.0 || a < 0.0 || !std::isfinite(b)) {
    return std::nullopt;
  }
  const Enclosure zero{0.0, 0.0};
  EnclosurePoly9 poly{};
  poly.fill(zero);
  poly[0] = Enclosure::point(binomial7[k]);
  // The k factors of t first, then the 7 − k factors of 1 − t.
  EnclosurePoly9 t_factor{};
  t_factor.fill(zero);
  // The variable is the offset from a point somewhere in [a, b], hence a constant part [a, b] and
  // a slope of exactly 1.
  t_factor[0] = {a, b};
  t_factor[1] = {1.0, 1.0};
  EnclosurePoly9 s_factor{};
  s_factor.fill(zero);
  s_factor[0] = complement(a, b);
  s_factor[1] = {-1.0, -1.0};
  // For k = 2, rounds 0 and 1 multiply by t and rounds 2 to 6 by 1 − t. Seven linear factors reach
  // degree 7, so nine coefficients are enough and nothing is cut off.
  for (std::size_t s = 0; s < 7; ++s) {
    poly = enclosure_poly_mul9(poly, s < k ? t_factor : s_factor);
  }
  return poly;
}

}  // namespace tambrelo::dsp
