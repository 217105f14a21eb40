// The integration entry: trajectory and reference-frame checks, the carrier
// first and the partition after it, and moving output intervals against the
// MPFR reference.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <variant>

#include "carrier_check.hpp"
#include "moving_check.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo::reconstruction {
namespace {

using test_carrier::CarrierRun;
using test_moving::kSourceLimits;
using test_moving::tables;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The settings are made once and shared by the tests. The limits must be ones that make accepts,
// since its result is dereferenced without a check.
const IntegrationSettings& settings() {
  static const IntegrationSettings s = *IntegrationSettings::make(kSourceLimits);
  return s;
}

PhaseTrajectory steady_note(double hz, double amplitude) {
  tambrelo::test::TrajectoryControls c;
  c.frequency = hz;
  c.amplitude = amplitude;
  c.phase = 0.3;
  return tambrelo::test::steady_trajectory(c);
}

// Work as a stale record would hold it.
PhaseMixtureWork dirty() {
  // Three counters start non-zero, so a call that adds to the caller's record without clearing it
  // first gives wrong counts.
  PhaseMixtureWork w;
  w.candidate_panels = 9;
  w.affine_attempts = 3;
  w.zero_components = 5;
  return w;
}

// The record inside this error is empty, so comparing with it checks the failure, its place and
// the absence of counted work together.
const PhaseMixtureIntegrationError kInvalid{PhaseMixtureFailure::InvalidTrajectory, 0, 0.0, 1.0, {}};

TEST(PhaseMixtureIntegration, ANonFiniteNodeIsAnInvalidTrajectoryWithNoWork) {
  struct Case {
    const char* what;
    std::size_t node;
    // A pointer to member lets one loop damage a different field in each case.
    double TrajectoryNode::*field;
    double value;
  };
  const Case cases[] = {
      {"NaN phase", 3, &TrajectoryNode::phase, nan},
      {"infinite amplitude", 19, &TrajectoryNode::amplitude, inf},
      {"NaN frequency at the interval start", 9, &TrajectoryNode::frequency, nan},
      {"infinite offset", 0, &TrajectoryNode::phase_offset, -inf},
      {"NaN position", 10, &TrajectoryNode::position, nan},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the same moving trajectory, so exactly one value is
    // bad.
    PhaseTrajectory t = test_moving::moving_case(0).trajectory;
    t.nodes[c.node].*c.field = c.value;
    PhaseMixtureWork work = dirty();
    const auto out = integrate_phase_mixture(settings(), t, tables().saw, work);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), kInvalid) << c.what;
    // The caller's record must be cleared on refusal too; the stale counts from dirty may not
    // remain.
    EXPECT_EQ(work, PhaseMixtureWork{}) << c.what;
  }
}

// The saw with its first frame's Taylor bounds replaced.
WavetableGeometry with_bounds(void (*edit)(std::array<double, 25>&)) {
  auto copy = std::make_shared<MipTable>(*tables().saw.table);
  edit(copy->levels[0].frames[0].taylor_bounds);
  UnboundWavetableGeometry u = tables().saw_built.geometry;
  u.table = SharedBlock<MipTable>(copy);
  return *WavetableGeometry::bind_rate(u, std::nullopt);
}

TEST(PhaseMixtureIntegration, TheReferenceFrameNeedsFiniteBoundsThatAreNotNegative) {
  struct Case {
    const char* what;
    void (*edit)(std::array<double, 25>&);
    bool valid;
  };
  const Case cases[] = {
      {"as built", [](std::array<double, 25>&) {}, true},
      {"one negative bound", [](std::array<double, 25>& b) { b[7] = -1e-300; }, false},
      {"a NaN bound", [](std::array<double, 25>& b) { b[24] = nan; }, false},
      {"an infinite bound", [](std::array<double, 25>& b) { b[0] = inf; }, false},
      {"every bound −0.0", [](std::array<double, 25>& b) { b.fill(-0.0); }, true},
  };
  for (const Case& c : cases) {
    const WavetableGeometry g = with_bounds(c.edit);
    // The predicate is checked alone first, then the integration entry must come to the same
    // verdict.
    EXPECT_EQ(WavetableFrame::has_valid_bounds(g.table->levels[0].frames[0]), c.valid) << c.what;
    // A steady note and a moving interval are both tried, so the bounds have to be checked
    // whichever way the interval would be settled.
    for (const PhaseTrajectory& t : {steady_note(440.0, 0.5), test_moving::moving_case(0).trajectory}) {
      PhaseMixtureWork work = dirty();
      const auto out = integrate_phase_mixture(settings(), t, g, work);
      if (c.valid) {
        // Valid bounds only exclude this one error. Bounds that are all zero do not describe the
        // saw, so another failure is allowed.
        EXPECT_TRUE(out || out.error() != kInvalid) << c.what;
      } else {
        ASSERT_FALSE(out) << c.what;
        EXPECT_EQ(out.error(), kInvalid) << c.what;
        EXPECT_EQ(work, PhaseMixtureWork{}) << c.what;
      }
    }
  }
}

TEST(PhaseMixtureIntegration, ASteadyNoteTakesTheCarrierAlone) {
  PhaseMixtureWork work = dirty();
  // The stale record held 3 attempts and 9 panels, so the exact counts of 1 and 32 below also show
  // that counting starts from zero.
  const auto out = integrate_phase_mixture(settings(), steady_note(440.0, 0.5), tables().saw, work);
  ASSERT_TRUE(out);
  EXPECT_EQ(work.affine_attempts, 1u);
  EXPECT_EQ(work.affine_admitted_intervals, 32u);
  EXPECT_EQ(work.candidate_panels, 32u);
  EXPECT_EQ(work.boundary_panels, 0u);
  EXPECT_EQ(work.reader_hull_calls, 0u);
  EXPECT_EQ(work.reader_polynomial_attempts, 0u);
  EXPECT_EQ(work.zero_components, 0u) << "zeroed at entry";
  // One panel in each interval agrees with the 32 candidate panels: no interval was split.
  for (const IntervalMoments& m : out->intervals) EXPECT_EQ(m.panels, 1u);
}

// Without frame views and with a tolerance the harmonic path cannot keep, the
// carrier counts its attempt and 32 panels, then declines: the partition goes
// on from those counts (and here runs out of boundary hulls on its own).
TEST(PhaseMixtureIntegration, ACarrierDeclineLeavesItsCountsToThePartition) {
  const WavetableGeometry g = test_carrier::without_views(tables().saw_built);
  IntegrationLimits l = kSourceLimits;
  l.tolerance = 1e-12;
  CarrierRun run;
  PhaseMixtureWork carrier;
  // The carrier is first run alone over the 32 intervals to record the counts it leaves when it
  // declines. They are the baseline for the full call below.
  test_carrier::run_carrier(run, g, steady_note(4000.0, 4.0), l, 0, 32, carrier);
  ASSERT_TRUE(std::holds_alternative<MixtureDeclined>(*run.outcome));
  ASSERT_EQ(carrier.affine_attempts, 1u);
  ASSERT_EQ(carrier.candidate_panels, 32u);
  PhaseMixtureWork work = dirty();
  const auto out = integrate_phase_mixture(*IntegrationSettings::make(l), steady_note(4000.0, 4.0), g, work);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().failure, PhaseMixtureFailure::BoundaryBudgetExceeded);
  // The error carries the same counts as the caller's record, so either can be used to see how far
  // the integration came.
  EXPECT_EQ(out.error().work, work);
  // Every carrier count stays; the partition's panels come on top of its 32.
  for (std::size_t f = 0; f < 32; ++f) {
    const std::uint64_t before = carrier.widened()[f];
    const std::uint64_t after = work.widened()[f];
    EXPECT_GE(after, before) << PhaseMixtureWork::field_names()[f];
    // Counters of the affine path belong to the carrier, so they must be unchanged after the
    // partition. The other counters may only grow.
    if (PhaseMixtureWork::field_names()[f].starts_with("affine") ||
        PhaseMixtureWork::field_names()[f].starts_with("reader_affine")) {
      EXPECT_EQ(after, before) << PhaseMixtureWork::field_names()[f];
    }
  }
  // The carrier alone accounts for 32 panels, so a larger number proves that the partition ran
  // after the decline and did not reset the count.
  EXPECT_GT(work.candidate_panels, 32u);
  EXPECT_GT(work.component_attempts, 0u);
}

TEST(PhaseMixtureIntegration, TwoCallsGiveTheSameBitsAndCounters) {
  for (const std::uint64_t seed : {0u, 1u, 2u, 3u}) {
    const test_moving::MovingCase c = test_moving::moving_case(seed);
    PhaseMixtureWork first;
    // The second record starts with stale counts and the first one empty. Equal results then show
    // that neither the integral nor the counters depend on what the caller's record held.
    PhaseMixtureWork second = dirty();
    const auto a = integrate_phase_mixture(settings(), c.trajectory, *c.geometry, first);
    const auto b = integrate_phase_mixture(settings(), c.trajectory, *c.geometry, second);
    ASSERT_TRUE(a && b) << seed;
    EXPECT_TRUE(test_carrier::same_integral(*a, *b)) << seed;
    EXPECT_EQ(first, second) << seed;
  }
}

TEST(PhaseMixtureIntegration, NothingAllocates) {
  const test_moving::MovingCase moving = test_moving::moving_case(0);
  const test_moving::MovingCase sweep = test_moving::moving_case(2);
  const PhaseTrajectory steady = steady_note(440.0, 0.5);
  PhaseTrajectory broken = steady;
  // A non-finite phase sends the last call down the refusal path, which must not allocate either.
  broken.nodes[4].phase = nan;
  PhaseMixtureWork work;
  tambrelo::test::RealtimeGuard guard;
  // The trajectories are built before the guard, and the outcomes are gathered in one flag so that
  // no test assertion runs between the calls. The chain stops at the first unexpected outcome, in
  // which case the flag is false and the test fails.
  const bool ok = integrate_phase_mixture(settings(), moving.trajectory, *moving.geometry, work).has_value() &&
                  integrate_phase_mixture(settings(), sweep.trajectory, *sweep.geometry, work).has_value() &&
                  integrate_phase_mixture(settings(), steady, tables().saw, work).has_value() &&
                  !integrate_phase_mixture(settings(), broken, tables().saw, work).has_value();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_TRUE(ok);
}

// A few hundred of the seeded moving intervals; the rest run in the slow
// tests. Between them they take every way of settling a panel.
TEST(PhaseMixtureIntegration, MovingIntervalsHoldTheReference) {
  // These sums run over all seeds of the loop, since a single interval need not take every path.
  std::uint64_t boundary = 0, hulls = 0, read = 0, fallbacks = 0, completed = 0, split = 0;
  for (std::uint64_t seed = 0; seed < test_moving::kUnitCases; ++seed) {
    const PhaseMixtureWork w = test_moving::expect_moving(seed);
    boundary += w.boundary_panels;
    hulls += w.boundary_admitted_panels;
    read += w.reader_polynomial_admitted_panels;
    fallbacks += w.reader_polynomial_fallbacks;
    completed += w.derivative_anchor_completion_attempts;
    // The intervals number 32, so one panel each gives 32 and a count of 33 already means that
    // some interval was split.
    split += w.candidate_panels > 32 ? 1 : 0;  // the carrier counts no panel of a moving interval
  }
  // Each sum must be positive, or the seeds have stopped reaching that path and the reference
  // check no longer covers it. A change to the seeds or to their number can cause this without any
  // wrong integral.
  EXPECT_GT(boundary, 0u);
  EXPECT_GT(hulls, 0u);
  EXPECT_GT(read, 0u);
  EXPECT_GT(fallbacks, 0u);
  EXPECT_GT(completed, 0u);
  EXPECT_GT(split, 0u);
}

}  // namespace
}  // namespace tambrelo::reconstruction
