// The affine carrier: steady notes on both paths against the MPFR moment
// reference, and every outcome of the known cases with its counter deltas.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "carrier_check.hpp"
#include "support/realtime_guard.hpp"
#include "support/trajectory_generator.hpp"

namespace tambrelo::reconstruction {
namespace {

using test_carrier::CarrierRun;
using test_carrier::moment_source_limits;
using test_carrier::run_carrier;
using test_carrier::without_views;

// A counter that starts here has no room for even one more increment.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Constant controls over the whole interval, which is what the affine path requires; modify()
// breaks this one condition at a time.
PhaseTrajectory steady(double hz, double amplitude, double position = 0.0, double phase = 0.125) {
  test::TrajectoryControls controls;
  controls.frequency = hz;
  controls.amplitude = amplitude;
  controls.position = position;
  controls.phase = phase;
  return test::steady_trajectory(controls);
}

// Built on first use and then shared by the tests, so the table is computed once. AllocatesNothing
// calls this before it arms its guard, which keeps the build out of the count.
const test_tables::BuiltWavetable& saw_table() {
  static const test_tables::BuiltWavetable built = test_tables::build(test_tables::saw());
  return built;
}

TEST(ToleranceShares, SplitTheToleranceRoundedDown) {
  const auto shares = IntegrationLimits::tolerance_shares(moment_source_limits());
  ASSERT_TRUE(shares);
  // The exact panel share is 0.75 · 3.75e-7 = 2.8125e-7. The result must lie below it, but by less
  // than one part in 1e15, so the shares can never add up to more than the tolerance through
  // rounding.
  EXPECT_LT(shares->panel, 3.75e-7 * 0.75);
  EXPECT_GT(shares->panel, 3.75e-7 * 0.75 * (1 - 1e-15));
  // Even if all 64 budgeted boundaries use their full share, the sum stays inside the boundary
  // part.
  EXPECT_LE(shares->per_boundary * 64, shares->boundary);
  IntegrationLimits none = moment_source_limits();
  // No shares are given when a part would be empty: a boundary share of 0, a boundary budget of 0
  // with nothing to divide by, or a share of 1.0 that leaves nothing for the panels.
  none.boundary_share = 0.0;
  EXPECT_FALSE(IntegrationLimits::tolerance_shares(none));
  none = moment_source_limits();
  none.boundary_budget = 0;
  EXPECT_FALSE(IntegrationLimits::tolerance_shares(none));
  none = moment_source_limits();
  none.boundary_share = 1.0;
  EXPECT_FALSE(IntegrationLimits::tolerance_shares(none));
}

TEST(MixtureTailBound, CombinesTheBounds) {
  // S = W(g + h) + |X|h; R' ≈ (|X| + W)(g + h)·2^-53.
  const auto k = mixture_tail_bound(0, 0, 0.0, 1e-12, 0.5, 2.0, 1.0, 1e-9, 0);
  ASSERT_TRUE(k);
  // The main terms come to about 2.001e-9. The upper check at 2.1e-9 keeps the bound from being
  // valid but uselessly loose.
  EXPECT_GE(*k, 1e-12 * (1 + 1e-9) + 2.0 * 1e-9);
  EXPECT_LT(*k, 2.1e-9);
  EXPECT_GE(*mixture_tail_bound(0, 0, 0, 0, -3.0, -1.0, 1.0, 0.0, 0), 3.0 * 0x1p-53);  // |X| of a negative range
  // A product that overflows, or a NaN input, gives no bound at all instead of an infinite one.
  EXPECT_FALSE(mixture_tail_bound(0, 0, 0, 0, 0, 1e308, 1e308, 1e308, 0));
  EXPECT_FALSE(mixture_tail_bound(0, 0, 0, 0, 0, std::nan(""), 1, 1, 0));
}

// Sine, saw and morph tables over the note range, random phases and
// amplitudes, on the reader path and forced onto the harmonic path.
TEST(AffineCarrier, HoldsTheMomentReference) {
  const test_tables::BuiltWavetable sine = test_tables::build(test_tables::sine());
  const test_tables::BuiltWavetable morph = test_tables::build(test_tables::morph());
  struct Table {
    const char* what;
    const test_tables::BuiltWavetable* built;
    double position;
  };
  // Position 0.37 lies between two frames of the morph table, so that row mixes frames, while the
  // other two stay at position 0.
  const Table tables[] = {{"sine", &sine, 0.0}, {"saw", &saw_table(), 0.0}, {"morph", &morph, 0.37}};
  // A fixed seed gives the same phases and amplitudes on each run with the same library, so a
  // failure can be repeated.
  std::mt19937_64 rng(78);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const Table& table : tables) {
    const WavetableGeometry with_cells = test_tables::bound(*table.built);
    // Without the cell views the reader cannot serve the mixture, and the carrier has to sum
    // harmonics instead.
    const WavetableGeometry series_only = without_views(*table.built);
    for (const double hz : {55.0, 440.0, 4000.0}) {
      // Drawn once outside the inner loop, so both paths integrate the same note. The amplitude
      // lies in [0, 4).
      const PhaseTrajectory t = steady(hz, 4.0 * unit(rng), table.position, unit(rng));
      for (const WavetableGeometry* g : {&with_cells, &series_only}) {
        const bool harmonic = g == &series_only;
        PhaseMixtureWork work;
        CarrierRun run;
        run_carrier(run, *g, t, moment_source_limits(), 0, 32, work);
        ASSERT_TRUE(std::holds_alternative<MixtureIntegral>(*run.outcome)) << table.what << " " << hz;
        const MixtureIntegral& integral = std::get<MixtureIntegral>(*run.outcome);
        // The first, one middle and the last sub-interval are compared with the reference; the
        // counters below cover all 32.
        test_carrier::expect_reference(*table.built, integral, t, 3.75e-7, {0, 13, 31}, table.what);
        EXPECT_EQ(work.boundary_panels, 0u);
        EXPECT_EQ(work.affine_attempts, 1u);
        EXPECT_EQ(work.candidate_panels, 32u);
        EXPECT_EQ(work.stable_panels, 32u);
        EXPECT_EQ(work.affine_admitted_intervals, 32u) << table.what;
        // The reader is tried first even when it cannot serve the table, so its attempt counts on
        // the harmonic path too. Only affine_harmonics tells the two paths apart.
        EXPECT_EQ(work.reader_affine_attempts, 1u) << table.what;
        EXPECT_EQ(work.affine_harmonics > 0, harmonic) << table.what;
        // A second call: the same bits and the same counters.
        PhaseMixtureWork again;
        CarrierRun second;
        run_carrier(second, *g, t, moment_source_limits(), 0, 32, again);
        ASSERT_TRUE(std::holds_alternative<MixtureIntegral>(*second.outcome));
        EXPECT_TRUE(test_carrier::same_integral(std::get<MixtureIntegral>(*second.outcome), integral));
        EXPECT_EQ(again, work);
      }
    }
  }
}

// The inputs of one run and what it must return. The limits default to values that let all 32
// sub-intervals through, so a row changes only what it is about.
struct OutcomeCase {
  const char* what;
  std::size_t first = 0;
  std::size_t end = 32;
  // Compared with the running counter and not with the panels of this call: with 100 already
  // counted, a budget of 120 leaves room for 20.
  std::uint32_t panel_budget = 4096;
  std::uint32_t component_budget = 4096;
  double tolerance = 3.75e-7;
  // Nonzero starting counters show that a call adds to them and does not reset them.
  PhaseMixtureWork start{};
  // Expected
  std::size_t outcome = 0;  // the variant index: 0 Integrated, 1 Failed, 2 Declined
  // Read only for outcome 1, as is the index below; the other rows leave a placeholder in both.
  PhaseMixtureFailure failure = PhaseMixtureFailure::InvalidInterval;
  std::uint64_t at = 0;
  // Set for outcomes decided before anything is counted: bad ranges and trajectories that are not
  // steady.
  bool counters_unchanged = false;
};

// Each number breaks one condition of a steady trajectory, at a different node where nodes are
// involved; 0 leaves it steady.
void modify(PhaseTrajectory& t, int which) {
  switch (which) {
    case 1: t.nodes[4].amplitude += 0.25; break;
    case 2: t.nodes[17].phase_offset = 0.5; break;
    case 3: t.nodes[0].position = 0.5; break;
    // One representable step is enough to decline, so the carrier must compare frequencies exactly
    // and not within a margin.
    case 4: t.nodes[19].frequency = std::nextafter(t.nodes[19].frequency, 0.0); break;
    // All nodes stay steady here; the flag alone makes the carrier decline.
    case 5: t.linear_phase = false; break;
    default: break;
  }
}

TEST(AffineCarrier, OutcomesAndCounterDeltas) {
  const WavetableGeometry g = test_tables::bound(saw_table());
  PhaseMixtureWork busy;
  busy.candidate_panels = 100;
  busy.affine_attempts = 7;
  PhaseMixtureWork stable_full;
  stable_full.stable_panels = kMax;
  PhaseMixtureWork attempts_full;
  attempts_full.affine_attempts = kMax;
  struct Row {
    OutcomeCase c;
    int modification;
  };
  // Rows run from early checks to late ones. A bad range fails at its own first index, even when
  // that is 9 with an end of 3. A modulated trajectory declines with its counters untouched.
  // Budget failures report the sub-interval that could not be paid for: at 100 counted panels, a
  // budget of 100 fails at 0 and one of 120 fails at 20. Failures that concern the whole call,
  // such as a full attempt counter, report the first covered index.
  const Row rows[] = {
      {{"first = end", 5, 5, 4096, 4096, 3.75e-7, busy, 1, PhaseMixtureFailure::InvalidInterval, 5, true}, 0},
      {{"end = 33", 0, 33, 4096, 4096, 3.75e-7, busy, 1, PhaseMixtureFailure::InvalidInterval, 0, true}, 0},
      {{"first > end", 9, 3, 4096, 4096, 3.75e-7, busy, 1, PhaseMixtureFailure::InvalidInterval, 9, true}, 0},
      {{"modulated amplitude", 0, 32, 4096, 4096, 3.75e-7, busy, 2, {}, 0, true}, 1},
      {{"modulated offset", 0, 32, 4096, 4096, 3.75e-7, busy, 2, {}, 0, true}, 2},
      {{"modulated position", 0, 32, 4096, 4096, 3.75e-7, busy, 2, {}, 0, true}, 3},
      {{"modulated frequency", 0, 32, 4096, 4096, 3.75e-7, busy, 2, {}, 0, true}, 4},
      {{"no linear phase", 0, 32, 4096, 4096, 3.75e-7, busy, 2, {}, 0, true}, 5},
      {{"panel budget already spent", 0, 32, 100, 4096, 3.75e-7, busy, 1, PhaseMixtureFailure::WorkBudgetExceeded, 0},
       0},
      {{"panel budget out at 20", 0, 32, 120, 4096, 3.75e-7, busy, 1, PhaseMixtureFailure::WorkBudgetExceeded, 20}, 0},
      {{"stable panels full", 3, 32, 4096, 4096, 3.75e-7, stable_full, 1, PhaseMixtureFailure::WorkBudgetExceeded, 3},
       0},
      {{"attempts full", 2, 32, 4096, 4096, 3.75e-7, attempts_full, 1, PhaseMixtureFailure::WorkBudgetExceeded, 2}, 0},
      {{"component budget 0", 4, 32, 4096, 0, 3.75e-7, busy, 1, PhaseMixtureFailure::ComponentBudgetExceeded, 4}, 0},
      {{"a part of the interval", 10, 20, 4096, 4096, 3.75e-7, busy, 0, {}, 0}, 0},
  };
  for (const Row& row : rows) {
    const OutcomeCase& c = row.c;
    PhaseTrajectory t = steady(440.0, 0.5);
    modify(t, row.modification);
    IntegrationLimits limits = moment_source_limits(c.tolerance);
    limits.panel_budget = c.panel_budget;
    limits.component_budget = c.component_budget;
    PhaseMixtureWork work = c.start;
    CarrierRun run;
    run_carrier(run, g, t, limits, c.first, c.end, work);
    // The variant index must be settled before std::get below, which throws on the wrong
    // alternative.
    ASSERT_EQ(run.outcome->index(), c.outcome) << c.what;
    if (c.counters_unchanged) {
      EXPECT_EQ(work, c.start) << c.what;
    }
    if (c.outcome == 1) {
      const auto& error = std::get<PhaseMixtureIntegrationError>(*run.outcome);
      EXPECT_EQ(error.failure, c.failure) << c.what;
      EXPECT_EQ(error.interval_index, c.at) << c.what;
      // The failure concerns the whole sub-interval, so its bounds are the full range 0 to 1.
      EXPECT_EQ(error.begin, 0.0) << c.what;
      EXPECT_EQ(error.end, 1.0) << c.what;
      // The error carries the counters as they stood at the failure, including marks made before
      // it.
      EXPECT_EQ(error.work, work) << c.what;
    }
  }
  // The budget running out at sub-interval 20 leaves candidate_panels at the budget.
  {
    IntegrationLimits limits = moment_source_limits();
    limits.panel_budget = 120;
    PhaseMixtureWork work = busy;
    CarrierRun run;
    run_carrier(run, g, steady(440.0, 0.5), limits, 0, 32, work);
    EXPECT_EQ(work.candidate_panels, 120u);
    // Sub-intervals 0 to 19 were marked stable before the budget stopped number 20. The attempt
    // was counted first, which takes affine_attempts from 7 to 8.
    EXPECT_EQ(work.stable_panels, 20u);
    EXPECT_EQ(work.affine_attempts, 8u);
  }
  // A component failure keeps the marks made before it.
  {
    IntegrationLimits limits = moment_source_limits();
    limits.component_budget = 0;
    PhaseMixtureWork work;
    CarrierRun run;
    run_carrier(run, g, steady(440.0, 0.5), limits, 0, 32, work);
    EXPECT_EQ(work.affine_attempts, 1u);
    // All 32 panels are marked before the first component is tried, and a component refused by the
    // budget does not count as an attempt.
    EXPECT_EQ(work.candidate_panels, 32u);
    EXPECT_EQ(work.component_attempts, 0u);
  }
  // Only the covered sub-intervals are filled.
  {
    PhaseMixtureWork work;
    CarrierRun run;
    run_carrier(run, g, steady(440.0, 0.5), moment_source_limits(), 10, 20, work);
    const auto& integral = std::get<MixtureIntegral>(*run.outcome);
    for (std::size_t j = 0; j < 32; ++j) EXPECT_EQ(integral.intervals[j].panels, j >= 10 && j < 20 ? 1u : 0u) << j;
    // The counter began at zero, so its total is just the ten sub-intervals 10 to 19, and the
    // result reports the same number.
    EXPECT_EQ(work.candidate_panels, 10u);
    EXPECT_EQ(integral.candidate_panels, 10u);
  }
}

TEST(AffineCarrier, AllSilentFramesDeclineBeforeTheAttempt) {
  const test_tables::BuiltWavetable built = test_tables::build(test_tables::silent());
  const WavetableGeometry g = test_tables::bound(built);
  PhaseMixtureWork work;
  CarrierRun run;
  run_carrier(run, g, steady(440.0, 1.0), moment_source_limits(), 0, 32, work);
  EXPECT_TRUE(std::holds_alternative<MixtureDeclined>(*run.outcome));
  // Not even affine_attempts moves, unlike a decline for an exceeded tolerance, which leaves its
  // attempt and panels counted.
  EXPECT_EQ(work, PhaseMixtureWork{});
}

// A zero amplitude: every moment [−E, E] with E = K/8, Integrated exactly when
// E is within the tolerance, on both paths.
TEST(AffineCarrier, ZeroAmplitudeGivesTheAllowanceAlone) {
  const WavetableGeometry with_cells = test_tables::bound(saw_table());
  const WavetableGeometry series_only = without_views(saw_table());
  const PhaseTrajectory t = steady(440.0, 0.0);
  for (const WavetableGeometry* g : {&with_cells, &series_only}) {
    PhaseMixtureWork work;
    CarrierRun run;
    run_carrier(run, *g, t, moment_source_limits(), 0, 32, work);
    ASSERT_TRUE(std::holds_alternative<MixtureIntegral>(*run.outcome));
    // K is computed again from the run's own anchors and slots, so it can be compared with the
    // result bit for bit.
    const IntegrationContext context{*g, *IntegrationSettings::make(moment_source_limits()), &*run.anchors, &run.slots};
    const double k = *carrier_tail_bound(context, test_carrier::point_mixture(*g, 0.0, 440.0));
    // The same outward-rounded product the moments are expected to use. With a different rounding,
    // the exact comparisons below could miss by one step.
    const double e = Enclosure::mul({0.125, 0.125}, Enclosure::point(k)).upper;
    for (const IntervalMoments& slot : std::get<MixtureIntegral>(*run.outcome).intervals) {
      for (const Enclosure& m : slot.moments) {
        EXPECT_EQ(m.lower, -e);
        EXPECT_EQ(m.upper, e);
      }
    }
    // With zero amplitude each coefficient sum is exactly zero, so no harmonic is counted on
    // either path.
    EXPECT_EQ(work.affine_harmonics, 0u);
    // The zero-weight components are kept.
    EXPECT_GE(work.component_attempts, 1u);
    EXPECT_EQ(work.affine_component_attempts, work.component_attempts);
    // This is the condition for an integrated result; the next test puts E on the other side of
    // it.
    EXPECT_LE(e, 3.75e-7);
  }
}

// With constant controls E = K/8 is the amplitude allowance (a few subnormals)
// times the table's bounds: a sine scaled to 1e300 lifts it to about 1e-24,
// above a tolerance of 1e-30 whose shares all stay positive. Both paths
// decline: the reader before any cell, the harmonic path with no harmonic
// counted.
TEST(AffineCarrier, ZeroAmplitudeAboveTheToleranceDeclines) {
  std::vector<test::Harmonics> loud = test_tables::sine();
  // Only the table's bounds need to grow: the amplitude stays zero, so the signal is still silent.
  for (auto& c : loud[0]) c *= 1e300;
  const test_tables::BuiltWavetable built = test_tables::build(loud);
  const WavetableGeometry with_cells = test_tables::bound(built);
  const WavetableGeometry series_only = without_views(built);
  const IntegrationLimits limits = moment_source_limits(1e-30);
  const auto shares = IntegrationLimits::tolerance_shares(limits);
  ASSERT_TRUE(shares);
  // If a share had rounded to zero, the settings could not be made, and the decline below would
  // not be about E.
  EXPECT_GT(shares->per_boundary, 0.0);
  const PhaseTrajectory t = steady(440.0, 0.0);
  for (const WavetableGeometry* g : {&with_cells, &series_only}) {
    const char* what = g == &with_cells ? "reader path" : "harmonic path";
    PhaseMixtureWork work;
    CarrierRun run;
    run_carrier(run, *g, t, limits, 0, 32, work);
    const IntegrationContext context{*g, *IntegrationSettings::make(limits), &*run.anchors, &run.slots};
    const double k = *carrier_tail_bound(context, test_carrier::point_mixture(*g, 0.0, 440.0));
    // Shows that E really exceeds the tolerance, so the decline has the intended cause.
    EXPECT_GT(Enclosure::mul({0.125, 0.125}, Enclosure::point(k)).upper, 1e-30) << what;
    EXPECT_TRUE(std::holds_alternative<MixtureDeclined>(*run.outcome)) << what;
    EXPECT_EQ(work.affine_harmonics, 0u) << what;
    // Zero pieces and cells mean the allowance was checked before any table data was read.
    EXPECT_EQ(work.reader_cell_pieces, 0u) << what;
    EXPECT_EQ(work.reader_moment_cells, 0u) << what;
    EXPECT_EQ(work.affine_admitted_intervals, 0u) << what;
  }
}

// A zero advance on the harmonic path: one rotor for every sub-interval, each
// moment 2·Re(C·R)/8 summed over the harmonics.
TEST(AffineCarrier, ZeroAdvanceTurnsNoRotor) {
  const test_tables::BuiltWavetable built = test_tables::build(test_tables::morph());
  const WavetableGeometry g = without_views(built);
  // Between frames 1 (16 harmonics) and 2 (9): the higher harmonics come from frame 1 alone.
  PhaseTrajectory t = steady(440.0, 0.75, 0.375, 0.3);
  t.advance = 0.0;
  // The node phases must agree with the zero advance, so all of them are set to the starting phase
  // of 0.3.
  for (TrajectoryNode& node : t.nodes) node.phase = 0.3;
  PhaseMixtureWork work;
  CarrierRun run;
  run_carrier(run, g, t, moment_source_limits(), 0, 32, work);
  ASSERT_TRUE(std::holds_alternative<MixtureIntegral>(*run.outcome));
  const WavetableMixture mixture = test_carrier::point_mixture(g, 0.375, 440.0);
  // One level with two frames. The sum below leaves out the level weight, which is right only
  // while that weight is 1.
  ASSERT_EQ(mixture.count, 2u);
  long double expected = 0.0L;
  std::size_t sounding = 0;
  // Sixteen is the larger of the two harmonic counts. From z = 9 on, the frame with nine harmonics
  // is skipped and the other contributes alone.
  for (std::size_t z = 0; z < 16; ++z) {
    std::complex<long double> c = 0.0L;
    for (std::size_t i = 0; i < mixture.count; ++i) {
      const MixtureTerm& term = mixture.terms[i];
      const WavetableFrame& frame = g.table->levels[term.level].frames[term.frame];
      if (frame.harmonic_count() <= z) continue;
      // The amplitude of 0.75 times the midpoint of the frame weight's enclosure. Halving each end
      // before the sum gives that midpoint.
      const long double w =
          0.75L * (0.5L * term.frame_weight.intercept.lower + 0.5L * term.frame_weight.intercept.upper);
      c += w * std::complex<long double>(frame.coefficients[z].re, frame.coefficients[z].im);
    }
    // Follows the carrier's own rule of skipping exact zero sums, so that sounding can be compared
    // with affine_harmonics.
    if (c == std::complex<long double>(0.0L)) continue;
    ++sounding;
    // Index z stands for harmonic z + 1. The first harmonic turns by 2π · 0.3, the second by 2π ·
    // 0.6.
    const long double angle = 2.0L * 3.14159265358979323846264338327950288L * static_cast<long double>(z + 1) * 0.3L;
    // Twice the real part accounts for the conjugate coefficient, and the eighth is the weight of
    // one of the eight moments. Since the phase stands still, all eight are equal.
    expected += 2.0L * std::real(c * std::polar(1.0L, angle)) / 8.0L;
  }
  EXPECT_EQ(work.affine_harmonics, sounding);
  for (const IntervalMoments& slot : std::get<MixtureIntegral>(*run.outcome).intervals) {
    for (const Enclosure& m : slot.moments) {
      // The slack of 1e-15 covers the rounding of the long double sum itself.
      EXPECT_LE(static_cast<long double>(m.lower), expected + 1e-15L);
      EXPECT_GE(static_cast<long double>(m.upper), expected - 1e-15L);
      // A very wide enclosure would pass the two checks above, so its middle must also lie close
      // to the expected value.
      EXPECT_NEAR(0.5 * m.lower + 0.5 * m.upper, static_cast<double>(expected), 1e-12);
    }
  }
}

// Harmonics whose coefficient sum is exactly zero are skipped uncounted.
TEST(AffineCarrier, ZeroCoefficientSumsAreSkipped) {
  const test_tables::BuiltWavetable built = test_tables::build(test_tables::top_harmonic_alone());
  const WavetableGeometry g = without_views(built);
  PhaseMixtureWork work;
  CarrierRun run;
  // At 55 Hz the 64th harmonic sounds at 3520 Hz. The count of 1 below shows that the chosen level
  // still contains it and that the 63 zero harmonics were passed over.
  run_carrier(run, g, steady(55.0, 1.0), moment_source_limits(), 0, 32, work);
  ASSERT_TRUE(std::holds_alternative<MixtureIntegral>(*run.outcome));
  EXPECT_EQ(work.affine_harmonics, 1u);
  test_carrier::expect_reference(built, std::get<MixtureIntegral>(*run.outcome), steady(55.0, 1.0), 3.75e-7, {0, 31},
                                 "harmonic 64 alone");
}

// A tolerance the harmonic path cannot keep: Declined, the attempt counted.
TEST(AffineCarrier, MomentsOverTheToleranceDecline) {
  const WavetableGeometry g = without_views(saw_table());
  PhaseMixtureWork work;
  CarrierRun run;
  // Both paths must be out of reach of this tolerance: the views are gone, and at amplitude 4 the
  // rounding radii alone exceed 1e-15.
  run_carrier(run, g, steady(4000.0, 4.0), moment_source_limits(1e-15), 0, 32, work);
  EXPECT_TRUE(std::holds_alternative<MixtureDeclined>(*run.outcome));
  EXPECT_EQ(work.affine_attempts, 1u);
  EXPECT_EQ(work.candidate_panels, 32u);
}

TEST(AffineCarrier, AllocatesNothing) {
  // Tables, geometries and the prepared trajectory are all built before the guard is armed,
  // because building them may allocate.
  const WavetableGeometry with_cells = test_tables::bound(saw_table());
  const WavetableGeometry series_only = without_views(saw_table());
  const PhaseTrajectory t = steady(1000.0, 0.8);
  for (const WavetableGeometry* g : {&with_cells, &series_only}) {
    const auto prepared = prepare_trajectory(t);
    ASSERT_TRUE(prepared);
    PhaseMixtureWork work;
    ValueProducts slots;
    // From here to disarm() nothing may allocate: the anchors, the settings, the context and the
    // integration itself, on either path.
    test::RealtimeGuard guard;
    const auto anchors = build_trajectory_anchors(*prepared);
    const IntegrationContext context{*g, *IntegrationSettings::make(moment_source_limits()), &*anchors, &slots};
    const MixtureOutcome outcome = integrate_affine_carrier(context, t, 0, 32, work);
    // Disarmed before the assertions, since a failing one allocates its message.
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_TRUE(std::holds_alternative<MixtureIntegral>(outcome));
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
