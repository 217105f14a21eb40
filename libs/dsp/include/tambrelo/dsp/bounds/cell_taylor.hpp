#pragma once
// Rigorous tools for a degree-7 cell polynomial: its re-expansion about an
// origin known only as an enclosure, and an upper bound of the Taylor tail
// from order 24 on of f(t) = P(Q(t)) · T1(t) · ... · Tm(t) over |t| <= a, by
// Cauchy's estimate on a circle of radius ρ > a (the twin of cauchy_bound,
// with the order fixed at 24). Allocation-free and stateless apart from the
// caller's power cache; any thread, the audio thread included.

#include <array>
#include <cstdint>
#include <optional>

#include "tambrelo/dsp/bounds/ratio_power_cache.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

using CellCoefficients = std::array<Enclosure, 8>;
using CellSeries = std::array<Enclosure, 20>;
using CellFactorSeries = std::array<CellSeries, 3>;

struct CellTaylorBound {
  std::optional<double> bound;  // finite and not negative when present
  std::uint32_t evaluations;    // candidate radii evaluated
};

// The coefficients of p(x0 + y) for every origin x0 in [a, b] ⊆ [0, 1];
// nothing for non-finite input, a < 0, b > 1 or a non-finite result.
std::optional<CellCoefficients> taylor_shift7(const std::array<double, 8>& c, double a, double b) noexcept;

// The bound with the first m (1 to 3) factor series; Q0 must be exactly 0.
CellTaylorBound cell_taylor_bound(const CellCoefficients& p, const CellSeries& q, const CellFactorSeries& series,
                                  unsigned m, double a) noexcept;
// The same, with the caller's power cache updated in place.
CellTaylorBound cell_taylor_bound_with_hint(const CellCoefficients& p, const CellSeries& q,
                                            const CellFactorSeries& series, unsigned m, double a,
                                            RatioPowerCache& cache) noexcept;
// The common body (cache null = none).
CellTaylorBound cell_taylor_remainder_bound(const CellCoefficients& p, const CellSeries& q,
                                            const CellFactorSeries& series, unsigned m, double a,
                                            RatioPowerCache* cache) noexcept;

// The magnitudes of the validated coefficients, as the remainder bound hands
// them to each radius (0 for absent series).
struct CellTaylorTerms {
  std::array<double, 8> p;
  std::array<double, 20> q;
  std::array<std::array<double, 20>, 3> series;
  unsigned series_count;
  double a;
  RatioPowerCache* cache;
};

// The bound on the circle of radius ρ, or nothing.
std::optional<double> cell_taylor_bound_at_radius(const CellTaylorTerms& terms, double radius) noexcept;

}  // namespace tambrelo::dsp
