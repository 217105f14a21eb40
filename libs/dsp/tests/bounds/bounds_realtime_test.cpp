// The trigonometry, rotors, series and tail bounds run without allocating, so
// the oscillator reconstruction may call them on the audio thread.
#include <gtest/gtest.h>

#include <array>

#include "support/realtime_guard.hpp"
#include "tambrelo/dsp/affine_series/affine_series.hpp"
#include "tambrelo/dsp/bounds/cauchy_bound.hpp"
#include "tambrelo/dsp/bounds/cell_taylor.hpp"
#include "tambrelo/dsp/rotor/phase_rotor.hpp"
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"

namespace tambrelo::dsp {
namespace {

// Inputs and caches are set up before the guard is created and the assertions come after it is
// disarmed, so the counts cover the bound calls and not the test's own bookkeeping.
TEST(BoundsRealtimeTest, NothingAllocates) {
  std::array<Enclosure, 20> phase{};
  phase[1] = {0.25, 0.5};
  phase[3] = {-0.125, 0.0};
  const std::array<Enclosure, 3> amplitude{{{1, 1}, {0.5, 0.75}, {-0.25, 0.25}}};
  const std::array<CoefficientList, 2> lists{{amplitude, amplitude}};
  CellCoefficients p{};
  p.fill({0.5, 1.0});
  CellSeries q{};
  q[1] = {1, 1};
  q[4] = {0.5, 0.5};
  CellFactorSeries series{};
  series[0][0] = {1, 1};
  series[1][2] = {0.25, 0.5};
  RatioPowerCache powers;
  PhasePlanCell cell;

  test::RealtimeGuard guard;
  // Each result is folded into a volatile, so the optimiser cannot drop the calls as unused.
  volatile double sink = 0;
  for (double lo : {0.0, 0.1, 0.25, -3.7, 0x1p40 + 0.3}) {
    sink = sink + turn_sin_cos(lo, lo).value().sin.lower + turn_sin_cos(lo, lo + 0.01).value().cos.upper;
  }
  const PhaseRotor step = PhaseRotor::covering(6.283185307179585, 6.283185307179588, 0.1, 0.1001).value();
  PhaseRotor r = step;
  for (int k = 0; k < 64; ++k) {
    r = PhaseRotor::advance(r, step);
  }
  sink = sink + PhaseRotor::enclosures(r).re.upper + PhaseRotor::from_enclosures({0, 1}, {0, 1}).radius;
  for (double rate : {0.0, 1.3, 6.283185307179586, 9.0}) {
    sink = sink + static_cast<double>(affine_cell_series(rate, rate, 1e-12).terms);
  }
  // The cell is still empty here, so its first filling is checked under the guard too.
  PhasePlanCache& cache = panel_phase_plan_cache(cell, phase);
  // The first 0.1 claims the power cache, 0.5 and 1.5 are computed without it, and the repeated
  // 0.1 finds its powers there.
  for (double y : {0.1, 0.5, 0.1, 1.5}) {
    sink = sink + cauchy_bound(cache, lists, 1.0, 2, y, 24, &powers).value_or(0.0);
  }
  sink = sink + exp_upper_bound(700.0).value_or(0.0);
  sink = sink + taylor_shift7({1, 2, 3, 4, 5, 6, 7, 8}, 0.25, 0.5).value()[3].upper;
  RatioPowerCache cell_powers;
  // The repeated 0.5 runs the variant with a cache again after another distance came between. An
  // absent bound counts as 0, since only the allocations matter here.
  for (double a : {0.5, 0.25, 0.5}) {
    sink = sink + cell_taylor_bound(p, q, series, 2, a).bound.value_or(0.0) +
           cell_taylor_bound_with_hint(p, q, series, 2, a, cell_powers).bound.value_or(0.0);
  }
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace tambrelo::dsp
