// The adaptive panel partition: its outcomes and exact counter deltas, the
// order in which it takes panels, the boundary ledger and the per-panel
// allowances and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "carrier_check.hpp"
#include "moving_check.hpp"
#include "support/enclosure_expect.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/phase_reconstruction/panel_partition.hpp"

namespace tambrelo::reconstruction {
namespace {

using test_moving::kSourceLimits;
using test_moving::tables;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The distance from zero to the next double on either side. The allowance checks below expect
// -kTiny where a zero result is stepped down, and kTiny where it is stepped up.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// A sine table at 48 kHz for the hull cases.
const test_tables::BuiltWavetable& sine_built() {
  // Built at first use and kept for the rest of the run; sine() binds it and open_sine() starts
  // again from its unbound geometry.
  static const test_tables::BuiltWavetable built = test_tables::build(test_tables::sine());
  return built;
}
const WavetableGeometry& sine() {
  static const WavetableGeometry g = test_tables::bound(sine_built());
  return g;
}

// The same with a stored hull of the whole line.
const WavetableGeometry& open_sine() {
  static const WavetableGeometry g = [] {
    // The stored hulls are widened in a copy of the table, because writing to the one sine() holds
    // would change the hull cases of the other tests too.
    auto copy = std::make_shared<MipTable>(*sine().table);
    for (auto& level : copy->stored_hulls) {
      for (Enclosure& hull : level) hull = Enclosure::entire();
    }
    // The new table goes into the unbound geometry, which is then bound afresh, so the result
    // differs from sine() in its stored hulls alone. With those infinite, a finite hull has to
    // come from somewhere other than the table.
    UnboundWavetableGeometry u = sine_built().geometry;
    u.table = SharedBlock<MipTable>(copy);
    return *WavetableGeometry::bind_rate(u, std::nullopt);
  }();
  return g;
}

// A steady sine advancing `turns` per output interval.
PhaseTrajectory turning(double turns, double amplitude = 1.0) {
  // At 48000 output intervals per second, f Hz advances f/48000 turns in each. Divided over 32
  // sub-intervals, turns = 8 gives a quarter turn per sub-interval, 32 a whole one and 64 two; 0
  // keeps the phase at 0.125.
  tambrelo::test::TrajectoryControls c;
  c.frequency = turns * 48000.0;
  c.amplitude = amplitude;
  c.phase = 0.125;
  return tambrelo::test::steady_trajectory(c);
}

// Everything the entry would hold for the partition, with the frequency drift
// allowance replaced when asked.
struct Partition {
  // Held by reference, so the geometry passed in must outlive the Partition; the tests pass static
  // fixtures or locals declared earlier.
  const WavetableGeometry& geometry;
  PhaseTrajectory trajectory;
  TrajectoryAnchors anchors;
  // Members are initialised in the order they are declared, whatever the initialiser list says.
  // The anchors and these tables must stay above controls, whose build call takes both; moved
  // below it, they would be used before they exist.
  ControlTables tables{};
  ValidatedControls controls;
  IntegrationSettings settings;

  // Does the preparation that partition_block and partition_interval expect to find done:
  // trajectory to anchors, anchors to controls, limits to settings. Without a frequency_drift the
  // allowance computed from the trajectory stands.
  Partition(const WavetableGeometry& g, const PhaseTrajectory& t, const IntegrationLimits& limits,
            std::optional<Enclosure> frequency_drift = std::nullopt)
      : geometry(g),
        trajectory(t),
        anchors(anchored(t, frequency_drift)),
        controls(ValidatedControls::build(anchors, nullptr, g.table->levels[0].frames[0],
                                          IntegrationSettings::make(limits)->packed(), tables)),
        settings(*IntegrationSettings::make(limits)) {}
  Partition(const Partition&) = delete;

  static TrajectoryAnchors anchored(const PhaseTrajectory& t, std::optional<Enclosure> drift) {
    TrajectoryAnchors a = *build_trajectory_anchors(*prepare_trajectory(t));
    // Index 2 is the frequency channel, in the order phase, amplitude, frequency, position. The
    // allowance is replaced after the anchors are built, so the channel polynomials still describe
    // the real trajectory and just the choice between hull and precise panels is forced.
    if (drift) a.allowances[2] = *drift;
    return a;
  }
  // Runs all 32 sub-intervals. The work counters go in and out: what they hold on entry counts as
  // already spent against the budgets, which the tests use to start a run near or at a limit.
  tl::expected<MixtureIntegral, PhaseMixtureIntegrationError> block(PhaseMixtureWork& work) const {
    const IntegrationContext context{geometry, settings, &anchors, nullptr};
    return partition_block(PartitionContext{context, controls}, trajectory, work);
  }
  // Runs sub-interval i alone, so that its first panel is the first one counted and no earlier
  // sub-interval uses up the budget.
  tl::expected<IntervalMoments, PhaseMixtureIntegrationError> interval(std::size_t i, PhaseMixtureWork& work) const {
    const IntegrationContext context{geometry, settings, &anchors, nullptr};
    CompletionScratch scratch;
    return partition_interval(PartitionContext{context, controls}, trajectory, i, work, scratch);
  }
};

// Takes the limits by value and changes four of them. The panel and component budgets keep the
// values of the limits passed in, and tests that need others set them on the result.
IntegrationLimits with(IntegrationLimits l, double tolerance, double share, std::uint32_t boundary_budget,
                       std::uint8_t depth) {
  l.tolerance = tolerance;
  l.boundary_share = share;
  l.boundary_budget = boundary_budget;
  l.depth_limit = depth;
  return l;
}

TEST(PanelPartition, SharesThatAreNotPositiveFailBeforeAnyPanel) {
  const PhaseTrajectory t = test_moving::moving_case(0).trajectory;
  struct Case {
    const char* what;
    IntegrationLimits limits;
  };
  // A boundary share of 0 leaves the boundary panels no tolerance, and a share of 1 leaves none
  // for the others, as 1 - 1 = 0. The NaN rows fail too, so a check written as "x <= 0" would let
  // them through. A boundary budget of 0 must end in the same error.
  const Case cases[] = {
      {"boundary share 0", with(kSourceLimits, 3.75e-7, 0.0, 64, 32)},
      {"boundary share 1", with(kSourceLimits, 3.75e-7, 1.0, 64, 32)},
      {"tolerance 0", with(kSourceLimits, 0.0, 0.25, 64, 32)},
      {"negative tolerance", with(kSourceLimits, -1e-3, 0.25, 64, 32)},
      {"NaN tolerance", with(kSourceLimits, nan, 0.25, 64, 32)},
      {"NaN share", with(kSourceLimits, 3.75e-7, nan, 64, 32)},
      {"boundary budget 0", with(kSourceLimits, 3.75e-7, 0.25, 0, 32)},
  };
  for (const Case& c : cases) {
    const Partition p(tables().saw, t, c.limits);
    PhaseMixtureWork work;
    // A start value other than zero shows that the counter is left alone, neither advanced nor
    // reset.
    work.candidate_panels = 40;
    const auto out = p.block(work);
    ASSERT_FALSE(out) << c.what;
    // Built after the call, so it carries the counters as the call left them. Comparing whole
    // errors therefore also checks that the work in the error is the caller's work, along with the
    // first sub-interval and its full range [0, 1].
    const PhaseMixtureIntegrationError want{PhaseMixtureFailure::AccuracyNotMet, 0, 0.0, 1.0, work};
    EXPECT_EQ(out.error(), want) << c.what;
    EXPECT_EQ(work.candidate_panels, 40u) << c.what;
  }
}

TEST(PanelPartition, PanelsCountTheirOwnAndTheShareSpentOnEntry) {
  const Partition p(tables().saw, test_moving::moving_case(0).trajectory, kSourceLimits);
  PhaseMixtureWork fresh;
  const auto first = p.block(fresh);
  ASSERT_TRUE(first);
  // With counters that start at zero there is no entry share, so the panels of the 32
  // sub-intervals must add up to the total exactly.
  std::uint32_t own = 0;
  for (const IntervalMoments& m : first->intervals) {
    EXPECT_GE(m.panels, 1u);
    own += m.panels;
  }
  EXPECT_EQ(own, fresh.candidate_panels);
  EXPECT_EQ(first->candidate_panels, fresh.candidate_panels);
  // 70 panels spent before: ⌊70/32⌋ = 2 more on every interval, same moments.
  PhaseMixtureWork spent;
  spent.candidate_panels = 70;
  const auto again = p.block(spent);
  ASSERT_TRUE(again);
  for (std::size_t i = 0; i < 32; ++i) {
    // The shares show 2 · 32 = 64 of the 70 earlier panels. The remaining 6 appear in no
    // sub-interval, just in the totals checked after the loop, so summing the panels fields here
    // would fall short of the total by 6.
    EXPECT_EQ(again->intervals[i].panels, first->intervals[i].panels + 2) << i;
    for (std::size_t k = 0; k < 8; ++k) {
      // Compared bit for bit, because earlier work may change the accounting but not one rounding
      // of the result.
      EXPECT_TRUE(dsp::test::same_bits(again->intervals[i].moments[k], first->intervals[i].moments[k])) << i;
    }
  }
  EXPECT_EQ(again->candidate_panels, 70 + fresh.candidate_panels);
  EXPECT_EQ(spent.candidate_panels, 70 + fresh.candidate_panels);
}

TEST(PanelPartition, PanelBudgetFailures) {
  const Partition counted(tables().saw, test_moving::moving_case(0).trajectory, kSourceLimits);
  PhaseMixtureWork fresh;
  const auto whole = counted.block(fresh);
  ASSERT_TRUE(whole);
  // Taken from a run that starts at zero, so the sum is exactly what sub-intervals 0 to 4 take,
  // with no entry share mixed in.
  std::uint32_t before5 = 0;
  for (std::size_t i = 0; i < 5; ++i) before5 += whole->intervals[i].panels;

  // Spent on entry: the first panel fails over [0, 1], the count unchanged.
  {
    IntegrationLimits l = kSourceLimits;
    l.panel_budget = 12;
    const Partition p(tables().saw, counted.trajectory, l);
    PhaseMixtureWork work;
    work.candidate_panels = 12;
    const auto out = p.block(work);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), (PhaseMixtureIntegrationError{PhaseMixtureFailure::WorkBudgetExceeded, 0, 0.0, 1.0, work}));
    EXPECT_EQ(work.candidate_panels, 12u);
  }
  // Running out in interval 5: that error alone, the count at the budget.
  {
    IntegrationLimits l = kSourceLimits;
    // The first five sub-intervals use the budget up to its last panel and still succeed; the
    // first panel of sub-interval 5 is the one refused. A check that failed on reaching the
    // budget, not on passing it, would report index 4.
    l.panel_budget = before5;
    const Partition p(tables().saw, counted.trajectory, l);
    PhaseMixtureWork work;
    const auto out = p.block(work);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().failure, PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(out.error().interval_index, 5u);
    EXPECT_EQ(out.error().work, work);
    // The refused panel is not counted, so the counter ends at the budget and not one above it.
    EXPECT_EQ(work.candidate_panels, before5);
  }
}

// With the frequency drift unusable every panel is a boundary panel: the hull
// alone settles it, no component is tried. A steady phase reads one point of
// the sine, so each interval's [0, 1] is admitted at once.
TEST(PanelPartition, AnUnusableFrequencyDriftSendsEveryPanelToTheHull) {
  const PhaseTrajectory still = turning(0.0);
  // The upper end makes each of these unusable: NaN, below zero by the smallest of margins, or
  // infinite. The third has a valid lower end of 0, so looking at the lower end alone would miss
  // it.
  for (const Enclosure drift : {Enclosure{nan, nan}, Enclosure{-1.0, -1e-300}, Enclosure{0.0, inf}}) {
    const Partition p(sine(), still, kSourceLimits, drift);
    PhaseMixtureWork work;
    const auto out = p.block(work);
    ASSERT_TRUE(out) << drift.upper << ": " << debug(out.error());
    // The whole structure is compared, so the counters not set here must be zero, among them the
    // component attempts and the stable panels.
    PhaseMixtureWork want;
    want.candidate_panels = 32;
    want.boundary_panels = 32;
    want.reader_hull_calls = 32;
    want.boundary_admitted_panels = 32;
    EXPECT_EQ(work, want) << drift.upper;
    // Each interval is its first panel [0, 1], whose weights are all exactly
    // 1/8: the eight moments of its hull are the same.
    for (const IntervalMoments& m : out->intervals) {
      EXPECT_EQ(m.panels, 1u);
      for (const Enclosure& e : m.moments) EXPECT_TRUE(dsp::test::same_bits(e, m.moments[0]));
      // Keeps the equality above from passing on eight zeros: at phase 0.125 the sine is well away
      // from a zero crossing.
      EXPECT_NE(m.moments[0].lower, 0.0);
    }
  }
  // −0.0 is not negative: the panels take the precise way.
  const Partition zero(sine(), still, kSourceLimits, Enclosure{-0.0, -0.0});
  PhaseMixtureWork work;
  ASSERT_TRUE(zero.block(work));
  EXPECT_EQ(work.boundary_panels, 0u);
  EXPECT_EQ(work.stable_panels, 32u);
}

// All-hull panels of a sine turning a quarter per sub-interval: wide hulls are
// refused and split, narrow ones admitted. Each budget n stops at the
// (n + 1)-th panel taken, so the failures list the panels in the order taken.
TEST(PanelPartition, PanelsAreTakenDepthFirstAndLeftToRight) {
  const PhaseTrajectory t = turning(8.0);
  std::vector<std::pair<double, double>> order;
  // Each pass is a fresh run with room for one more panel than the last, and the panel it fails on
  // is the next entry of the list. The loop ends when the budget suffices; 400 is just a cap.
  for (std::uint32_t n = 0; n < 400; ++n) {
    IntegrationLimits l = with(kSourceLimits, 0.1, 0.5, 64, 32);
    l.panel_budget = n;
    const Partition p(sine(), t, l, Enclosure{nan, nan});
    PhaseMixtureWork work;
    const auto out = p.interval(3, work);
    if (out) break;
    ASSERT_EQ(out.error().failure, PhaseMixtureFailure::WorkBudgetExceeded) << n;
    order.emplace_back(out.error().begin, out.error().end);
  }
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(order[0], std::make_pair(0.0, 1.0));
  // The loop accepts either kind of step, so a run that did nothing but split would pass it. These
  // flags make sure both kinds occurred.
  bool split_seen = false;
  bool settled_seen = false;
  for (std::size_t i = 1; i < order.size(); ++i) {
    const auto [b, e] = order[i - 1];
    const auto [nb, ne] = order[i];
    // The ends are halves of halves of [0, 1], which binary64 holds exactly, so they can be
    // compared with ==. For example [0, 1] is followed by [0, 0.5].
    const bool split = nb == b && ne == 0.5 * b + 0.5 * e;  // its left half comes next
    // The next panel may be wider than the one just settled: after [0.25, 0.5] comes [0.5, 1], the
    // right half left waiting when [0, 1] was split.
    const bool settled = nb == e && ne > nb;                // the panel after it comes next
    EXPECT_TRUE(split || settled) << "[" << b << ", " << e << "] then [" << nb << ", " << ne << "]";
    split_seen = split_seen || split;
    settled_seen = settled_seen || settled;
  }
  EXPECT_TRUE(split_seen);
  EXPECT_TRUE(settled_seen);
  // The right half [0.5, 1] comes only after everything in [0, 0.5].
  const auto right = std::find(order.begin(), order.end(), std::make_pair(0.5, 1.0));
  ASSERT_NE(right, order.end());
  // The search starts after the first entry, [0, 1] itself, which ends beyond 0.5.
  for (auto it = order.begin() + 1; it != right; ++it) EXPECT_LE(it->second, 0.5);
}

TEST(PanelPartition, RefusedHullsAtTheDepthLimit) {
  struct Want {
    // An end of -1 marks a case whose failing panel has no fixed place, because an admitted panel
    // comes before it; its width is checked in that case.
    PhaseMixtureFailure failure;
    double end;  // of the failing panel, which begins at 0
    std::uint32_t admitted;
  };
  struct Case {
    const char* what;
    IntegrationLimits limits;
    PhaseTrajectory trajectory;
    Want want;
  };
  const Case cases[] = {
      // No hull fits a tolerance of 1e-30: split down to depth 4, then DepthLimit.
      {"nothing admitted",
       with(kSourceLimits, 1e-30, 0.25, 64, 4),
       turning(32.0),
       {PhaseMixtureFailure::DepthLimit, 0.0625, 0}},
      {"depth limit 0",
       with(kSourceLimits, 1e-30, 0.25, 64, 0),
       turning(32.0),
       {PhaseMixtureFailure::DepthLimit, 1.0, 0}},
      // One hull may be admitted; the next panel is refused all the way down.
      {"the budget's hull admitted",
       with(kSourceLimits, 1e-3, 0.25, 1, 30),
       turning(32.0),
       {PhaseMixtureFailure::BoundaryBudgetExceeded, -1.0, 1}},
      // Two turns per sub-interval leave the grid nothing, and the stored hull is the whole line.
      {"not finite at the limit",
       with(kSourceLimits, 1e-3, 0.25, 64, 0),
       turning(64.0),
       {PhaseMixtureFailure::NonfiniteEnclosure, 1.0, 0}},
  };
  for (const Case& c : cases) {
    // The case that expects a hull that is not finite is the one that needs the table with
    // infinite stored hulls; the others use the plain sine.
    const bool open = c.want.failure == PhaseMixtureFailure::NonfiniteEnclosure;
    const Partition p(open ? open_sine() : sine(), c.trajectory, c.limits, Enclosure{nan, nan});
    PhaseMixtureWork work;
    const auto out = p.interval(0, work);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().failure, c.want.failure) << c.what;
    EXPECT_EQ(out.error().interval_index, 0u) << c.what;
    if (c.want.end >= 0.0) {
      EXPECT_EQ(out.error().begin, 0.0) << c.what;
      EXPECT_EQ(out.error().end, c.want.end) << c.what;
      // Refusals from the start walk down the left edge, one panel per depth: with limit 4 these
      // are [0, 1], [0, 1/2], [0, 1/4], [0, 1/8] and [0, 1/16], five in all. No right half is
      // reached before the error.
      EXPECT_EQ(work.candidate_panels, static_cast<std::uint32_t>(c.limits.depth_limit) + 1) << c.what;
    } else {
      // A panel at depth d is 2^-d wide, here 2^-30, so the error comes at the depth limit and not
      // at the first refusal after the boundary budget is used up.
      EXPECT_EQ(out.error().end - out.error().begin, std::ldexp(1.0, -c.limits.depth_limit)) << c.what;
    }
    EXPECT_EQ(work.boundary_admitted_panels, c.want.admitted) << c.what;
    // Holds for the failing panel too: its hull is computed before the depth limit is applied, so
    // the counts match without an offset.
    EXPECT_EQ(work.reader_hull_calls, work.candidate_panels) << c.what;
    EXPECT_EQ(work.boundary_panels, work.candidate_panels) << c.what;
    EXPECT_EQ(work.component_attempts, 0u) << c.what;
  }
}

TEST(PanelPartition, ComponentBudgetFailsBeforeTheAttemptOrTheHull) {
  const PhaseTrajectory t = test_moving::moving_case(0).trajectory;
  struct Case {
    const char* what;
    std::optional<Enclosure> drift;
    PhaseMixtureWork work;
  };
  PhaseMixtureWork attempts;
  attempts.component_attempts = 7;
  PhaseMixtureWork hulls;
  hulls.reader_hull_calls = 7;
  // Component attempts and hull calls draw on one budget of 7. Each case spends it through one
  // counter and then needs one more of that same kind.
  const Case cases[] = {{"before a component", std::nullopt, attempts}, {"before a hull", Enclosure{nan, nan}, hulls}};
  for (const Case& c : cases) {
    IntegrationLimits l = kSourceLimits;
    l.component_budget = 7;
    const Partition p(tables().saw, t, l, c.drift);
    PhaseMixtureWork work = c.work;
    const auto out = p.block(work);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().failure, PhaseMixtureFailure::ComponentBudgetExceeded) << c.what;
    EXPECT_EQ(out.error().interval_index, 0u) << c.what;
    EXPECT_EQ(out.error().end, 1.0) << c.what;
    // The panel was counted before the component budget was looked at, unlike a panel refused by
    // the panel budget, which leaves its count alone.
    EXPECT_EQ(work.candidate_panels, 1u) << c.what;
    // Still 7, so the refused attempt or hull call was not counted. The sum is widened to 64 bits
    // because two 32-bit counters could wrap when added.
    EXPECT_EQ(std::uint64_t{work.component_attempts} + work.reader_hull_calls, 7u) << c.what;
  }
}

// The reader step's three checked additions, each at its largest value.
TEST(PanelPartition, TheReaderStepsCheckedAdditionsFailAtTheirLargestValue) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const PhaseTrajectory t = test_moving::moving_case(0).trajectory;
  const WavetableGeometry no_views = test_carrier::without_views(tables().saw_built);
  struct Case {
    const char* what;
    const WavetableGeometry& geometry;
    std::uint32_t PhaseMixtureWork::*full;       // starts at its largest value
    std::uint32_t PhaseMixtureWork::*saturated;  // ends at its largest value
  };
  const Case cases[] = {
      {"moments read: the completion attempts", tables().saw, &PhaseMixtureWork::taylor_completion_attempts,
       &PhaseMixtureWork::taylor_completion_attempts},
      {"no frame view, a fallback: the fallbacks", no_views, &PhaseMixtureWork::reader_polynomial_fallbacks,
       &PhaseMixtureWork::reader_polynomial_fallbacks},
      {"a reader failure: the refinements", tables().saw, &PhaseMixtureWork::reader_polynomial_attempts,
       &PhaseMixtureWork::reader_polynomial_attempts},
  };
  for (const Case& c : cases) {
    const Partition p(c.geometry, t, kSourceLimits);
    PhaseMixtureWork work;
    work.*c.full = kMax;
    // The third case needs two full counters: the attempts, for the reader to fail, and the
    // refinements, as the addition under test. Left at zero, the refinements would have room to
    // grow.
    if (c.full == &PhaseMixtureWork::reader_polynomial_attempts) work.taylor_preflight_refinements = kMax;
    const auto out = p.block(work);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().failure, PhaseMixtureFailure::WorkBudgetExceeded) << c.what;
    EXPECT_EQ(out.error().interval_index, 0u) << c.what;
    EXPECT_EQ(out.error().begin, 0.0) << c.what;
    EXPECT_EQ(out.error().end, 1.0) << c.what;
    // An unchecked increment would wrap from the largest value to 0; the counter must stay where
    // it is while the error is reported.
    EXPECT_EQ(work.*c.saturated, kMax) << c.what;
    // The refinements: none when moments were read, the panel's solved
    // components after a fallback, saturated after a reader failure.
    if (c.full == &PhaseMixtureWork::taylor_completion_attempts) {
      EXPECT_EQ(work.taylor_preflight_refinements, 0u) << c.what;
    } else if (c.full == &PhaseMixtureWork::reader_polynomial_fallbacks) {
      EXPECT_EQ(work.taylor_preflight_refinements, work.component_attempts) << c.what;
      // Without this the equality above could hold as 0 == 0 and say nothing about the
      // refinements.
      EXPECT_GT(work.component_attempts, 0u) << c.what;
    } else {
      EXPECT_EQ(work.taylor_preflight_refinements, kMax) << c.what;
    }
  }
}

TEST(PanelPartition, SilentFramesCountZeroComponentsAndNoAttempt) {
  static const test_tables::BuiltWavetable built = test_tables::build(test_tables::silent());
  const WavetableGeometry g = test_tables::bound(built);
  const Partition p(g, test_moving::moving_case(0).trajectory, kSourceLimits);
  PhaseMixtureWork work;
  const auto out = p.block(work);
  ASSERT_TRUE(out) << debug(out.error());
  EXPECT_EQ(work.component_attempts, 0u);
  EXPECT_EQ(work.reader_polynomial_attempts, 0u);
  // Each stable panel accounts for one zero component, and no attempt is spent on it.
  EXPECT_EQ(work.zero_components, work.stable_panels);
  EXPECT_GE(work.stable_panels, 32u);
  for (const IntervalMoments& m : out->intervals) {
    // The moments need not be exactly zero, just enclose it, as allowances may widen them.
    for (const Enclosure& e : m.moments) EXPECT_TRUE(e.lower <= 0.0 && 0.0 <= e.upper);
  }
}

TEST(PanelPartition, AllowancesWeightBoundsAndTheLedger) {
  // 8·lower w and its product with σ, each one step down.
  EXPECT_EQ(panel_allowance(1.0, {0.125, 0.125}), std::nextafter(std::nextafter(1.0, 0.0), 0.0));
  // A lower weight of 0 steps down to -kTiny. Times 1e-7 that underflows to negative zero, and the
  // last step gives -kTiny again. The allowance is negative, so an error of zero or more cannot
  // meet it.
  EXPECT_EQ(panel_allowance(1e-7, {0.0, 0.01}), -kTiny);
  EXPECT_LT(panel_allowance(1e-7, {0.0, 0.01}), 0.0);
  // The larger end product stepped up; a NaN gives +∞; 0 gives the smallest subnormal.
  PanelWeights w{};
  w.fill({0.125, 0.125});
  w[1] = {0.0, 0.0};
  w[2] = {-0.25, 0.5};
  const std::array<double, 8> u = scaled_weight_bounds(w, 2.0);
  EXPECT_EQ(u[0], std::nextafter(0.25, 1.0));
  EXPECT_EQ(u[1], kTiny);
  // The ends -0.25 and 0.5 times 2 are -0.5 and 1, so the upper end gives the bound.
  EXPECT_EQ(u[2], std::nextafter(1.0, 2.0));
  EXPECT_EQ(scaled_weight_bounds(w, nan)[0], inf);
  // A negative scale swaps the ends: -0.25 · -2 = 0.5 beats 0.5 · -2 = -1. Taking the upper end
  // without comparing would give a negative bound.
  EXPECT_EQ(scaled_weight_bounds(w, -2.0)[2], std::nextafter(0.5, 1.0));

  std::array<Enclosure, 8> small{};
  // Each moment is about 1e-9 wide, a radius near 5e-10, far below the panel tolerance of 1e-6.
  // Started at 1e-3 - 1e-10, though, the ledger would reach about 1e-3 + 4e-10 and pass its
  // boundary tolerance.
  small.fill({1.0, 1.0 + 1e-9});
  std::array<Enclosure, 8> wide = small;
  // One radius of 0.5 among eight small ones must refuse the whole panel.
  wide[6] = {0.0, 1.0};
  std::array<Enclosure, 8> open = small;
  open[3] = {-inf, 0.0};
  struct Case {
    const char* what;
    std::uint32_t admitted;
    double spent;
    const std::array<Enclosure, 8>& c;
    bool accepted;
  };
  const Case cases[] = {
      {"fits", 0, 0.0, small, true},
      {"the budget is spent", 2, 0.0, small, false},
      {"one moment over the panel tolerance", 0, 0.0, wide, false},
      {"the boundary tolerance would pass", 0, 1e-3 - 1e-10, small, false},
      {"a contribution not finite", 0, 0.0, open, false},
  };
  for (const Case& c : cases) {
    BoundaryLedger ledger{};
    ledger.spent.fill(c.spent);
    ledger.boundary_tolerance = 1e-3;
    ledger.panel_tolerance = 1e-6;
    ledger.boundary_budget = 2;
    ledger.admitted = c.admitted;
    // Kept for both outcomes: a refusal must leave the ledger as it was, and after an acceptance
    // the expected sums have to start from the old values.
    const BoundaryLedger before = ledger;
    EXPECT_EQ(BoundaryLedger::admit(ledger, c.c), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(ledger.admitted, c.admitted + 1) << c.what;
      const std::array<double, 8> radii = moment_radii(c.c);
      for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(ledger.spent[k], BoundaryLedger::spent_after(before, radii, k));
      // The accepted case starts from 0, where plain addition would give the radius itself;
      // strictly greater shows that the sum is rounded upward.
      EXPECT_GT(ledger.spent[0], radii[0]) << "rounded up";
    } else {
      EXPECT_EQ(ledger.admitted, before.admitted) << c.what;
      // All eight entries are compared, so moments that would fit on their own must not be charged
      // when another one causes the refusal.
      EXPECT_EQ(ledger.spent, before.spent) << c.what;
    }
  }
}

TEST(PanelPartition, NothingAllocates) {
  const Partition p(tables().saw, test_moving::moving_case(0).trajectory, kSourceLimits);
  // The NaN drift takes this run through the hulls, while the one above uses the trajectory's own
  // allowance. Both are built before the guard starts, so that the allocations of their setup and
  // of the shared tables are not counted.
  const Partition hulls(sine(), turning(32.0), with(kSourceLimits, 1e-3, 0.25, 64, 32), Enclosure{nan, nan});
  PhaseMixtureWork work;
  PhaseMixtureWork hull_work;
  tambrelo::test::RealtimeGuard guard;
  const auto out = p.block(work);
  const auto hull_out = hulls.block(hull_work);
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_TRUE(out);
  // Shows that the second run admitted hulls, so the zero counts cover that path too. Whether its
  // whole block succeeds is not asked.
  EXPECT_GT(hull_work.boundary_admitted_panels, 0u);
  (void)hull_out;
}

}  // namespace
}  // namespace tambrelo::reconstruction
