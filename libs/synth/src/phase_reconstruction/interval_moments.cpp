/*
 * Helpers for groups of eight moment enclosures: they widen them, derive midpoints and radii, and
 * add weighted pieces. Admission widens first and measures afterwards, so the tolerance test
 * covers the added allowance.
 */
#include "tambrelo/synth/phase_reconstruction/interval_moments.hpp"

#include <cmath>

namespace tambrelo::reconstruction {
namespace {

bool finite(Enclosure e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// Halving before adding keeps two very large ends from overflowing.
double midpoint(Enclosure e) noexcept { return e.lower * 0.5 + e.upper * 0.5; }

}  // namespace

Enclosures8 offset_moments(const Enclosures8& moments, Enclosure e) noexcept {
  Enclosures8 out{};
  for (std::size_t k = 0; k < 8; ++k) out[k] = Enclosure::add_exact_zero(moments[k], e);
  return out;
}

// The rounded midpoint may lie off centre, so the distance to each end is rounded up and the
// larger one is kept. The midpoint plus or minus the radius therefore covers the enclosure.
std::array<double, 8> moment_radii(const Enclosures8& moments) noexcept {
  std::array<double, 8> out{};
  for (std::size_t k = 0; k < 8; ++k) {
    const Enclosure m = Enclosure::point(midpoint(moments[k]));
    const double below = Enclosure::sub(m, Enclosure::point(moments[k].lower)).upper;
    const double above = Enclosure::sub(Enclosure::point(moments[k].upper), m).upper;
    out[k] = below > above ? below : above;
  }
  return out;
}

std::array<double, 8> moment_midpoints(const Enclosures8& moments) noexcept {
  std::array<double, 8> out{};
  for (std::size_t k = 0; k < 8; ++k) out[k] = midpoint(moments[k]);
  return out;
}

std::optional<IntervalMoments> admit_interval_moments(const Enclosures8& moments, double allowance,
                                                      double tolerance) noexcept {
  if (!(std::isfinite(allowance) && allowance >= 0.0)) return std::nullopt;
  IntervalMoments slot;
  slot.moments = offset_moments(moments, {-allowance, allowance});
  slot.radii = moment_radii(slot.moments);
  slot.midpoints = moment_midpoints(slot.moments);
  for (std::size_t k = 0; k < 8; ++k) {
    // A moment [1, 1.5] with allowance 0.25 becomes [0.75, 1.75], whose radius of about 0.5 fails
    // a tolerance of 0.4. The negated comparison also refuses a NaN tolerance.
    if (!finite(slot.moments[k]) || !std::isfinite(slot.radii[k]) || !(slot.radii[k] <= tolerance) ||
        !std::isfinite(slot.midpoints[k])) {
      return std::nullopt;
    }
  }
  slot.panels = 1;
  return slot;
}

// Updates all eight sums even after one stops being finite, so on false the accumulator has
// already changed.
bool accumulate_scaled_moments(Enclosures8& accumulator, Enclosure weight, const Enclosures8& piece) noexcept {
  bool all_finite = true;
  for (std::size_t k = 0; k < 8; ++k) {
    accumulator[k] = Enclosure::add_exact_zero(accumulator[k], Enclosure::mul_exact_zero(weight, piece[k]));
    all_finite = all_finite && finite(accumulator[k]);
  }
  return all_finite;
}

}  // namespace tambrelo::reconstruction
