// Completion candidates: contributions against MPFR quadrature of the exact
// integrand on the anchored and the direct path, the anchor shift, and the
// outcomes with their counter deltas.
#include "tambrelo/synth/phase_reconstruction/completion.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <limits>
#include <random>

#include "panel_oracle.hpp"
#include "support/enclosure_expect.hpp"
#include "support/mip_table_builder.hpp"
#include "support/moment_oracle.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::GaussLegendreRule;
using dsp::test::holds;
using dsp::test::MpReal;
using dsp::test::MpVector;
using dsp::test::same_bits;

constexpr Enclosure kZero{0.0, 0.0};
constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
constexpr mpfr_prec_t kBits = 256;

const test::BuiltWavetable& table() {
  static const test::BuiltWavetable built = *test::build_mip_table(
      {test::sine_harmonics(), test::saw_harmonics(8), test::saw_harmonics(5), test::sine_harmonics()});
  return built;
}
const WavetableFrame& frame(std::size_t i) { return table().geometry.table->levels[0].frames[i]; }

struct Fixture {
  TrajectoryAnchors anchors{};
  ControlTables tables{};
  WavetableFrame reference;
  ValidatedControls controls;
  PanelTaylor panel;
  std::array<dsp::PhasePlanCell, 1> cells{};
  std::array<AmplitudeSolution, 4> solutions{};
  std::array<const WavetableFrame*, 4> frames{};

  Fixture(const std::array<std::array<double, 3>, 4>& c, std::size_t i, double b, double e, std::size_t n)
      : anchors(test_panel::polynomial_anchors(
            {std::vector<double>(c[0].begin(), c[0].end()), std::vector<double>(c[1].begin(), c[1].end()),
             std::vector<double>(c[2].begin(), c[2].end()), std::vector<double>(c[3].begin(), c[3].end())})),
        controls(ValidatedControls::build(anchors, nullptr, reference, false, tables)),
        panel(*prepare_panel_taylor(controls, i, b, e, bernstein_panel_weights(b, e))) {
    dsp::PhasePlanCache& plan =
        dsp::panel_phase_plan_cache(cells[0], std::span<const Enclosure, 20>(panel.series.phase.data(), 20));
    for (std::size_t k = 0; k < n; ++k) {
      frames[k] = &frame(k);
      solutions[k] = *solve_panel_amplitude(controls, panel, *frames[k], {}, 0, nullptr, plan);
    }
  }
  Fixture(const Fixture&) = delete;
};

// ∫_b^e a(u)·Σ_f w_f(φ(u))·B_k(t) dt, u = (i + t)/32 − 1/2, by 40-point Gauss in MPFR.
void exact_contributions(const Fixture& f, std::size_t n, std::size_t i, double b, double e, MpVector& out) {
  static GaussLegendreRule rule(40, kBits);
  MpReal t(kBits), u(kBits), a(kBits), phi(kBits), w(kBits), x(kBits), y(kBits), basis(kBits), term(kBits),
      width(kBits), pi2(kBits);
  mpfr_const_pi(pi2.get(), MPFR_RNDN);
  mpfr_mul_2ui(pi2.get(), pi2.get(), 1, MPFR_RNDN);
  mpfr_set_d(width.get(), e, MPFR_RNDN);
  mpfr_sub_d(width.get(), width.get(), b, MPFR_RNDN);
  const auto channel = [&](std::size_t ch, MpReal& v) {
    mpfr_set_zero(v.get(), 1);
    for (std::size_t k = 3; k-- > 0;) {
      mpfr_mul(v.get(), v.get(), u.get(), MPFR_RNDN);
      mpfr_add_d(v.get(), v.get(), f.anchors.channels[ch].coefficients[k].lower, MPFR_RNDN);
    }
  };
  for (std::size_t q = 0; q < rule.size(); ++q) {
    mpfr_mul(t.get(), rule.node(q), width.get(), MPFR_RNDN);
    mpfr_add_d(t.get(), t.get(), b, MPFR_RNDN);
    mpfr_add_d(u.get(), t.get(), static_cast<double>(i), MPFR_RNDN);
    mpfr_div_ui(u.get(), u.get(), 32, MPFR_RNDN);
    mpfr_sub_d(u.get(), u.get(), 0.5, MPFR_RNDN);
    channel(0, phi);
    channel(1, a);
    mpfr_set_zero(w.get(), 1);
    for (std::size_t c = 0; c < n; ++c) {
      const auto& coefficients = f.frames[c]->coefficients;
      for (std::size_t z = 0; z < coefficients.size(); ++z) {
        mpfr_mul_ui(x.get(), phi.get(), z + 1, MPFR_RNDN);
        mpfr_mul(x.get(), x.get(), pi2.get(), MPFR_RNDN);
        mpfr_sin_cos(y.get(), x.get(), x.get(), MPFR_RNDN);
        mpfr_mul_d(x.get(), x.get(), 2.0 * coefficients[z].re, MPFR_RNDN);
        mpfr_mul_d(y.get(), y.get(), -2.0 * coefficients[z].im, MPFR_RNDN);
        mpfr_add(w.get(), w.get(), x.get(), MPFR_RNDN);
        mpfr_add(w.get(), w.get(), y.get(), MPFR_RNDN);
      }
    }
    mpfr_mul(w.get(), w.get(), a.get(), MPFR_RNDN);
    mpfr_mul(w.get(), w.get(), rule.weight(q), MPFR_RNDN);
    mpfr_mul(w.get(), w.get(), width.get(), MPFR_RNDN);
    for (std::size_t k = 0; k < 8; ++k) {
      // C(7, k)·t^k·(1 − t)^(7 − k)
      mpfr_set_ui(basis.get(), static_cast<unsigned long>(kBinomialTable[7][k]), MPFR_RNDN);
      mpfr_ui_sub(term.get(), 1, t.get(), MPFR_RNDN);
      for (std::size_t j = 0; j < k; ++j) mpfr_mul(basis.get(), basis.get(), t.get(), MPFR_RNDN);
      for (std::size_t j = k; j < 7; ++j) mpfr_mul(basis.get(), basis.get(), term.get(), MPFR_RNDN);
      mpfr_fma(out[k], w.get(), basis.get(), out[k], MPFR_RNDN);
    }
  }
}

const std::array<std::array<double, 3>, 4> kVibrato = {
    {{0.2, 3.0, 0.5}, {0.5, -0.25, 0.1}, {2.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}};
const std::array<std::array<double, 3>, 4> kRampToZero = {
    {{0.7, 1.5, 0.0}, {0.25, -0.5, 0.0}, {2.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}};
const std::array<std::array<double, 3>, 4> kSweep = {
    {{-0.4, 2.0, -0.75}, {0.8, 0.0, 0.0}, {2.0, 0.0, 0.0}, {0.1, 0.4, 0.0}}};

TEST(CompletionCandidate, ContributionsHoldTheExactIntegralsOnBothPaths) {
  std::mt19937_64 rng(140);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::array<double, 8> zero_bounds{};
  std::array<double, 8> wide{};
  wide.fill(1.0);
  int anchored = 0;
  for (const auto* shape : {&kVibrato, &kRampToZero, &kSweep}) {
    for (std::size_t n = 1; n <= 4; ++n) {
      const std::size_t i = rng() % 32;
      double b = unit(rng);
      double e = unit(rng);
      if (b > e) std::swap(b, e);
      const Fixture f(*shape, i, b, e, n);
      MpVector exact(8, kBits);
      exact_contributions(f, n, i, b, e, exact);
      for (const bool anchors : {true, false}) {
        CompletionScratch scratch;
        scratch.anchors_enabled = anchors ? 1 : 0;
        scratch.anchor_phase = f.anchors.channels[0].coefficients[0];
        PhaseMixtureWork work;
        const CandidateOutcome out =
            complete_panel_candidate(f.controls, &f.panel, f.solutions, f.frames, n, zero_bounds, wide, scratch, work);
        ASSERT_EQ(out.tag, CandidateOutcome::Tag::Completed) << n << " " << anchors;
        anchored += work.derivative_anchor_completion_attempts > 0 && work.derivative_anchor_fallbacks == 0;
        for (std::size_t k = 0; k < 8; ++k) {
          EXPECT_TRUE(holds(out.contributions[k], exact[k])) << "n " << n << " anchors " << anchors << " k " << k;
        }
      }
    }
  }
  // Far from the centre the remainder spread misses the allowance and the direct path answers.
  EXPECT_GE(anchored, 3);
}

struct Deltas {
  std::uint32_t builds, shifts, anchor_attempts, fallbacks, attempts, failures, refinements;
};
Deltas deltas(const PhaseMixtureWork& before, const PhaseMixtureWork& after) {
  return {after.derivative_anchor_builds - before.derivative_anchor_builds,
          after.derivative_anchor_shifts - before.derivative_anchor_shifts,
          after.derivative_anchor_completion_attempts - before.derivative_anchor_completion_attempts,
          after.derivative_anchor_fallbacks - before.derivative_anchor_fallbacks,
          after.taylor_completion_attempts - before.taylor_completion_attempts,
          after.taylor_completion_failures - before.taylor_completion_failures,
          after.taylor_preflight_refinements - before.taylor_preflight_refinements};
}
void expect_deltas(const Deltas& got, const Deltas& want) {
  EXPECT_EQ(got.builds, want.builds);
  EXPECT_EQ(got.shifts, want.shifts);
  EXPECT_EQ(got.anchor_attempts, want.anchor_attempts);
  EXPECT_EQ(got.fallbacks, want.fallbacks);
  EXPECT_EQ(got.attempts, want.attempts);
  EXPECT_EQ(got.failures, want.failures);
  EXPECT_EQ(got.refinements, want.refinements);
}

TEST(CompletionCandidate, OutcomesAndCounterDeltas) {
  std::array<double, 8> wide{};
  wide.fill(1.0);
  std::array<double, 8> none{};
  std::array<double, 8> tight{};  // no allowance at all: the anchored result misses it
  using Tag = CandidateOutcome::Tag;
  enum class Case { AllAnchored, MissedAllowance, NoReader, ThirdOfFourFails, ShiftsAtMax, BuildsWrap };
  struct Row {
    Case c;
    std::size_t n;
    Tag tag;
    Deltas want;
  };
  const Row rows[] = {
      {Case::AllAnchored, 2, Tag::Completed, {0, 2, 2, 0, 2, 0, 0}},
      {Case::MissedAllowance, 2, Tag::Completed, {2, 2, 2, 1, 2, 0, 0}},
      {Case::NoReader, 3, Tag::Unavailable, {0, 0, 0, 0, 1, 1, 2}},
      {Case::ThirdOfFourFails, 4, Tag::Unavailable, {0, 0, 0, 0, 3, 1, 1}},
      {Case::ShiftsAtMax, 2, Tag::Failed, {2, 0, 0, 0, 0, 0, 2}},
      {Case::BuildsWrap, 3, Tag::Failed, {0, 0, 0, 0, 0, 0, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.c));
    const bool full = row.c == Case::NoReader;
    // Near the centre, where shifted anchors meet the allowances.
    Fixture f(kVibrato, 16, 0.0, full ? 1.0 : 0.25, row.n);
    CompletionScratch scratch;
    scratch.anchors_enabled = row.c == Case::NoReader || row.c == Case::ThirdOfFourFails ? 0 : 1;
    scratch.anchor_phase = f.anchors.channels[0].coefficients[0];
    PhaseMixtureWork work;
    if (row.c == Case::AllAnchored) {
      ASSERT_EQ(
          complete_panel_candidate(f.controls, &f.panel, f.solutions, f.frames, row.n, none, wide, scratch, work).tag,
          Tag::Completed);
    }
    if (row.c == Case::NoReader) {
      f.controls.full_interval.state = FullIntervalCell::kFailed;
      f.controls.full_interval.code = kReaderFailure;
    }
    if (row.c == Case::ThirdOfFourFails) f.solutions[2].error_shares[4] = -1.0;
    if (row.c == Case::ShiftsAtMax) work.derivative_anchor_shifts = static_cast<std::uint32_t>(kMax);
    if (row.c == Case::BuildsWrap) work.derivative_anchor_builds = static_cast<std::uint32_t>(kMax) - 1;
    const PhaseMixtureWork before = work;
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
    if (row.c == Case::ShiftsAtMax) {
      EXPECT_EQ(work.derivative_anchor_shifts, static_cast<std::uint32_t>(kMax));
    }
    Deltas got = deltas(before, work);
    if (row.c == Case::BuildsWrap) got.builds = 0;
    if (row.c == Case::ShiftsAtMax) got.shifts = 0;
    expect_deltas(got, want);
    if (out.tag == Tag::Failed) {
      EXPECT_EQ(out.failure, PhaseMixtureFailure::WorkBudgetExceeded);
    }
  }
}

TEST(CompletionCandidate, NoComponentsWidenTheZerosByTheBounds) {
  const Fixture f(kVibrato, 7, 0.25, 0.5, 0);
  struct Row {
    double u;
    bool completed;
  };
  for (const Row row : {Row{1e-3, true}, Row{0.0, true}, Row{-0.0, true}, Row{-1e-300, false},
                        Row{std::numeric_limits<double>::quiet_NaN(), false}}) {
    std::array<double, 8> bounds{};
    bounds.fill(1e-3);
    bounds[5] = row.u;
    for (const PanelTaylor* panel : {static_cast<const PanelTaylor*>(nullptr), &f.panel}) {
      CompletionScratch scratch;
      PhaseMixtureWork work;
      const CandidateOutcome out =
          complete_panel_candidate(f.controls, panel, {}, {}, 0, bounds, bounds, scratch, work);
      EXPECT_EQ(work, PhaseMixtureWork{});
      ASSERT_EQ(out.tag == CandidateOutcome::Tag::Completed, row.completed) << row.u;
      if (!row.completed) continue;
      const Enclosure want = Enclosure::add(kZero, Enclosure{-row.u, row.u});
      EXPECT_TRUE(same_bits(out.contributions[5], want));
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
  const auto same = shift_derivative_anchor(cache, frame(1), 0.3, 0.3);
  ASSERT_TRUE(same);
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_LT(same->coefficients[i].lower, slots[0].series.coefficients[i].lower) << i;
    EXPECT_GT(same->coefficients[i].upper, slots[0].series.coefficients[i].upper) << i;
  }
  EXPECT_TRUE(same_bits(same->coefficients[24], Enclosure{-frame(1).taylor_bounds[24], frame(1).taylor_bounds[24]}));
  EXPECT_FALSE(shift_derivative_anchor(cache, frame(2), 0.3, 0.3));
  EXPECT_FALSE(shift_derivative_anchor(cache, frame(1), 0.3, std::numeric_limits<double>::infinity()));

  WavetableFrame silent = frame(1);
  silent.taylor_bounds[0] = 0.0;
  ASSERT_TRUE(store_derivative_anchor(cache, silent, 0.3, 0.3, slots[0].series));
  const auto zeros = shift_derivative_anchor(cache, silent, 1e300, 1e300);
  ASSERT_TRUE(zeros);
  for (const Enclosure& c : zeros->coefficients) EXPECT_TRUE(same_bits(c, kZero));

  WavetableFrame bad = frame(1);
  bad.taylor_bounds[9] = -1e-300;
  EXPECT_FALSE(store_derivative_anchor(cache, bad, 0.3, 0.3, slots[0].series));
  bad.taylor_bounds[9] = -0.0;
  EXPECT_TRUE(store_derivative_anchor(cache, bad, 0.3, 0.3, slots[0].series));
  EXPECT_FALSE(
      store_derivative_anchor(cache, frame(3), std::numeric_limits<double>::quiet_NaN(), 0.3, slots[0].series));
  EXPECT_EQ(kBinomial24[12], 2704156u);
  EXPECT_EQ(kBinomial24[24], 1u);
}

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
