#pragma once
// The cell Taylor bound's worked example: P(w) = w^7, Q(t) = t + t^4 and one
// factor T1 = 1, a tail that needs the radius search.

#include "tambrelo/dsp/bounds/cell_taylor.hpp"

namespace tambrelo::dsp::test {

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
