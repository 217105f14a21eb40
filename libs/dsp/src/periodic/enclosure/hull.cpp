/*
 * Bounds the values a periodic frame takes over a phase interval inside one period. The interval
 * is shifted by its origin, scaled to cell positions and cut at cell edges; each touched cell's
 * degree-7 polynomial is then evaluated in interval arithmetic and merged into one hull. A span of
 * more than four cells yields nothing, so the caller has to supply its own bound.
 */
#include "tambrelo/dsp/periodic/enclosure/hull.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {
namespace {

void widen(std::optional<Enclosure>& hull, Enclosure e) noexcept {
  hull = hull ? Enclosure{std::min(hull->lower, e.lower), std::max(hull->upper, e.upper)} : e;
}

}  // namespace

Enclosure cell_poly7_enclosure(const FrameCell& cell, double a, double b) noexcept {
  const auto& c = cell.coefficients;
  const Enclosure x{a, b};
  Enclosure acc = Enclosure::point(c[7]);
  for (std::size_t k = 7; k-- > 0;) {
    // Horner's rule from c[7] down to c[0]; x enters as an interval at each step, so the result
    // holds for the whole of [a, b] at once.
    acc = Enclosure::add(Enclosure::point(c[k]), Enclosure::mul(acc, x));
  }
  return acc;
}

std::optional<Enclosure> frame_cells_hull(Frame frame, double t0, double t1, double origin) noexcept {
  TAMBRELO_INVARIANT(!frame.empty(), "frame without cells");
  const std::size_t n = frame.size();
  const double cells = static_cast<double>(n);
  // The local interval; inverted or NaN gives the entire line, so the whole period.
  const double l = t0 - origin;
  const double u = t1 - origin;
  const Enclosure local = u >= l ? round_outward(l, u) : Enclosure::entire();
  // Cell positions, brought into [0, N].
  const Enclosure positions = Enclosure::mul(local, Enclosure::point(cells));
  // With 8 cells, local times 0.24 to 0.26 become positions near 1.92 to 2.08: cell 1 on about
  // [0.92, 1] and cell 2 on about [0, 0.08].
  const double p0 = std::min(cells, std::max(0.0, positions.lower));
  const double p1 = std::min(cells, std::max(0.0, positions.upper));
  // First and last cell; five or more are too many.
  const std::size_t k0 = std::min(n - 1, static_cast<std::size_t>(std::floor(p0)));
  const std::size_t k1 = std::min(n - 1, static_cast<std::size_t>(std::floor(p1)));
  if (k1 - k0 >= 4) {
    return std::nullopt;
  }
  std::optional<Enclosure> hull;
  for (std::size_t k = k0; k <= k1; ++k) {
    const double kd = static_cast<double>(k);
    const double lo = std::max(p0, kd);
    const double hi = std::min(p1, kd + 1.0);
    if (!std::isfinite(lo) || lo > hi || !std::isfinite(hi)) {
      return std::nullopt;
    }
    const double a = lo - kd;
    const double b = hi - kd;
    const Enclosure coordinates = Enclosure::clamp_to(b >= a ? round_outward(a, b) : Enclosure::entire(), 0.0, 1.0);
    widen(hull, cell_poly7_enclosure(frame[k], coordinates.lower, coordinates.upper));
  }
  // Reaching the period's end: the periodic continuation at phase 0.
  if (p1 == cells) {
    // Position N is coordinate 1 of the last cell and also coordinate 0 of the first, and the two
    // polynomials may differ there.
    widen(hull, cell_poly7_enclosure(frame[0], 0.0, 0.0));
  }
  return hull;
}

}  // namespace tambrelo::dsp
