/*
 * Checks the panel readers by rebuilding in exact rationals what they integrate in enclosures,
 * then asking whether each enclosure contains the exact value. A Fixture owns one set of controls
 * and hands out Taylor records for subpanels [b, e] of an interval; a Reading joins such a record
 * to a known solution and series. Both check functions draw random panels from a caller's seed, so
 * short and long test runs share the same code. The readings go through a reader first and a
 * component reading second, because the reading takes the reader and the solution that points at
 * the same panel.
 */
#pragma once
// The panel readers against exact rationals: a panel of polynomial controls
// (phase 0.2 + 8u, amplitude 0.5 − 0.25u), its reader tables, and one
// component's reading of a fixed series and amplitude solution.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>

#include "panel_oracle.hpp"
#include "support/enclosure_expect.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/phase_reconstruction/panel_reader.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction::test_reader {

using dsp::test::contains;
using dsp::test::Rational;
using dsp::test::same_bits;
using test_panel::bernstein;
using test_panel::integral;
using test_panel::RPoly;
using test_panel::times;

inline constexpr Enclosure kZero{0.0, 0.0};

// The members are initialised in declaration order, and controls is built from anchors, reference
// and tables, so it has to stay last.
struct Fixture {
  TrajectoryAnchors anchors{};
  ControlTables tables{};
  WavetableFrame reference;
  ValidatedControls controls;

  // Phase 0.2 + 8u, amplitude 0.5 − 0.25u, the others constant.
  explicit Fixture(bool packed)
      : anchors(test_panel::polynomial_anchors({{{0.2, 8.0}, {0.5, -0.25}, {1.0}, {0.25}}})),
        controls(ValidatedControls::build(anchors, nullptr, reference, packed, tables)) {}
  // A panel record keeps the address of the controls it was prepared from, so a fixture stays
  // where it was built and outlives its panels.
  Fixture(const Fixture&) = delete;
  // Dereferences the result without a check, so callers must pass i below 32 and 0 ≤ b < e ≤ 1;
  // prepare_panel_taylor refuses an empty panel.
  PanelTaylor panel(std::size_t i, double b, double e) const {
    return *prepare_panel_taylor(controls, i, b, e, bernstein_panel_weights(b, e));
  }
};

// The inputs of one component reading, with exactly known values: amplitude 1 + 0.5s and series
// 0.25 + 0.5x − x². The solution stores pointers to this object's own panel and to the caller's
// frame, so panel must be declared before solution and the frame must outlive the reading.
struct Reading {
  PanelTaylor panel;
  ReaderCache cache;
  AmplitudeSolution solution;
  PeriodicTaylorSlot series;

  Reading(const Fixture& f, const WavetableFrame& frame, double b, double e)
      : panel(f.panel(11, b, e)), solution{&panel, &frame, {}, {}, 0.0} {
    solution.coefficients.fill(kZero);
    solution.coefficients[0] = {1.0, 1.0};
    solution.coefficients[1] = {0.5, 0.5};
    series.tag = PeriodicTaylorSlot::kPresent;
    series.series.coefficients.fill(kZero);
    series.series.coefficients[0] = {0.25, 0.25};
    series.series.coefficients[1] = {0.5, 0.5};
    series.series.coefficients[2] = {-1.0, -1.0};
  }
  // A copy's solution would still point at the panel of the object it was copied from.
  Reading(const Reading&) = delete;
};

// T[k][j] holds the exact ∫ s^j B_k over random panels.
inline void expect_tables_hold(std::uint64_t seed, int panels) {
  const Fixture f(false);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < panels; ++n) {
    double b = unit(rng);
    double e = unit(rng);
    if (b > e) std::swap(b, e);
    const PanelTaylor p = f.panel(3, b, e);
    const auto table = build_panel_bernstein_reader(p);
    ASSERT_TRUE(table);
    // s = (t − midpoint)/half_width, exactly.
    const RPoly s{Rational(-p.midpoint) / Rational(p.half_width), Rational(1, 1) / Rational(p.half_width)};
    for (std::size_t k = 0; k < 8; ++k) {
      RPoly sj{Rational(1, 1)};
      const RPoly bk = bernstein(k);
      for (std::size_t j = 0; j < 24; ++j) {
        EXPECT_TRUE(contains(table->rows[k][j], integral(times(sj, bk), b, e))) << n << " k " << k << " j " << j;
        // The power is raised after the check, so at step j sj holds s^j, starting from the
        // constant 1.
        sj = times(sj, s);
      }
    }
  }
}

// Each reading holds the exact moments of its integrand, the first over the
// whole interval; with AVX2 the packed controls give the same bits.
inline void expect_readings_hold(std::uint64_t seed, int panels) {
  const Fixture scalar(false);
  const Fixture packed(true);
  const WavetableFrame frame;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < panels; ++n) {
    // The bounds +0.0 and 1.0 have to be exact to select the shared full-interval table; random
    // draws would practically never hit them.
    double b = n == 0 ? 0.0 : unit(rng);
    double e = n == 0 ? 1.0 : unit(rng);
    if (b > e) std::swap(b, e);
    Reading r(scalar, frame, b, e);
    const auto reader = build_panel_reader(r.panel, r.cache);
    ASSERT_TRUE(reader);
    // Only the reading itself is counted. The guard is disarmed before the assertions and the
    // exact polynomials, which may allocate.
    tambrelo::test::RealtimeGuard guard;
    const auto moments = complete_component_reading(scalar.controls, r.solution, frame, *reader, r.series);
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    ASSERT_TRUE(moments);
    // D(s) = the phase series without its constant; the integrand in t, exactly.
    const RPoly s{Rational(-r.panel.midpoint) / Rational(r.panel.half_width),
                  Rational(1, 1) / Rational(r.panel.half_width)};
    RPoly d{Rational(0, 1)};
    RPoly sj{Rational(1, 1)};
    // Starts at j = 1 because the series is expanded in the deviation from the phase at the
    // panel's midpoint, so the constant phase[0] must stay out of d.
    for (std::size_t j = 1; j < 20; ++j) {
      sj = times(sj, s);
      RPoly term = sj;
      // The lower ends pick one polynomial out of the phase enclosures. The moments must hold for
      // that member too, so its exact integral is a valid target.
      for (Rational& x : term) x = x * Rational(r.panel.series.phase[j].lower);
      if (d.size() < term.size()) d.resize(term.size());
      for (std::size_t i = 0; i < term.size(); ++i) d[i] = d[i] + term[i];
    }
    // Horner's scheme in d: −d, then −d + 1/2, then that times d, then + 1/4, giving 1/4 + d/2 −
    // d². These constants must match the coefficients set in Reading.
    RPoly series = times(d, RPoly{Rational(-1, 1)});
    series[0] = series[0] + Rational(1, 2);
    series = times(series, d);
    series[0] = series[0] + Rational(1, 4);
    // Becomes 1 + s/2, the same amplitude that Reading stores as coefficients 1.0 and 0.5.
    RPoly amplitude = s;
    for (Rational& x : amplitude) x = x * Rational(1, 2);
    amplitude[0] = amplitude[0] + Rational(1, 1);
    const RPoly g = times(amplitude, series);
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_TRUE(contains(moments->moments[k], integral(times(g, bernstein(k)), b, e))) << n << " " << k;
    }
    // The packed fixture is built on every machine but used only here, where the processor has
    // AVX2. The powers are compared before the moments, so a difference in the reader shows up
    // before one in the reading.
    if (table_features().avx2) {
      Reading q(packed, frame, b, e);
      const auto packed_reader = build_panel_reader(q.panel, q.cache);
      ASSERT_TRUE(packed_reader);
      for (std::size_t i = 0; i < 24; ++i) {
        for (std::size_t j = 0; j < 24; ++j) EXPECT_TRUE(same_bits(q.cache.powers[i][j], r.cache.powers[i][j]));
      }
      const auto packed_moments =
          complete_component_reading(packed.controls, q.solution, frame, *packed_reader, q.series);
      ASSERT_TRUE(packed_moments);
      for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(same_bits(packed_moments->moments[k], moments->moments[k]));
    }
  }
}

}  // namespace tambrelo::reconstruction::test_reader
