/*
 * Estimates eight Bernstein-weighted moments of a cell polynomial along a straight trajectory in
 * plain double arithmetic, then widens them all by one error budget. The input enclosures are
 * reduced to midpoints, which drive the 8-point rule, and radii, which enter the budget with the
 * caller's value and slope bounds. The budget's sums and products are rounded upward, so for
 * non-negative terms rounding can only enlarge it. The caller must supply bounds that hold for the
 * polynomial, as only their finiteness is tested.
 */
#include "tambrelo/dsp/periodic/affine_moments/gauss8_estimate.hpp"

#include <algorithm>
#include <cmath>

#include "steps.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {
namespace {

// The plain 8-point rule on [0, 1].
constexpr double nodes[8] = {0.019855071751231884, 0.10166676129318661, 0.23723379504183553, 0.40828267875217505,
                             0.5917173212478248,   0.7627662049581644,  0.8983332387068134,  0.9801449282487681};
// Nodes i and 7 − i mirror each other about 0.5 and share a weight. The order must match that of
// the nodes.
constexpr double weights[8] = {0.05061426814518813, 0.11119051722668721, 0.15685332293894366, 0.181341891689181,
                               0.181341891689181,   0.15685332293894366, 0.11119051722668721, 0.05061426814518813};

constexpr double two_pow_m53 = 0x1p-53;
constexpr double two_pow_m47 = 0x1p-47;
constexpr double two_pow_m49 = 0x1p-49;

// up(x): +infinity stays, zero becomes 2^-1074, otherwise the next binary64 above.
double up(double x) noexcept { return enclosure_detail::step_up(x); }
// Upward sum and product: a zero operand passes the other through (sum) or
// gives exactly 0 (product).
double up_add(double p, double q) noexcept {
  if (p == 0.0) {
    return q;
  }
  if (q == 0.0) {
    return p;
  }
  // Rounding to nearest may land just below the true sum, and one step up restores an upper bound.
  return up(p + q);
}
double up_mul(double p, double q) noexcept {
  if (p == 0.0 || q == 0.0) {
    return 0.0;
  }
  return up(p * q);
}

}  // namespace

std::pair<double, double> midpoint_radius_clamped(double lower, double upper) noexcept {
  TAMBRELO_INVARIANT(upper >= lower, "midpoint clamp of an inverted or NaN enclosure");
  // Halving before adding avoids overflow, and the clamp keeps a rounded midpoint between the
  // bounds.
  const double m = std::min(std::max(0.5 * upper + 0.5 * lower, lower), upper);
  const double r_lower = m == lower ? 0.0 : up(m - lower);
  const double r_upper = m == upper ? 0.0 : up(upper - m);
  // The larger distance covers both ends: [0.25, 0.75] gives midpoint 0.5 and a radius one step
  // above 0.25. A point enclosure gives radius exactly 0.
  return {m, std::max(r_lower, r_upper)};
}

std::array<std::pair<double, double>, 4> midpoint_radius4(Enclosure p0, Enclosure p1, Enclosure t0,
                                                          Enclosure t1) noexcept {
  return {midpoint_radius_clamped(p0.lower, p0.upper), midpoint_radius_clamped(p1.lower, p1.upper),
          midpoint_radius_clamped(t0.lower, t0.upper), midpoint_radius_clamped(t1.lower, t1.upper)};
}

double gauss8_allowance(double r) noexcept {
  // 2^-51 stepped up once.
  return up_add(up_add(r, two_pow_m53), 4.440892098500627e-16);
}

double gauss8_error_bound(double value, double slope, double position_allowance, double time_allowance,
                          double endpoint_term, double span) noexcept {
  // 32 and 128 times 2^-1074.
  constexpr double tiny32 = 0x1p-1074 * 32;
  constexpr double tiny128 = 0x1p-1074 * 128;
  const double h = up_add(up_mul(two_pow_m49, value), tiny32);
  // The value error grows by the slope bound times the position allowance, which covers a
  // trajectory that runs off the midpoints.
  const double b = up_add(h, up_mul(slope, position_allowance));
  // 2^-47 stepped up once.
  const double d = up_add(up_mul(14.0, time_allowance), 7.105427357601003e-15);
  const double l = up_add(d, up_mul(up_add(1.0, d), two_pow_m47));
  const double e1 = up_mul(endpoint_term, value);
  // Combines the value error b with the relative error l of the remaining factors, where l acts on
  // the value bound plus its own error.
  const double b2 = up_add(b, up_mul(l, up_add(value, b)));
  // This part accumulates along the interval and so scales with span, whereas e1 covers the
  // uncertain interval ends and does not.
  const double e2 = up_mul(span, b2);
  return up_add(up_add(e1, e2), tiny128);
}

std::optional<Enclosures8> affine_gauss8_moments(const CellPolynomial& cell, Gauss8Bounds bounds, Enclosure p0,
                                                 Enclosure p1, Enclosure t0, Enclosure t1) noexcept {
  const auto& c = cell.coefficients;
  // Validate.
  if (!std::isfinite(bounds.value) || !std::isfinite(bounds.slope)) {
    return std::nullopt;
  }
  using affine_moments_detail::inside_unit;
  if (!affine_moments_detail::coefficients_finite(cell)) {
    return std::nullopt;
  }
  if (!inside_unit(p0) || !inside_unit(p1) || !inside_unit(t0) || !inside_unit(t1) || !(t0.lower <= t1.upper)) {
    return std::nullopt;
  }
  // Midpoints and radii.
  const auto [mr_p0, mr_p1, mr_t0, mr_t1] = midpoint_radius4(p0, p1, t0, t1);
  const auto [m_p0, r_p0] = mr_p0;
  const auto [m_p1, r_p1] = mr_p1;
  const auto [m_t0, r_t0] = mr_t0;
  const auto [m_t1, r_t1] = mr_t1;
  // Overlapping times can pass the earlier test and still fail here: t0 = [0.4, 0.8] and t1 =
  // [0.5, 0.5] have midpoints 0.6 and 0.5. Past this point span is not negative.
  if (m_t0 > m_t1) {
    return std::nullopt;
  }
  // A zero polynomial has moments of exactly 0, so it returns before the budget could widen them.
  if (std::all_of(c.begin(), c.end(), [](double ck) { return ck == 0.0; })) {
    Enclosures8 zeros{};
    zeros.fill({0.0, 0.0});
    return zeros;
  }
  // The budget.
  const double a_p = gauss8_allowance(std::max(r_p0, r_p1));
  const double a_t = gauss8_allowance(std::max(r_t0, r_t1));
  // 2^-53 stepped up once.
  const double endpoint = up_add(up_add(r_t0, r_t1), 1.1102230246251568e-16);
  const double span = m_t1 - m_t0;
  const double dp = m_p1 - m_p0;
  const double e = gauss8_error_bound(bounds.value, bounds.slope, a_p, a_t, endpoint, span);
  // Finite bounds can still overflow inside the budget, and an infinite budget would give no
  // usable interval.
  if (!std::isfinite(e)) {
    return std::nullopt;
  }
  // The rule along the midpoint trajectory.
  double a[8] = {};
  // The polynomial and the Bernstein weight each have degree 7 in time, 14 together. An 8-point
  // Gauss rule is exact up to degree 15, so the budget needs no term for truncation.
  for (std::size_t i = 0; i < 8; ++i) {
    // Rounding could push the position slightly outside [0, 1], where the caller's bounds need not
    // hold.
    const double u = std::min(std::max(dp * nodes[i] + m_p0, 0.0), 1.0);
    const double f = ((((((c[7] * u + c[6]) * u + c[5]) * u + c[4]) * u + c[3]) * u + c[2]) * u + c[1]) * u + c[0];
    if (!std::isfinite(f)) {
      return std::nullopt;
    }
    const double t = std::min(std::max(nodes[i] * span + m_t0, 0.0), 1.0);
    const double s = std::min(std::max(1.0 - t, 0.0), 1.0);
    const double t2 = t * t;
    const double t3 = t * t2;
    const double t4 = t * t3;
    const double t5 = t * t4;
    const double t6 = t * t5;
    const double s2 = s * s;
    const double s3 = s * s2;
    const double s4 = s * s3;
    const double s5 = s * s4;
    const double s6 = s * s5;
    const double v = f * weights[i];
    // Each term with exactly this association.
    a[0] += (s6 * s) * v;
    a[1] += ((t * s6) * 7.0) * v;
    a[2] += ((s5 * t2) * 21.0) * v;
    a[3] += ((s4 * t3) * 35.0) * v;
    a[4] += ((t4 * s3) * 35.0) * v;
    a[5] += ((t5 * s2) * 21.0) * v;
    a[6] += ((t6 * s) * 7.0) * v;
    a[7] += (t6 * t) * v;
  }
  // Widen by the budget.
  Enclosures8 out{};
  for (std::size_t k = 0; k < 8; ++k) {
    // The extra step outward covers the rounding of the final subtraction, and the next line does
    // the same for the addition. The same e serves all eight moments.
    const double lower = enclosure_detail::step_down(span * a[k] - e);
    const double upper = enclosure_detail::step_up(span * a[k] + e);
    if (!std::isfinite(lower) || !std::isfinite(upper) || lower > upper) {
      return std::nullopt;
    }
    out[k] = {lower, upper};
  }
  return out;
}

}  // namespace tambrelo::dsp
