/*
 * Tracks a point on the unit circle as a rounded cosine and sine with one radius that bounds their
 * error. A rotor is built from enclosures or to cover a whole range of turns, advanced by complex
 * multiplication with a step rotor, and turned back into cosine and sine enclosures. Each stage
 * adds its own rounding error to the radius.
 */
#include "tambrelo/dsp/rotor/phase_rotor.hpp"

#include <cmath>

#include "../enclosure/magnitude.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"

namespace tambrelo::dsp {
namespace {

using enclosure_detail::capped_radius;
using enclosure_detail::distance_magnitude;
using enclosure_detail::step_up;

// |e - m| for the point m, +infinity when the difference is the entire line.
double distance_from(Enclosure e, double m) noexcept {
  return distance_magnitude(Enclosure::sub(e, Enclosure::point(m)));
}

// A NaN fails both comparisons and passes through unchanged.
double clamp_unit(double v) noexcept { return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v); }

double sum_upper(double a, double b) noexcept { return Enclosure::add(Enclosure::point(a), Enclosure::point(b)).upper; }

}  // namespace

PhaseRotor PhaseRotor::from_enclosures(Enclosure cos, Enclosure sin) noexcept {
  const double m1 = 0.5 * cos.lower + 0.5 * cos.upper;
  const double m2 = 0.5 * sin.lower + 0.5 * sin.upper;
  // The sum of the two coordinate errors is at least their Euclidean distance, so no square root
  // is needed.
  return {m1, m2, capped_radius(sum_upper(distance_from(cos, m1), distance_from(sin, m2)))};
}

std::optional<PhaseRotor> PhaseRotor::covering(double rate_lower, double rate_upper, double lo, double hi) noexcept {
  // Halving before adding keeps two large ends of the same sign from overflowing.
  const double m = 0.5 * hi + 0.5 * lo;
  if (!std::isfinite(m)) {
    return std::nullopt;
  }
  const double h1 = distance_magnitude(Enclosure::sub(Enclosure::point(m), Enclosure::point(lo)));
  const double h2 = distance_magnitude(Enclosure::sub(Enclosure::point(hi), Enclosure::point(m)));
  // The rounded midpoint may lie off centre, so the larger distance counts.
  const double h = h1 > h2 ? h1 : h2;

  const std::optional<SinCos> at_mid = turn_sin_cos(m, m);
  if (!at_mid) {
    return std::nullopt;
  }
  const PhaseRotor mid = from_enclosures(at_mid->cos, at_mid->sin);

  // The angle moves at most rate × half-width away from the midpoint's.
  double spread = 4.0;
  // A chord is no longer than its arc, so rate times half-width bounds the move. Without a usable
  // product the spread stays at 4, more than the circle's diameter of 2.
  if (std::isfinite(h)) {
    const double p1 = rate_lower * h;
    const double p2 = rate_upper * h;
    if (p1 == p1 && p2 == p2) {
      const double t = step_up(p1 > p2 ? p1 : p2);
      spread = t < 4.0 ? t : 4.0;
    }
  }
  return PhaseRotor{mid.cos, mid.sin, capped_radius(sum_upper(mid.radius, spread))};
}

PhaseRotor PhaseRotor::advance(const PhaseRotor& rotor, const PhaseRotor& step) noexcept {
  ComplexEnclosure exact{};
  ComplexEnclosure::mul_point(rotor.cos, rotor.sin, {Enclosure::point(step.cos), Enclosure::point(step.sin)}, exact);
  const double c = clamp_unit(rotor.cos * step.cos - rotor.sin * step.sin);
  const double s = clamp_unit(rotor.sin * step.cos + rotor.cos * step.sin);

  // Growth r1 + r2 + r1·r2, plus the distance of the stored point from the exact product.
  const Enclosure r1 = Enclosure::point(rotor.radius);
  const Enclosure r2 = Enclosure::point(step.radius);
  // With true points u1 and u2 of length 1, the error of the product is u1·e2 + u2·e1 + e1·e2.
  // Radii 0.1 and 0.2 give 0.32.
  const Enclosure growth = Enclosure::add(Enclosure::add(r1, r2), Enclosure::mul(r1, r2));
  // Measured against the clamped c and s, so the clamping is paid for as well.
  const double d = sum_upper(distance_from(exact.re, c), distance_from(exact.im, s));
  return {c, s, capped_radius(Enclosure::add(growth, Enclosure::point(d)).upper)};
}

ComplexEnclosure PhaseRotor::enclosures(const PhaseRotor& rotor) noexcept {
  const double r = rotor.radius;
  TAMBRELO_INVARIANT(std::isfinite(r) && r >= 0.0, "phase rotor radius is negative or not finite");
  const Enclosure spread{-r, r};
  // Neither coordinate can be further off than the radius, so the same spread serves both.
  return {Enclosure::clamp_to(Enclosure::add(Enclosure::point(rotor.cos), spread), -1.0, 1.0),
          Enclosure::clamp_to(Enclosure::add(Enclosure::point(rotor.sin), spread), -1.0, 1.0)};
}

}  // namespace tambrelo::dsp
