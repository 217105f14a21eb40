// The amplitude solve: rows, their truncated product, the remainder on the
// Cauchy and on the majorant path against MPFR, and the failure kinds.
#include "tambrelo/synth/phase_reconstruction/amplitude_solve.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "amplitude_check.hpp"
#include "panel_oracle.hpp"
#include "support/enclosure_expect.hpp"
#include "support/mpfr_real.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::contains;
using dsp::test::MpReal;
using dsp::test::MpVector;
using dsp::test::Rational;
using dsp::test::same_bits;

// Both ends are positive zero. Several checks below compare this value bit for bit, so a negative
// zero or an interval widened by rounding would not match it.
constexpr Enclosure kZero{0.0, 0.0};
using test_amplitude::affine;
using test_amplitude::Channel;
using test_amplitude::Fixture;
using test_amplitude::kBits;
using test_amplitude::kMoving;
using test_amplitude::lower_ends;
using test_amplitude::sine_frame;
using test_panel::times;

// Checks the product by evaluating it at random points. The lower end of each coefficient interval
// is one admissible input, so the exact rational product built from those ends must lie inside the
// enclosure the solve returns.
TEST(AmplitudeSolve, CoefficientsHoldTheExactTruncatedProduct) {
  const Fixture f(kMoving, 12, 0.25, 0.75);
  const WavetableFrame frame = sine_frame(0.25, -0.125);
  dsp::PhasePlanCell cell;
  dsp::PhasePlanCache& plan =
      dsp::panel_phase_plan_cache(cell, std::span<const Enclosure, 20>(f.panel.series.phase.data(), 20));
  // Each term is scale, offset and channel byte, so these are the factors 0.5·position + 0.25 and
  // −0.75·frequency + 1.
  const AmplitudeTerm terms[2] = {{{0.5, 0.5}, {0.25, 0.25}, 1}, {{-0.75, -0.75}, {1.0, 1.0}, 2}};
  const auto s = solve_panel_amplitude(f.controls, f.panel, frame, terms, 2, nullptr, plan);
  ASSERT_TRUE(s);
  // The solution stores the addresses of the panel and the frame rather than copies, so both must
  // outlive it.
  EXPECT_EQ(s->panel, &f.panel);
  EXPECT_EQ(s->frame, &frame);
  // Three blocks of 20 coefficients multiply to 58, degrees 0 to 57. Only the first 25 are
  // compared below, which is the truncation the solve makes.
  const auto exact =
      times(times(lower_ends(f.panel.series.amplitude), affine(lower_ends(f.panel.series.position), 0.5, 0.25)),
            affine(lower_ends(f.panel.series.frequency), -0.75, 1.0));
  std::mt19937_64 rng(150);
  std::uniform_real_distribution<double> sym(-1.0, 1.0);
  for (int n = 0; n < 16; ++n) {
    const Rational v(sym(rng));
    Rational want;
    for (std::size_t k = 25; k-- > 0;) want = want * v + exact[k];
    // Horner's scheme in interval arithmetic, starting at degree 24 as the rational loop above
    // does. Both use the same point, so containment can be tested directly.
    Enclosure got = s->coefficients[24];
    for (std::size_t k = 24; k-- > 0;)
      got = Enclosure::add(Enclosure::mul(got, Enclosure::point(v.approx())), s->coefficients[k]);
    EXPECT_TRUE(contains(got, want));
  }
}

TEST(AmplitudeSolve, TheRemainderIsNeverBelowTheTrueOneOnEitherPath) {
  const test_amplitude::PathCounts paths = test_amplitude::expect_remainders_hold(23, 12);
  // Twelve panels are each solved with 1 and with 3000 harmonics, 24 solves in all. The
  // single-harmonic ones are all expected on the Cauchy path, so these limits ask for at least
  // four padded panels on the majorant path and at least one on the Cauchy path. Neither path can
  // go untested unnoticed.
  EXPECT_GT(paths.majorant, 3);
  EXPECT_GT(paths.cauchy, 12);
}

TEST(AmplitudeSolve, ConstantRowsOnTheMajorantPathGiveTheDegree24CoefficientOfTheComposition) {
  std::array<Channel, 4> ch = kMoving;
  // Holds the amplitude at 1 so that, with no terms, the row product is 1. The expected value
  // below therefore needs no amplitude factor.
  ch[1].c = {1.0};
  const Fixture f(ch, 5, 0.0, 1.0);
  // The padding raises the harmonic count to leave the Cauchy path, while the Taylor bounds stay
  // those of one harmonic.
  const WavetableFrame frame = sine_frame(0.5, 0.0, 3000);
  dsp::PhasePlanCell cell;
  dsp::PhasePlanCache& plan =
      dsp::panel_phase_plan_cache(cell, std::span<const Enclosure, 20>(f.panel.series.phase.data(), 20));
  const AmplitudeRows rows =
      *build_amplitude_rows(f.panel.series.amplitude, f.panel.series.position, f.panel.series.frequency, {}, 0);
  const auto [proved, bound] = amplitude_remainder_bound(f.panel, frame, rows, {}, 0, nullptr, plan);
  ASSERT_TRUE(proved);
  // V(Q) at degree 24 in MPFR, Q_k = |whole-panel phase coefficient k|.
  const auto whole = panel_channel_series(f.panel.views, false, 5, 0.0, 1.0, f.panel.half_width);
  ASSERT_TRUE(whole);
  // `power` holds Q^i, `next` the product being formed and `r` the running sum of
  // taylor_bounds[i]·Q^i, all cut after degree 24.
  MpVector power(25, kBits), next(25, kBits), r(25, kBits);
  MpReal t(kBits);
  mpfr_set_ui(power[0], 1, MPFR_RNDN);
  // Q has no constant term, so Q^i starts at degree i. Powers above 24 cannot reach degree 24, and
  // the sum is complete for r[24].
  for (std::size_t i = 0; i < 25; ++i) {
    for (std::size_t k = 0; k < 25; ++k)
      mpfr_fma(r[k], power[k], MpReal(frame.taylor_bounds[i], kBits).get(), r[k], MPFR_RNDN);
    for (std::size_t k = 0; k < 25; ++k) mpfr_set_zero(next[k], 1);
    for (std::size_t a = 0; a < 25; ++a) {
      for (std::size_t k = 1; k < 20 && a + k < 25; ++k) {
        const Enclosure c = whole->phase[k];
        // The largest magnitude in the interval: [1, 4] gives 4, [−5, −2] gives 5 and [−3, 2]
        // gives 3.
        const double m = c.lower >= 0.0 ? c.upper : (c.upper <= 0.0 ? -c.lower : std::fmax(-c.lower, c.upper));
        mpfr_mul_d(t.get(), power[a], m, MPFR_RNDN);
        mpfr_add(next[a + k], next[a + k], t.get(), MPFR_RNDN);
      }
    }
    for (std::size_t k = 0; k < 25; ++k) mpfr_set(power[k], next[k], MPFR_RNDN);
  }
  // The degree-24 term grows as |v|^24, so its maximum lies at the panel end farther from zero.
  const double radius = std::fmax(std::fabs(f.panel.normalised_begin.lower), f.panel.normalised_end.upper);
  const double want = mpfr_get_d(r[24], MPFR_RNDN) * std::pow(radius, 24);
  EXPECT_GE(bound, want);
  // The bound must not fall below the reference, and this also keeps it tight: a valid but loose
  // bound would fail.
  EXPECT_NEAR(bound / want, 1.0, 1e-9);
}

TEST(AmplitudeSolve, TermCountsAndChannelBytes) {
  const Fixture f(kMoving, 9, 0.125, 0.625);
  const WavetableFrame frame = sine_frame(0.25, 0.0);
  dsp::PhasePlanCell cell;
  dsp::PhasePlanCache& plan =
      dsp::panel_phase_plan_cache(cell, std::span<const Enclosure, 20>(f.panel.series.phase.data(), 20));
  const AmplitudeTerm three[3] = {};
  const auto alone = solve_panel_amplitude(f.controls, f.panel, frame, three, 0, nullptr, plan);
  ASSERT_TRUE(alone);
  // With no terms the product is the amplitude block itself, bit for bit, and degrees 20 to 24 are
  // filled with exact zeros.
  for (std::size_t k = 0; k < 25; ++k) {
    EXPECT_TRUE(same_bits(alone->coefficients[k], k < 20 ? f.panel.series.amplitude[k] : kZero)) << k;
  }
  // Two terms are the limit. A third makes the solve report Mismatch and the row builder return
  // nothing, even though the array does hold three terms.
  const auto too_many = solve_panel_amplitude(f.controls, f.panel, frame, three, 3, nullptr, plan);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), AmplitudeFailure::Mismatch);
  EXPECT_FALSE(
      build_amplitude_rows(f.panel.series.amplitude, f.panel.series.position, f.panel.series.frequency, three, 3));

  struct Case {
    std::uint8_t channel;
    const ChannelCoefficients* block;
  };
  // Byte 200 expects the same block as byte 2: a channel byte beyond the known ones selects
  // frequency and is not rejected.
  for (const Case c : {Case{0, &f.panel.series.amplitude}, Case{1, &f.panel.series.position},
                       Case{2, &f.panel.series.frequency}, Case{200, &f.panel.series.frequency}}) {
    const AmplitudeTerm term{{0.5, 0.5}, {0.25, 0.25}, c.channel};
    const auto rows = build_amplitude_rows(f.panel.series.amplitude, f.panel.series.position, f.panel.series.frequency,
                                           std::span(&term, 1), 1);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->count, 2u);
    const ChannelCoefficients scaled = scale_series_exact_zero(*c.block, term.scale);
    // The offset enters coefficient 0 only; the others are just scaled. Row 0 is the amplitude, so
    // one term gives a count of 2 and leaves row 2 zero.
    EXPECT_TRUE(same_bits(rows->rows[1][0], Enclosure::add_exact_zero(scaled[0], term.offset)));
    for (std::size_t k = 1; k < 20; ++k) EXPECT_TRUE(same_bits(rows->rows[1][k], scaled[k])) << int(c.channel);
    for (const Enclosure& x : rows->rows[2]) EXPECT_TRUE(same_bits(x, kZero));
  }
}

TEST(AmplitudeSolve, ProductsDropDegreesBeyond24AndDegreesIgnoreCoefficientZero) {
  AmplitudeRows rows;
  for (ChannelCoefficients& row : rows.rows) row.fill(kZero);
  // The degrees add up to 26, so the full product has 27 coefficients and the last two must be
  // dropped.
  const std::size_t degrees[3] = {19, 4, 3};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t k = 0; k <= degrees[r]; ++k) rows.rows[r][k] = Enclosure::point(static_cast<double>(k + r + 1));
    rows.degrees[r] = degrees[r];
  }
  rows.count = 3;
  const auto p = multiply_amplitude_rows(rows);
  ASSERT_TRUE(p);
  std::vector<Rational> exact;
  for (std::size_t r = 0; r < 3; ++r) {
    std::vector<Rational> row;
    row.reserve(degrees[r] + 1);
    for (std::size_t k = 0; k <= degrees[r]; ++k) row.emplace_back(static_cast<long>(k + r + 1), 1);
    exact = exact.empty() ? row : times(exact, row);
  }
  ASSERT_EQ(exact.size(), 27u);
  for (std::size_t k = 0; k < 25; ++k) EXPECT_TRUE(contains((*p)[k], exact[k])) << k;

  ChannelCoefficients a{};
  a.fill(kZero);
  const auto zero_rows = build_amplitude_rows(a, a, a, {}, 0);
  ASSERT_TRUE(zero_rows);
  EXPECT_EQ(zero_rows->degrees[0], 0u);
  // A degree is the index of the highest nonzero coefficient. The constant does not affect it, and
  // the zeros between 0 and 7 do not end the search early.
  a[0] = Enclosure{2.0, 2.0};
  a[7] = Enclosure{1.0, 1.0};
  EXPECT_EQ(build_amplitude_rows(a, a, a, {}, 0)->degrees[0], 7u);
}

TEST(AmplitudeSolve, SilentFramesBoundsAndPhasePlans) {
  const Fixture f(kMoving, 3, 0.5, 1.0);
  const Fixture other(kMoving, 4, 0.5, 1.0);
  const AmplitudeTerm terms[2] = {{{0.5, 0.5}, {0.25, 0.25}, 1}, {{-0.75, -0.75}, {1.0, 1.0}, 2}};
  dsp::PhasePlanCell cell;
  dsp::PhasePlanCache& plan =
      dsp::panel_phase_plan_cache(cell, std::span<const Enclosure, 20>(f.panel.series.phase.data(), 20));

  WavetableFrame silent = sine_frame(0.25, 0.0);
  // A zero bound at index 0 is enough for an exactly zero remainder, although the coefficient and
  // the higher bounds stay nonzero.
  silent.taylor_bounds[0] = 0.0;
  const auto zero = solve_panel_amplitude(f.controls, f.panel, silent, terms, 2, nullptr, plan);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->remainder, 0.0);
  for (const double share : zero->error_shares) EXPECT_EQ(share, 0.0);

  WavetableFrame bounds = sine_frame(0.25, 0.0);
  // Negative zero compares equal to zero and is accepted. Below it, even a tiny negative bound,
  // like an infinite one, makes the result Unproven.
  bounds.taylor_bounds[7] = -0.0;
  EXPECT_TRUE(solve_panel_amplitude(f.controls, f.panel, bounds, terms, 2, nullptr, plan));
  bounds.taylor_bounds[7] = -1e-300;
  EXPECT_EQ(solve_panel_amplitude(f.controls, f.panel, bounds, terms, 2, nullptr, plan).error(),
            AmplitudeFailure::Unproven);
  bounds.taylor_bounds[7] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(solve_panel_amplitude(f.controls, f.panel, bounds, terms, 2, nullptr, plan).error(),
            AmplitudeFailure::Unproven);

  const WavetableFrame frame = sine_frame(0.25, 0.0);
  dsp::PhasePlanCell other_cell;
  // A plan belongs to one panel's phase coefficients. One built from another panel, or from only
  // the first 19 coefficients, is a Mismatch.
  dsp::PhasePlanCache& other_plan =
      dsp::panel_phase_plan_cache(other_cell, std::span<const Enclosure, 20>(other.panel.series.phase.data(), 20));
  EXPECT_EQ(solve_panel_amplitude(f.controls, f.panel, frame, terms, 2, nullptr, other_plan).error(),
            AmplitudeFailure::Mismatch);
  dsp::PhasePlanCache short_plan(std::span<const Enclosure>(f.panel.series.phase.data(), 19));
  EXPECT_EQ(solve_panel_amplitude(f.controls, f.panel, frame, terms, 2, nullptr, short_plan).error(),
            AmplitudeFailure::Mismatch);
  // Controls the panel was not prepared from.
  EXPECT_EQ(solve_panel_amplitude(other.controls, f.panel, frame, terms, 2, nullptr, plan).error(),
            AmplitudeFailure::Mismatch);
  // The term is well formed but its scale has no finite upper end, so the failure is Unproven
  // rather than Mismatch.
  const AmplitudeTerm bad[1] = {{{0.5, std::numeric_limits<double>::infinity()}, {0.0, 0.0}, 1}};
  EXPECT_EQ(solve_panel_amplitude(f.controls, f.panel, frame, bad, 1, nullptr, plan).error(),
            AmplitudeFailure::Unproven);

  test::RealtimeGuard guard;
  const auto again = solve_panel_amplitude(f.controls, f.panel, frame, terms, 2, nullptr, plan);
  // Disarmed before the expectations, so that only the solve is measured and not the test
  // framework.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_TRUE(again);
}

TEST(AmplitudeSolve, ErrorSharesAndThe24thPower) {
  PanelWeights w = bernstein_panel_weights(0.0, 1.0);
  w[2] = kZero;
  const auto shares = scale_error_shares(w, 3.0);
  EXPECT_EQ(shares[2], 0.0);
  // 0.375 is 3.0 × 1/8, so the first share may not drop below an eighth of the remainder. A zero
  // weight gives an exactly zero share.
  EXPECT_GE(shares[0], 0.375);
  for (const double s : scale_error_shares(w, 0.0)) EXPECT_EQ(s, 0.0);
  // A NaN remainder becomes an infinite share, which exceeds every finite tolerance, whereas a NaN
  // would make such comparisons false.
  EXPECT_TRUE(std::isinf(scale_error_shares(w, std::numeric_limits<double>::quiet_NaN())[0]));

  const Enclosure p = Enclosure::pow24(Enclosure{-1.0, 3.0});
  // The power is formed by interval products that forget both factors are the same number: [−1, 3]
  // squared gives [−3, 9], not [0, 9]. Carried to 24, the lower end is −1·3^23.
  const double lo = -std::pow(3.0, 23);
  const double hi = std::pow(3.0, 24);
  EXPECT_LE(p.lower, lo);
  // `lo` is negative, so the factor just above 1 moves the limit further down and leaves room for
  // outward rounding.
  EXPECT_GE(p.lower, lo * (1 + 1e-14));
  EXPECT_GE(p.upper, hi);
  EXPECT_LE(p.upper, hi * (1 + 1e-14));
  EXPECT_TRUE(same_bits(Enclosure::pow24(kZero), kZero));
}

}  // namespace
}  // namespace tambrelo::reconstruction
