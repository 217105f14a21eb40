/*
 * Sums one complex power series in i·r per index j, for every r in [a, b] at once, and returns
 * enclosures that also cover the terms left out. affine_cell_series builds each term from the one
 * before it in outward-rounded interval arithmetic, and hands the terms and running sums to
 * affine_series_tail_test after each order. That test bounds the rest by a geometric series and
 * accepts only when every widened part meets the tolerance. Otherwise another order is added, up
 * to max_terms.
 */
#include "tambrelo/dsp/affine_series/affine_series.hpp"

#include <cmath>
#include <limits>

#include "../enclosure/magnitude.hpp"

namespace tambrelo::dsp {
namespace {

using enclosure_detail::step_up;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr int max_terms = 128;

bool finite(Enclosure e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// The enclosure of |x| for x in e.
Enclosure absolute(Enclosure e) noexcept {
  if (e.lower >= 0.0) {
    return e;
  }
  if (e.upper <= 0.0) {
    return {-e.upper, -e.lower};
  }
  // The interval straddles zero, so [-3, 2] gives [0, 3].
  return {0.0, -e.lower > e.upper ? -e.lower : e.upper};
}

// Widens one part of a sum by the tail bound; nothing when the result is not
// finite or its radius exceeds the tolerance.
std::optional<Enclosure> widened_within(Enclosure sum, double tail, double tolerance) noexcept {
  const double l = sum.lower - tail;
  const double u = sum.upper + tail;
  // NaN ends fail this comparison and become the entire line, which the finite test then rejects.
  const Enclosure w = l <= u ? round_outward(l, u) : Enclosure::entire();
  if (!finite(w)) {
    return std::nullopt;
  }
  double radius = 0.0;
  if (w.lower != w.upper) {
    // Halving before adding keeps the midpoint of two very large ends from overflowing.
    const double mid = 0.5 * w.upper + 0.5 * w.lower;
    if (!std::isfinite(mid)) {
      return std::nullopt;
    }
    const Enclosure below = round_outward(mid - w.lower, mid - w.lower);
    const Enclosure above = round_outward(w.upper - mid, w.upper - mid);
    const double r1 = absolute(below).upper;
    const double r2 = absolute(above).upper;
    radius = r1 > r2 ? r1 : r2;
  }
  if (!(std::isfinite(radius) && radius >= 0.0 && radius <= tolerance)) {
    return std::nullopt;
  }
  return w;
}

}  // namespace

std::optional<AffineMoments> affine_series_tail_test(const AffineMoments& terms, const AffineMoments& sums,
                                                     double magnitude, std::uint32_t n, double tolerance) noexcept {
  // Past index n every ratio of consecutive terms stays below M / (n + 1).
  const double q = step_up(magnitude / (static_cast<double>(n) + 1.0));
  // The geometric tail needs q below 1: for M = 6, n = 5 gives 6/6 and fails, while n = 6 gives
  // 6/7 and goes on.
  if (!(std::isfinite(q) && q >= 0.0 && q < 1.0)) {
    return std::nullopt;
  }
  const Enclosure d = round_outward(1.0 - q, 1.0 - q);
  if (!(d.lower > 0.0)) {
    return std::nullopt;
  }
  AffineMoments out{};
  for (std::size_t j = 0; j < out.size(); ++j) {
    // Tail after the current term: |T_j| · q / (1 - q).
    double u = Enclosure::add_exact_zero(absolute(terms[j].re), absolute(terms[j].im)).upper;
    // An undefined |re| + |im| counts as unbounded.
    if (u != u) {
      u = inf;
    }
    const Enclosure product = round_outward(u * q, u * q);
    const double quotients[4] = {product.lower / d.lower, product.lower / d.upper, product.upper / d.lower,
                                 product.upper / d.upper};
    double largest = quotients[0];
    for (double v : quotients) {
      // A NaN quotient replaces the maximum and stays there, because later comparisons with it are
      // false; the check on the tail then rejects it.
      largest = v > largest || v != v ? v : largest;
    }
    const double tail = step_up(largest);
    if (!(std::isfinite(tail) && tail >= 0.0)) {
      return std::nullopt;
    }
    const std::optional<Enclosure> re = widened_within(sums[j].re, tail, tolerance);
    if (!re) {
      return std::nullopt;
    }
    const std::optional<Enclosure> im = widened_within(sums[j].im, tail, tolerance);
    if (!im) {
      return std::nullopt;
    }
    out[j] = {*re, *im};
  }
  return out;
}

AffineSeriesResult affine_cell_series(double a, double b, double tolerance) noexcept {
  if (!std::isfinite(a) || !std::isfinite(b) || !(tolerance > 0.0) || !std::isfinite(tolerance)) {
    return {std::nullopt, 0};
  }
  const ComplexEnclosure first{{0.125, 0.125}, {0.0, 0.0}};
  // With r exactly 0 each term past the first vanishes, so 1/8 is the exact sum; the tolerance is
  // not consulted and the count is 0.
  if (a == 0.0 && b == 0.0) {
    AffineMoments exact{};
    exact.fill(first);
    return {exact, 0};
  }
  double magnitude = b;
  // M is the largest |r| in the interval: [-3, 2] gives 3.
  if (!(a >= 0.0)) {
    magnitude = b <= 0.0 ? -a : (b > -a ? b : -a);
  }

  // T_(j,0) = S_j = 1/8; then T_(j,n) = T_(j,n-1) · i·r·(j + n) / (n·(n + 8)).
  AffineMoments terms{};
  terms.fill(first);
  AffineMoments sums = terms;
  // At n = 0 the ratio bound is M itself, so only an M below 1 can finish with one term.
  if (std::optional<AffineMoments> done = affine_series_tail_test(terms, sums, magnitude, 0, tolerance)) {
    return {done, 1};
  }
  const Enclosure rate{a, b};
  for (int n = 1; n < max_terms; ++n) {
    const auto failed = AffineSeriesResult{std::nullopt, static_cast<std::uint32_t>(n + 1)};
    const double denominator = static_cast<double>(n * (n + 8));
    for (std::size_t j = 0; j < terms.size(); ++j) {
      // For n = 1 this is 1/9 at j = 0 and 2/9 at j = 1. Both integers are exact in binary64, so
      // only the quotient rounds.
      const double factor = (static_cast<double>(j) + n) / denominator;
      const Enclosure s = Enclosure::mul(round_outward(factor, factor), rate);
      // Both products must come from the old term, since the assignment below overwrites its two
      // parts together.
      const Enclosure p = Enclosure::mul_exact_zero(terms[j].re, s);
      const Enclosure q = Enclosure::mul_exact_zero(terms[j].im, s);
      if (!finite(p) || !finite(q) || q.lower > q.upper) {
        return failed;
      }
      // Times i·s: (re, im) becomes (-im·s, re·s).
      terms[j] = {Enclosure::neg(q), p};
      sums[j].re = Enclosure::add_exact_zero(sums[j].re, terms[j].re);
      sums[j].im = Enclosure::add_exact_zero(sums[j].im, terms[j].im);
      if (!finite(sums[j].re) || !finite(sums[j].im)) {
        return failed;
      }
    }
    if (std::optional<AffineMoments> done =
            affine_series_tail_test(terms, sums, magnitude, static_cast<std::uint32_t>(n), tolerance)) {
      return {done, static_cast<std::uint32_t>(n + 1)};
    }
  }
  return {std::nullopt, max_terms};
}

}  // namespace tambrelo::dsp
