// Turn trigonometry and phase rotors beside the plain sine/cosine pair and
// beside MPFR's directed sinu/cosu at 53 bits; the affine cell series at its
// reference rates; the Cauchy and cell Taylor tail bounds with cold and warm
// caches (the examples: y = 0.1 for the linear phase, a = 0.5 for the seventh power).
#include <benchmark/benchmark.h>
#include <mpfr.h>

#include <array>
#include <cmath>
#include <cstddef>

#include "support/bound_examples.hpp"
#include "tambrelo/dsp/affine_series/affine_series.hpp"
#include "tambrelo/dsp/bounds/cauchy_bound.hpp"
#include "tambrelo/dsp/bounds/cell_taylor.hpp"
#include "tambrelo/dsp/rotor/phase_rotor.hpp"
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"

namespace tambrelo::dsp {
namespace {

// Times the enclosure routines of the dsp code, with the plain and MPFR sine and cosine as
// yardsticks. The trigonometric and covering benchmarks walk an array of 64 phases and count each
// phase as an item, so their rates can be compared directly. The series and tail-bound benchmarks
// repeat one fixed input and report a counter of the work done. The cold and warm variants differ
// in whether the caches are made inside the loop or filled before it.
constexpr std::size_t phase_count = 64;
// The two rates bracket 2π, which lies near 6.2831853071795865, so the rotors are built from an
// interval and not from one rounded value.
constexpr double rate_lo = 6.283185307179585;
constexpr double rate_hi = 6.283185307179588;

// Benchmark arguments are cast straight to this type, so its order must match the 0, 1, 2
// registered for BM_TurnSinCos.
enum class PhaseKind { Point, Interval, Quarter };

// Phases from memory, so that nothing folds into a constant.
std::array<double, phase_count> phases(PhaseKind kind) {
  std::array<double, phase_count> out{};
  for (std::size_t i = 0; i < phase_count; ++i) {
    // Quarter gives exact quarter turns from -7 to 8.75. The other two kinds share phases from
    // -0.37 to about 0.449 and differ only in the width that BM_TurnSinCos adds.
    out[i] = kind == PhaseKind::Quarter ? 0.25 * static_cast<double>(i) - 7.0 : 0.013 * static_cast<double>(i) - 0.37;
  }
  return out;
}

void BM_TurnSinCos(benchmark::State& state) {
  const auto kind = static_cast<PhaseKind>(state.range(0));
  const std::array<double, phase_count> t = phases(kind);
  const double width = kind == PhaseKind::Interval ? 0.01 : 0.0;
  for (auto _ : state) {
    for (double lo : t) {
      benchmark::DoNotOptimize(turn_sin_cos(lo, lo + width));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(phase_count));
}
BENCHMARK(BM_TurnSinCos)->Arg(0)->Arg(1)->Arg(2)->ArgName("point0_interval1_quarter2");

void BM_PlainSinCos(benchmark::State& state) {
  const std::array<double, phase_count> t = phases(PhaseKind::Point);
  for (auto _ : state) {
    for (double lo : t) {
      const double angle = 2.0 * M_PI * lo;
      benchmark::DoNotOptimize(std::sin(angle) + std::cos(angle));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(phase_count));
}
BENCHMARK(BM_PlainSinCos);

// Both bounds of sin 2πt and cos 2πt by directed rounding at 53 bits.
void BM_MpfrSinuCosu(benchmark::State& state) {
  const std::array<double, phase_count> t = phases(PhaseKind::Point);
  mpfr_t x, lo, hi;
  // At 53 bits x holds a double's significand exactly, so setting it adds no rounding error. The
  // argument list carries no count and ends at the null mpfr_ptr.
  mpfr_inits2(53, x, lo, hi, static_cast<mpfr_ptr>(nullptr));
  for (auto _ : state) {
    for (double v : t) {
      mpfr_set_d(x, v, MPFR_RNDN);
      // The 1 makes one full turn the unit, so x = 0.25 means a quarter turn. Rounding once down
      // and once up gives a lower and an upper bound.
      mpfr_sinu(lo, x, 1, MPFR_RNDD);
      mpfr_sinu(hi, x, 1, MPFR_RNDU);
      benchmark::DoNotOptimize(mpfr_get_d(lo, MPFR_RNDD) + mpfr_get_d(hi, MPFR_RNDU));
      mpfr_cosu(lo, x, 1, MPFR_RNDD);
      mpfr_cosu(hi, x, 1, MPFR_RNDU);
      benchmark::DoNotOptimize(mpfr_get_d(lo, MPFR_RNDD) + mpfr_get_d(hi, MPFR_RNDU));
    }
  }
  mpfr_clears(x, lo, hi, static_cast<mpfr_ptr>(nullptr));
  state.SetItemsProcessed(state.iterations() * static_cast<long>(phase_count));
}
BENCHMARK(BM_MpfrSinuCosu);

void BM_RotorCovering(benchmark::State& state) {
  const std::array<double, phase_count> t = phases(PhaseKind::Point);
  for (auto _ : state) {
    for (double lo : t) {
      benchmark::DoNotOptimize(PhaseRotor::covering(rate_lo, rate_hi, lo, lo + 0x1p-20));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(phase_count));
}
BENCHMARK(BM_RotorCovering);

// Harmonic after harmonic, as the periodic Taylor preparation walks them.
void BM_RotorAdvance(benchmark::State& state) {
  const PhaseRotor step = PhaseRotor::covering(rate_lo, rate_hi, 0.1, 0.1 + 0x1p-30).value();
  PhaseRotor r = step;
  for (auto _ : state) {
    for (std::size_t k = 0; k < phase_count; ++k) {
      r = PhaseRotor::advance(r, step);
    }
    benchmark::DoNotOptimize(r);
    // Starting over makes each iteration walk the same 64 steps; otherwise r would depend on how
    // many iterations had already run.
    r = step;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(phase_count));
}
BENCHMARK(BM_RotorAdvance);

void BM_RotorEnclosures(benchmark::State& state) {
  const PhaseRotor r = PhaseRotor::covering(rate_lo, rate_hi, 0.1, 0.1 + 0x1p-30).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(&r);
    benchmark::DoNotOptimize(PhaseRotor::enclosures(r));
  }
}
BENCHMARK(BM_RotorEnclosures);

struct SeriesCase {
  double a;
  double b;
  double tol;
};
constexpr SeriesCase series_cases[] = {
    {0.5, 0.5, 1e-12}, {1.3, 1.3, 1e-12}, {3.0, 3.0, 1e-9}, {6.283185307179586, 6.283185307179586, 1e-12},
    {1.0, 2.0, 1e-3},
};

void BM_AffineCellSeries(benchmark::State& state) {
  // A mutable copy, because the loop hands out its address: the compiler must then assume the
  // fields may have changed and compute the series anew.
  SeriesCase c = series_cases[state.range(0)];
  std::uint32_t terms = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&c);
    const AffineSeriesResult r = affine_cell_series(c.a, c.b, c.tol);
    terms = r.terms;
    benchmark::DoNotOptimize(r);
  }
  state.counters["terms"] = terms;
}
// Both ends count, so 0 to 4 selects the five entries of series_cases; a new entry needs a higher
// end.
BENCHMARK(BM_AffineCellSeries)->DenseRange(0, 4)->ArgName("case");

// Counts the plans that have left the Empty state, which the Cauchy benchmarks report as
// evaluations.
std::size_t radii_tried(const PhasePlanCache& cache) {
  std::size_t n = 0;
  for (const PhasePlan& p : cache.plans()) {
    n += p.state != PhasePlanState::Empty ? 1 : 0;
  }
  return n;
}

void BM_CauchyBoundCold(benchmark::State& state) {
  const test::LinearPhase f;
  double y = 0.1;
  std::size_t radii = 0;
  for (auto _ : state) {
    // Both caches are made anew in each iteration, so no call finds earlier work; making them is
    // part of the measured time.
    PhasePlanCache cache(f.phase);
    RatioPowerCache powers;
    benchmark::DoNotOptimize(&y);
    benchmark::DoNotOptimize(cauchy_bound(cache, f.lists, 1.0, 1, y, 24, &powers));
    radii = radii_tried(cache);
  }
  state.counters["evaluations"] = static_cast<double>(radii);
}
BENCHMARK(BM_CauchyBoundCold);

void BM_CauchyBoundWarm(benchmark::State& state) {
  const test::LinearPhase f;
  double y = 0.1;
  PhasePlanCache cache(f.phase);
  RatioPowerCache powers;
  // Fills both caches before timing starts, with the same arguments as the timed calls.
  cauchy_bound(cache, f.lists, 1.0, 1, y, 24, &powers);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&y);
    benchmark::DoNotOptimize(cauchy_bound(cache, f.lists, 1.0, 1, y, 24, &powers));
  }
  // This is the cache's total, the filling call included, not a count per iteration.
  state.counters["evaluations"] = static_cast<double>(radii_tried(cache));
}
BENCHMARK(BM_CauchyBoundWarm);

void BM_CellTaylorBound(benchmark::State& state) {
  const test::SeventhPower f;
  double a = 0.5;
  std::uint32_t evaluations = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    const CellTaylorBound b = cell_taylor_bound(f.p, f.q, f.series, 1, a);
    evaluations = b.evaluations;
    benchmark::DoNotOptimize(b);
  }
  state.counters["evaluations"] = evaluations;
}
BENCHMARK(BM_CellTaylorBound);

void BM_CellTaylorBoundWarmCache(benchmark::State& state) {
  const test::SeventhPower f;
  double a = 0.5;
  RatioPowerCache cache;
  // This first call fills the cache. Its count is replaced in the loop, so the counter shows what
  // a call with a filled cache needed.
  std::uint32_t evaluations = cell_taylor_bound_with_hint(f.p, f.q, f.series, 1, a, cache).evaluations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    const CellTaylorBound b = cell_taylor_bound_with_hint(f.p, f.q, f.series, 1, a, cache);
    evaluations = b.evaluations;
    benchmark::DoNotOptimize(b);
  }
  state.counters["evaluations"] = evaluations;
}
BENCHMARK(BM_CellTaylorBoundWarmCache);

void BM_TaylorShift7(benchmark::State& state) {
  // Eight coefficients make a polynomial of degree seven.
  std::array<double, 8> c{1.5, -2, 0.25, 0.5, -1, 3, -0.125, 7};
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.data());
    benchmark::DoNotOptimize(taylor_shift7(c, 0.25, 0.2500001));
  }
}
BENCHMARK(BM_TaylorShift7);

}  // namespace
}  // namespace tambrelo::dsp
