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

constexpr Enclosure kZero{0.0, 0.0};
constexpr mpfr_prec_t kBits = 512;

// A one-harmonic frame w(φ) = 2·Re(c·e^(i2πφ)) with its Taylor bounds
// 2|c|(2π)^k/k!, rounded up generously; `harmonics` pads zero coefficients.
WavetableFrame sine_frame(double re, double im, std::size_t harmonics = 1) {
  WavetableFrame f;
  f.coefficients.assign(harmonics, HarmonicCoefficient{});
  f.coefficients[0] = {re, im};
  double b = 2.0 * std::hypot(re, im) * (1.0 + 1e-12);
  for (std::size_t k = 0; k < 25; ++k) {
    f.taylor_bounds[k] = b;
    b = b * 2.0 * std::numbers::pi / static_cast<double>(k + 1) * (1.0 + 1e-12);
  }
  return f;
}

struct Channel {
  std::vector<double> c;  // coefficients in the centred time u
};

struct Fixture {
  TrajectoryAnchors anchors{};
  ControlTables tables{};
  WavetableFrame reference;
  ValidatedControls controls;
  PanelTaylor panel;

  Fixture(const std::array<Channel, 4>& channels, std::size_t i, double b, double e)
      : anchors(test_panel::polynomial_anchors({channels[0].c, channels[1].c, channels[2].c, channels[3].c})),
        controls(ValidatedControls::build(anchors, nullptr, reference, false, tables)),
        panel(*prepare_panel_taylor(controls, i, b, e, bernstein_panel_weights(b, e))) {}
  Fixture(const Fixture&) = delete;
};

const std::array<Channel, 4> kMoving = {Channel{{0.3, 6.0, 0.8, -0.4}}, Channel{{0.6, -0.5, 0.3}},
                                        Channel{{1.5, 0.25, -0.125}}, Channel{{0.4, 0.3, 0.05}}};

// Rational representatives: the lower ends of a block.
std::vector<Rational> lower_ends(const ChannelCoefficients& q) {
  std::vector<Rational> out;
  out.reserve(q.size());
  for (const Enclosure& x : q) out.emplace_back(x.lower);
  return out;
}

using test_panel::times;

std::vector<Rational> affine(const std::vector<Rational>& block, double scale, double offset) {
  std::vector<Rational> out;
  out.reserve(block.size());
  for (const Rational& x : block) out.push_back(x * Rational(scale));
  out[0] = out[0] + Rational(offset);
  return out;
}

TEST(AmplitudeSolve, CoefficientsHoldTheExactTruncatedProduct) {
  const Fixture f(kMoving, 12, 0.25, 0.75);
  const WavetableFrame frame = sine_frame(0.25, -0.125);
  dsp::PhasePlanCell cell;
  dsp::PhasePlanCache& plan =
      dsp::panel_phase_plan_cache(cell, std::span<const Enclosure, 20>(f.panel.series.phase.data(), 20));
  const AmplitudeTerm terms[2] = {{{0.5, 0.5}, {0.25, 0.25}, 1}, {{-0.75, -0.75}, {1.0, 1.0}, 2}};
  const auto s = solve_panel_amplitude(f.controls, f.panel, frame, terms, 2, nullptr, plan);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->panel, &f.panel);
  EXPECT_EQ(s->frame, &frame);
  const auto exact =
      times(times(lower_ends(f.panel.series.amplitude), affine(lower_ends(f.panel.series.position), 0.5, 0.25)),
            affine(lower_ends(f.panel.series.frequency), -0.75, 1.0));
  std::mt19937_64 rng(150);
  std::uniform_real_distribution<double> sym(-1.0, 1.0);
  for (int n = 0; n < 16; ++n) {
    const Rational v(sym(rng));
    Rational want;
    for (std::size_t k = 25; k-- > 0;) want = want * v + exact[k];
    Enclosure got = s->coefficients[24];
    for (std::size_t k = 24; k-- > 0;)
      got = Enclosure::add(Enclosure::mul(got, Enclosure::point(v.approx())), s->coefficients[k]);
    EXPECT_TRUE(contains(got, want));
  }
}

// The true remainder beyond degree 23 of f(v) = A(v)·2Re(c·e^(i2πφ(v))) at
// points of [−1, 1], with A and φ the lower ends of the panel's blocks.
double true_remainder(const PanelTaylor& panel, const WavetableFrame& frame, const AmplitudeTerm* terms,
                      std::size_t term_count) {
  std::vector<Rational> a = lower_ends(panel.series.amplitude);
  for (std::size_t t = 0; t < term_count; ++t) {
    const ChannelCoefficients& block = terms[t].channel == 0   ? panel.series.amplitude
                                       : terms[t].channel == 1 ? panel.series.position
                                                               : panel.series.frequency;
    a = times(a, affine(lower_ends(block), terms[t].scale.lower, terms[t].offset.lower));
  }
  const std::size_t na = a.size();
  MpVector amp(na, kBits), phi(20, kBits), er(24, kBits), ei(24, kBits), fn(24, kBits);
  // Rounded to binary64: still inside the boxes the solve encloses.
  for (std::size_t k = 0; k < na; ++k) mpfr_set_d(amp[k], a[k].approx(), MPFR_RNDN);
  for (std::size_t k = 0; k < 20; ++k) mpfr_set_d(phi[k], panel.series.phase[k].lower, MPFR_RNDN);
  MpReal two_pi(kBits), t(kBits), u(kBits), w(kBits);
  mpfr_const_pi(two_pi.get(), MPFR_RNDN);
  mpfr_mul_2ui(two_pi.get(), two_pi.get(), 1, MPFR_RNDN);
  // E = e^(i2πφ): E_0 = cis(2πφ_0), n·E_n = i2π Σ k·φ_k·E_(n−k).
  mpfr_mul(t.get(), two_pi.get(), phi[0], MPFR_RNDN);
  mpfr_cos(er[0], t.get(), MPFR_RNDN);
  mpfr_sin(ei[0], t.get(), MPFR_RNDN);
  for (std::size_t n = 1; n < 24; ++n) {
    mpfr_set_zero(t.get(), 1);
    mpfr_set_zero(u.get(), 1);
    for (std::size_t k = 1; k <= n && k < 20; ++k) {
      mpfr_mul_ui(w.get(), phi[k], k, MPFR_RNDN);
      mpfr_fma(t.get(), w.get(), er[n - k], t.get(), MPFR_RNDN);
      mpfr_fma(u.get(), w.get(), ei[n - k], u.get(), MPFR_RNDN);
    }
    // i·(t + i·u) = −u + i·t
    mpfr_mul(er[n], u.get(), two_pi.get(), MPFR_RNDN);
    mpfr_neg(er[n], er[n], MPFR_RNDN);
    mpfr_mul(ei[n], t.get(), two_pi.get(), MPFR_RNDN);
    mpfr_div_ui(er[n], er[n], n, MPFR_RNDN);
    mpfr_div_ui(ei[n], ei[n], n, MPFR_RNDN);
  }
  const double cr = frame.coefficients[0].re;
  const double ci = frame.coefficients[0].im;
  // f_n = Σ A_k·w_(n−k), w_m = 2(cr·Re E_m − ci·Im E_m).
  for (std::size_t n = 0; n < 24; ++n) {
    for (std::size_t k = 0; k <= n && k < na; ++k) {
      mpfr_mul_d(t.get(), er[n - k], 2.0 * cr, MPFR_RNDN);
      mpfr_mul_d(u.get(), ei[n - k], -2.0 * ci, MPFR_RNDN);
      mpfr_add(t.get(), t.get(), u.get(), MPFR_RNDN);
      mpfr_fma(fn[n], amp[k], t.get(), fn[n], MPFR_RNDN);
    }
  }
  double worst = 0.0;
  MpReal v(kBits), av(kBits), pv(kBits), fv(kBits), tv(kBits);
  for (int i = -20; i <= 20; ++i) {
    mpfr_set_d(v.get(), i / 20.0, MPFR_RNDN);
    mpfr_set_zero(av.get(), 1);
    for (std::size_t k = na; k-- > 0;) mpfr_fma(av.get(), av.get(), v.get(), amp[k], MPFR_RNDN);
    mpfr_set_zero(pv.get(), 1);
    for (std::size_t k = 20; k-- > 0;) mpfr_fma(pv.get(), pv.get(), v.get(), phi[k], MPFR_RNDN);
    mpfr_mul(pv.get(), pv.get(), two_pi.get(), MPFR_RNDN);
    mpfr_cos(t.get(), pv.get(), MPFR_RNDN);
    mpfr_sin(u.get(), pv.get(), MPFR_RNDN);
    mpfr_mul_d(t.get(), t.get(), 2.0 * cr, MPFR_RNDN);
    mpfr_mul_d(u.get(), u.get(), -2.0 * ci, MPFR_RNDN);
    mpfr_add(fv.get(), t.get(), u.get(), MPFR_RNDN);
    mpfr_mul(fv.get(), fv.get(), av.get(), MPFR_RNDN);
    mpfr_set_zero(tv.get(), 1);
    for (std::size_t n = 24; n-- > 0;) mpfr_fma(tv.get(), tv.get(), v.get(), fn[n], MPFR_RNDN);
    mpfr_sub(fv.get(), fv.get(), tv.get(), MPFR_RNDN);
    worst = std::fmax(worst, std::fabs(mpfr_get_d(fv.get(), MPFR_RNDU)));
  }
  return worst;
}

TEST(AmplitudeSolve, TheRemainderIsNeverBelowTheTrueOneOnEitherPath) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const AmplitudeTerm terms[2] = {{{0.5, 0.5}, {0.25, 0.25}, 1}, {{-0.75, -0.75}, {1.0, 1.0}, 2}};
  int majorant_paths = 0;
  int cauchy_paths = 0;
  for (int n = 0; n < 12; ++n) {
    std::array<Channel, 4> ch = kMoving;
    ch[0].c[1] = 2.0 + 30.0 * unit(rng);
    ch[0].c[2] = unit(rng) - 0.5;
    double b = unit(rng);
    double e = unit(rng);
    if (b > e) std::swap(b, e);
    const Fixture f(ch, static_cast<std::size_t>(rng() % 32), b, e);
    // With 3000 padded harmonics the Cauchy estimate cannot bound the exponential on most panels and declines.
    for (const std::size_t harmonics : {std::size_t{1}, std::size_t{3000}}) {
      const WavetableFrame frame = sine_frame(0.3, 0.2, harmonics);
      dsp::PhasePlanCell cell;
      dsp::PhasePlanCache& plan =
          dsp::panel_phase_plan_cache(cell, std::span<const Enclosure, 20>(f.panel.series.phase.data(), 20));
      const auto rows =
          build_amplitude_rows(f.panel.series.amplitude, f.panel.series.position, f.panel.series.frequency, terms, 2);
      ASSERT_TRUE(rows);
      std::array<dsp::CoefficientList, 3> lists{};
      for (std::size_t i = 0; i < 3; ++i) lists[i] = dsp::CoefficientList(rows->rows[i].data(), 20);
      dsp::PhasePlanCell probe_cell;
      const bool cauchy =
          dsp::cauchy_bound(
              dsp::panel_phase_plan_cache(probe_cell, std::span<const Enclosure, 20>(f.panel.series.phase.data(), 20)),
              lists, frame.taylor_bounds[0], frame.harmonic_count(), 1.0, 24, nullptr)
              .has_value();
      if (harmonics == 1) {
        EXPECT_TRUE(cauchy) << n;
      }
      cauchy_paths += cauchy ? 1 : 0;
      majorant_paths += cauchy ? 0 : 1;
      const auto s = solve_panel_amplitude(f.controls, f.panel, frame, terms, 2, nullptr, plan);
      ASSERT_TRUE(s) << n << " " << harmonics;
      const double truth = true_remainder(f.panel, frame, terms, 2);
      EXPECT_GT(truth, 0.0);
      EXPECT_GE(s->remainder, truth) << n << " " << harmonics;
    }
  }
  EXPECT_GT(majorant_paths, 3);
  EXPECT_GT(cauchy_paths, 12);
}

TEST(AmplitudeSolve, ConstantRowsOnTheMajorantPathGiveTheDegree24CoefficientOfTheComposition) {
  std::array<Channel, 4> ch = kMoving;
  ch[1].c = {1.0};
  const Fixture f(ch, 5, 0.0, 1.0);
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
  MpVector power(25, kBits), next(25, kBits), r(25, kBits);
  MpReal t(kBits);
  mpfr_set_ui(power[0], 1, MPFR_RNDN);
  for (std::size_t i = 0; i < 25; ++i) {
    for (std::size_t k = 0; k < 25; ++k)
      mpfr_fma(r[k], power[k], MpReal(frame.taylor_bounds[i], kBits).get(), r[k], MPFR_RNDN);
    for (std::size_t k = 0; k < 25; ++k) mpfr_set_zero(next[k], 1);
    for (std::size_t a = 0; a < 25; ++a) {
      for (std::size_t k = 1; k < 20 && a + k < 25; ++k) {
        const Enclosure c = whole->phase[k];
        const double m = c.lower >= 0.0 ? c.upper : (c.upper <= 0.0 ? -c.lower : std::fmax(-c.lower, c.upper));
        mpfr_mul_d(t.get(), power[a], m, MPFR_RNDN);
        mpfr_add(next[a + k], next[a + k], t.get(), MPFR_RNDN);
      }
    }
    for (std::size_t k = 0; k < 25; ++k) mpfr_set(power[k], next[k], MPFR_RNDN);
  }
  const double radius = std::fmax(std::fabs(f.panel.normalised_begin.lower), f.panel.normalised_end.upper);
  const double want = mpfr_get_d(r[24], MPFR_RNDN) * std::pow(radius, 24);
  EXPECT_GE(bound, want);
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
  for (std::size_t k = 0; k < 25; ++k) {
    EXPECT_TRUE(same_bits(alone->coefficients[k], k < 20 ? f.panel.series.amplitude[k] : kZero)) << k;
  }
  const auto too_many = solve_panel_amplitude(f.controls, f.panel, frame, three, 3, nullptr, plan);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), AmplitudeFailure::Mismatch);
  EXPECT_FALSE(
      build_amplitude_rows(f.panel.series.amplitude, f.panel.series.position, f.panel.series.frequency, three, 3));

  struct Case {
    std::uint8_t channel;
    const ChannelCoefficients* block;
  };
  for (const Case c : {Case{0, &f.panel.series.amplitude}, Case{1, &f.panel.series.position},
                       Case{2, &f.panel.series.frequency}, Case{200, &f.panel.series.frequency}}) {
    const AmplitudeTerm term{{0.5, 0.5}, {0.25, 0.25}, c.channel};
    const auto rows = build_amplitude_rows(f.panel.series.amplitude, f.panel.series.position, f.panel.series.frequency,
                                           std::span(&term, 1), 1);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->count, 2u);
    const ChannelCoefficients scaled = scale_series_exact_zero(*c.block, term.scale);
    EXPECT_TRUE(same_bits(rows->rows[1][0], Enclosure::add_exact_zero(scaled[0], term.offset)));
    for (std::size_t k = 1; k < 20; ++k) EXPECT_TRUE(same_bits(rows->rows[1][k], scaled[k])) << int(c.channel);
    for (const Enclosure& x : rows->rows[2]) EXPECT_TRUE(same_bits(x, kZero));
  }
}

TEST(AmplitudeSolve, ProductsDropDegreesBeyond24AndDegreesIgnoreCoefficientZero) {
  AmplitudeRows rows;
  for (ChannelCoefficients& row : rows.rows) row.fill(kZero);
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
  silent.taylor_bounds[0] = 0.0;
  const auto zero = solve_panel_amplitude(f.controls, f.panel, silent, terms, 2, nullptr, plan);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->remainder, 0.0);
  for (const double share : zero->error_shares) EXPECT_EQ(share, 0.0);

  WavetableFrame bounds = sine_frame(0.25, 0.0);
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
  const AmplitudeTerm bad[1] = {{{0.5, std::numeric_limits<double>::infinity()}, {0.0, 0.0}, 1}};
  EXPECT_EQ(solve_panel_amplitude(f.controls, f.panel, frame, bad, 1, nullptr, plan).error(),
            AmplitudeFailure::Unproven);

  test::RealtimeGuard guard;
  const auto again = solve_panel_amplitude(f.controls, f.panel, frame, terms, 2, nullptr, plan);
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_TRUE(again);
}

TEST(AmplitudeSolve, ErrorSharesAndThe24thPower) {
  PanelWeights w = bernstein_panel_weights(0.0, 1.0);
  w[2] = kZero;
  const auto shares = scale_error_shares(w, 3.0);
  EXPECT_EQ(shares[2], 0.0);
  EXPECT_GE(shares[0], 0.375);
  for (const double s : scale_error_shares(w, 0.0)) EXPECT_EQ(s, 0.0);
  EXPECT_TRUE(std::isinf(scale_error_shares(w, std::numeric_limits<double>::quiet_NaN())[0]));

  const Enclosure p = Enclosure::pow24(Enclosure{-1.0, 3.0});
  const double lo = -std::pow(3.0, 23);
  const double hi = std::pow(3.0, 24);
  EXPECT_LE(p.lower, lo);
  EXPECT_GE(p.lower, lo * (1 + 1e-14));
  EXPECT_GE(p.upper, hi);
  EXPECT_LE(p.upper, hi * (1 + 1e-14));
  EXPECT_TRUE(same_bits(Enclosure::pow24(kZero), kZero));
}

}  // namespace
}  // namespace tambrelo::reconstruction
