// Completion candidates: contributions against MPFR quadrature of the exact
// integrand on the anchored and the direct path, the anchor shift, and the
// outcomes with their counter deltas.
#include "tambrelo/synth/phase_reconstruction/completion.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <limits>
#include <random>

#include "completion_check.hpp"
#include "panel_oracle.hpp"
#include "support/enclosure_expect.hpp"
#include "support/mip_table_builder.hpp"
#include "support/moment_oracle.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::same_bits;

// The expected coefficient of a silent frame's shift, and the starting value that gets widened
// when a panel has no components.
constexpr Enclosure kZero{0.0, 0.0};
// A double holds 4294967295 exactly, so the casts back to std::uint32_t below lose nothing.
constexpr double kMax = std::numeric_limits<std::uint32_t>::max();

using test_completion::Fixture;
using test_completion::frame;
using test_completion::kVibrato;

TEST(CompletionCandidate, ContributionsHoldTheExactIntegralsOnBothPaths) {
  // Far from the centre the remainder spread misses the allowance and the direct path answers.
  EXPECT_GE(test_completion::expect_contributions_hold(140, 1), 3);
}

// The rows of the outcome table fill this by position, and deltas() returns its values in the same
// order. Reordering the fields silently changes what each row expects.
struct Deltas {
  std::uint32_t builds, shifts, anchor_attempts, fallbacks, attempts, failures, refinements;
};
// The subtraction is unsigned, so a counter already at its maximum that stays there yields 0, and
// one that climbs from one below the maximum yields 1.
Deltas deltas(const PhaseMixtureWork& before, const PhaseMixtureWork& after) {
  return {after.derivative_anchor_builds - before.derivative_anchor_builds,
          after.derivative_anchor_shifts - before.derivative_anchor_shifts,
          after.derivative_anchor_completion_attempts - before.derivative_anchor_completion_attempts,
          after.derivative_anchor_fallbacks - before.derivative_anchor_fallbacks,
          after.taylor_completion_attempts - before.taylor_completion_attempts,
          after.taylor_completion_failures - before.taylor_completion_failures,
          after.taylor_preflight_refinements - before.taylor_preflight_refinements};
}
// Fields are compared one by one so that a failing row names the counter that differs.
void expect_deltas(const Deltas& got, const Deltas& want) {
  EXPECT_EQ(got.builds, want.builds);
  EXPECT_EQ(got.shifts, want.shifts);
  EXPECT_EQ(got.anchor_attempts, want.anchor_attempts);
  EXPECT_EQ(got.fallbacks, want.fallbacks);
  EXPECT_EQ(got.attempts, want.attempts);
  EXPECT_EQ(got.failures, want.failures);
  EXPECT_EQ(got.refinements, want.refinements);
}

// Each row sets up a fixture, plants its condition in the controls, the solutions or the counters,
// and then measures a single call. The order matters: anything run or seeded before the copy in
// `before` stays out of the deltas.
TEST(CompletionCandidate, OutcomesAndCounterDeltas) {
  std::array<double, 8> wide{};
  wide.fill(1.0);
  std::array<double, 8> none{};
  std::array<double, 8> tight{};  // no allowance at all: the anchored result misses it
  using Tag = CandidateOutcome::Tag;
  enum class Case {
    AllAnchored,
    MissedAllowance,
    NoReader,
    ThirdOfFourFails,
    ShiftsAtMax,
    RefinementsSaturate,
    BuildsWrap
  };
  struct Row {
    Case c;
    std::size_t n;
    Tag tag;
    Deltas want;
  };
  // The deltas show where the call stops. ThirdOfFourFails expects three attempts and one failure,
  // so the fourth component is not attempted. MissedAllowance still completes, with one fallback
  // counted for the panel although two components made anchor attempts.
  const Row rows[] = {
      {Case::AllAnchored, 2, Tag::Completed, {0, 2, 2, 0, 2, 0, 0}},
      {Case::MissedAllowance, 2, Tag::Completed, {2, 2, 2, 1, 2, 0, 0}},
      {Case::NoReader, 3, Tag::Unavailable, {0, 0, 0, 0, 1, 1, 2}},
      {Case::ThirdOfFourFails, 4, Tag::Unavailable, {0, 0, 0, 0, 3, 1, 1}},
      {Case::ShiftsAtMax, 2, Tag::Failed, {2, 0, 0, 0, 0, 0, 2}},
      // One below the maximum: + 2 saturates rather than wrapping.
      {Case::RefinementsSaturate, 2, Tag::Failed, {2, 0, 0, 0, 0, 0, 1}},
      {Case::BuildsWrap, 3, Tag::Failed, {0, 0, 0, 0, 0, 0, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.c));
    // NoReader alone uses 1.0 in place of 0.25 for the fixture. It expects two refinements, then
    // one attempt that fails, which ends the call before the other two components.
    const bool full = row.c == Case::NoReader;
    // Near the centre, where shifted anchors meet the allowances.
    Fixture f(kVibrato, 16, 0.0, full ? 1.0 : 0.25, row.n);
    CompletionScratch scratch;
    // The conditional applies to the whole `||` expression. Anchors are off in these two rows,
    // which is why their builds, shifts, anchor attempts and fallbacks are expected to be 0.
    scratch.anchors_enabled = row.c == Case::NoReader || row.c == Case::ThirdOfFourFails ? 0 : 1;
    scratch.anchor_phase = f.anchors.channels[0].coefficients[0];
    PhaseMixtureWork work;
    // This first call fills the anchors held in the scratch. The measured call then reuses the
    // same scratch, so it shifts two anchors and builds none.
    if (row.c == Case::AllAnchored) {
      ASSERT_EQ(
          complete_panel_candidate(f.controls, &f.panel, f.solutions, f.frames, row.n, none, wide, scratch, work).tag,
          Tag::Completed);
    }
    // The failed state is planted after the fixture is built, so the call meets a reader that has
    // already failed.
    if (row.c == Case::NoReader) {
      f.controls.full_interval.state = FullIntervalCell::kFailed;
      f.controls.full_interval.code = kReaderFailure;
    }
    // Index 2 is the third component. Its negative error share makes it fail after the first two
    // have succeeded, giving three attempts and one failure.
    if (row.c == Case::ThirdOfFourFails) f.solutions[2].error_shares[4] = -1.0;
    // With the shift counter full, the first shift cannot be counted. The call ends with
    // WorkBudgetExceeded after two builds and before any completion attempt.
    if (row.c == Case::ShiftsAtMax || row.c == Case::RefinementsSaturate) {
      work.derivative_anchor_shifts = static_cast<std::uint32_t>(kMax);
    }
    // Starting from 4294967294, adding 2 would wrap to 0. Saturation stops at 4294967295, so the
    // row expects a refinement delta of 1 where ShiftsAtMax expects 2.
    if (row.c == Case::RefinementsSaturate) work.taylor_preflight_refinements = static_cast<std::uint32_t>(kMax) - 1;
    // Three components need three builds but only one more fits. The counter reaches its maximum
    // and the next increment is refused, so the call fails before any shift.
    if (row.c == Case::BuildsWrap) work.derivative_anchor_builds = static_cast<std::uint32_t>(kMax) - 1;
    const PhaseMixtureWork before = work;
    // The guard spans only the call under test and is disarmed before the assertions, which may
    // allocate themselves.
    test::RealtimeGuard guard;
    const CandidateOutcome out = complete_panel_candidate(f.controls, &f.panel, f.solutions, f.frames, row.n, none,
                                                          row.c == Case::MissedAllowance ? tight : wide, scratch, work);
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(out.tag, row.tag);
    Deltas want = row.want;
    if (row.c == Case::BuildsWrap) {
      EXPECT_EQ(work.derivative_anchor_builds, static_cast<std::uint32_t>(kMax));
    }
    if (row.c == Case::ShiftsAtMax || row.c == Case::RefinementsSaturate) {
      EXPECT_EQ(work.derivative_anchor_shifts, static_cast<std::uint32_t>(kMax));
    }
    if (row.c == Case::RefinementsSaturate) {
      EXPECT_EQ(work.taylor_preflight_refinements, static_cast<std::uint32_t>(kMax));
    }
    Deltas got = deltas(before, work);
    // The real delta here is 1, from the single build that fitted. The absolute value was checked
    // above, so the delta is cleared to match the 0 in the row.
    if (row.c == Case::BuildsWrap) got.builds = 0;
    if (row.c == Case::ShiftsAtMax || row.c == Case::RefinementsSaturate) got.shifts = 0;
    expect_deltas(got, want);
    if (out.tag == Tag::Failed) {
      EXPECT_EQ(out.failure, PhaseMixtureFailure::WorkBudgetExceeded);
    }
  }
}

// With no components the result comes from the bounds alone. A null panel and a real one must
// therefore agree, and the work record must stay at zero.
TEST(CompletionCandidate, NoComponentsWidenTheZerosByTheBounds) {
  const Fixture f(kVibrato, 7, 0.25, 0.5, 0);
  struct Row {
    double u;
    bool completed;
  };
  // Negative zero passes because it compares equal to zero, while a negative bound as small as
  // -1e-300 or a NaN refuses the whole candidate.
  for (const Row row : {Row{1e-3, true}, Row{0.0, true}, Row{-0.0, true}, Row{-1e-300, false},
                        Row{std::numeric_limits<double>::quiet_NaN(), false}}) {
    std::array<double, 8> bounds{};
    bounds.fill(1e-3);
    bounds[5] = row.u;
    for (const PanelTaylor* panel : {static_cast<const PanelTaylor*>(nullptr), &f.panel}) {
      CompletionScratch scratch;
      PhaseMixtureWork work;
      // The same array serves as bounds and as allowances. The candidate completes even though the
      // enclosure checked below reaches past u on both sides.
      const CandidateOutcome out =
          complete_panel_candidate(f.controls, panel, {}, {}, 0, bounds, bounds, scratch, work);
      EXPECT_EQ(work, PhaseMixtureWork{});
      ASSERT_EQ(out.tag == CandidateOutcome::Tag::Completed, row.completed) << row.u;
      if (!row.completed) continue;
      const Enclosure want = Enclosure::add(kZero, Enclosure{-row.u, row.u});
      EXPECT_TRUE(same_bits(out.contributions[5], want));
      // The inequality is strict even for u = 0, so adding zero bounds still steps outward instead
      // of returning an exact zero.
      EXPECT_LT(out.contributions[5].lower, -row.u);
      EXPECT_GT(out.contributions[5].upper, row.u);
    }
  }
}

TEST(DerivativeAnchors, SilentFramesOwnOriginsAndRefusedStores) {
  const auto slots = prepare_periodic_taylor_batch(std::array<const WavetableFrame*, 1>{&frame(1)}, 1, 0.3, 0.3);
  ASSERT_TRUE(slots[0].present());
  DerivativeAnchorCache cache;
  ASSERT_TRUE(store_derivative_anchor(cache, frame(1), 0.3, 0.3, slots[0].series));
  EXPECT_EQ(cache.cursor, 1u);
  // The same frame keeps its slot.
  ASSERT_TRUE(store_derivative_anchor(cache, frame(1), 0.3, 0.3, slots[0].series));
  EXPECT_EQ(cache.cursor, 1u);
  // Shifting an anchor to its own origin is not a plain copy: the first 24 coefficients each come
  // back strictly wider. The last one is rebuilt from the frame's own bound as a symmetric
  // interval.
  const auto same = shift_derivative_anchor(cache, frame(1), 0.3, 0.3);
  ASSERT_TRUE(same);
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_LT(same->coefficients[i].lower, slots[0].series.coefficients[i].lower) << i;
    EXPECT_GT(same->coefficients[i].upper, slots[0].series.coefficients[i].upper) << i;
  }
  EXPECT_TRUE(same_bits(same->coefficients[24], Enclosure{-frame(1).taylor_bounds[24], frame(1).taylor_bounds[24]}));
  // Frame 2 has no stored anchor, and a target that is not finite is refused even for a frame that
  // has one.
  EXPECT_FALSE(shift_derivative_anchor(cache, frame(2), 0.3, 0.3));
  EXPECT_FALSE(shift_derivative_anchor(cache, frame(1), 0.3, std::numeric_limits<double>::infinity()));

  WavetableFrame silent = frame(1);
  // A zero first bound marks the frame as silent. Its shift gives exact zeros even at 1e300, far
  // from the 0.3 origin, with no rounding steps added.
  silent.taylor_bounds[0] = 0.0;
  ASSERT_TRUE(store_derivative_anchor(cache, silent, 0.3, 0.3, slots[0].series));
  const auto zeros = shift_derivative_anchor(cache, silent, 1e300, 1e300);
  ASSERT_TRUE(zeros);
  for (const Enclosure& c : zeros->coefficients) EXPECT_TRUE(same_bits(c, kZero));

  WavetableFrame bad = frame(1);
  // One negative bound refuses the store, however small it is, while negative zero is accepted.
  bad.taylor_bounds[9] = -1e-300;
  EXPECT_FALSE(store_derivative_anchor(cache, bad, 0.3, 0.3, slots[0].series));
  bad.taylor_bounds[9] = -0.0;
  EXPECT_TRUE(store_derivative_anchor(cache, bad, 0.3, 0.3, slots[0].series));
  EXPECT_FALSE(
      store_derivative_anchor(cache, frame(3), std::numeric_limits<double>::quiet_NaN(), 0.3, slots[0].series));
  // Two spot checks of the binomial row: C(24, 12) = 2704156 in the middle and C(24, 24) = 1 at
  // the end.
  EXPECT_EQ(kBinomial24[12], 2704156u);
  EXPECT_EQ(kBinomial24[24], 1u);
}

// Bound 0.25 on [1.0, 1.5] must reach at least [0.75, 1.75]. One negative bound or one NaN
// allowance is enough to refuse all eight moments.
TEST(CompletionChecks, WideningAndTolerance) {
  std::array<Enclosure, 8> m{};
  m.fill(Enclosure{1.0, 1.5});
  std::array<double, 8> bounds{};
  bounds[2] = 0.25;
  const auto w = widen_panel_moments(m, bounds);
  ASSERT_TRUE(w);
  EXPECT_LE(w->at(2).lower, 0.75);
  EXPECT_GE(w->at(2).upper, 1.75);
  bounds[3] = -1e-300;
  EXPECT_FALSE(widen_panel_moments(m, bounds));
  std::array<double, 8> allowances{};
  allowances.fill(0.25);
  EXPECT_FALSE(moments_within_tolerance(m, allowances));  // the radius steps just above 0.25
  allowances.fill(0.2500001);
  EXPECT_TRUE(moments_within_tolerance(m, allowances));
  allowances[6] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(moments_within_tolerance(m, allowances));
}

}  // namespace
}  // namespace tambrelo::reconstruction
