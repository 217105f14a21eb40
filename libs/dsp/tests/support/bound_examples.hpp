#pragma once
// The reference inputs of the two tail bounds, shared by their tests and
// benchmarks.

#include <array>

#include "tambrelo/dsp/bounds/cauchy_bound.hpp"
#include "tambrelo/dsp/bounds/cell_taylor.hpp"

namespace tambrelo::dsp::test {

// φ(z) = z with one amplitude list [1]; the bound is asked with x = 1, d = 1, n = 24.
struct LinearPhase {
  std::array<Enclosure, 2> phase{{{0, 0}, {1, 1}}};
  std::array<Enclosure, 1> one{{{1, 1}}};
  std::array<CoefficientList, 1> lists{{one}};
};

// P(w) = w^7, Q(t) = t + t^4 and one factor series T1 = 1.
struct SeventhPower {
  CellCoefficients p{};
  CellSeries q{};
  CellFactorSeries series{};
  SeventhPower() {
    p[7] = {1, 1};
    q[1] = {1, 1};
    q[4] = {1, 1};
    series[0][0] = {1, 1};
  }
  CellTaylorBound bound(double a) const { return cell_taylor_bound(p, q, series, 1, a); }
  CellTaylorBound bound(double a, RatioPowerCache& cache) const {
    return cell_taylor_bound_with_hint(p, q, series, 1, a, cache);
  }
  CellTaylorTerms terms(double a) const {
    CellTaylorTerms t{{}, {}, {}, 1, a, nullptr};
    t.p[7] = 1;
    t.q[1] = 1;
    t.q[4] = 1;
    t.series[0][0] = 1;
    return t;
  }
};

}  // namespace tambrelo::dsp::test
