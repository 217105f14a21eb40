#pragma once
// The amplitude solve's fixtures and its remainder against the true one: a
// panel of polynomial controls, one-harmonic frames, and the remainder beyond
// degree 23 computed in MPFR.

#include <gtest/gtest.h>
#include <mpfr.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "panel_oracle.hpp"
#include "support/mpfr_real.hpp"
#include "tambrelo/synth/phase_reconstruction/amplitude_solve.hpp"

namespace tambrelo::reconstruction::test_amplitude {

using dsp::test::MpReal;
using dsp::test::MpVector;
using dsp::test::Rational;
using test_panel::times;

inline constexpr mpfr_prec_t kBits = 512;

// A one-harmonic frame w(φ) = 2·Re(c·e^(i2πφ)) with its Taylor bounds
// 2|c|(2π)^k/k!, rounded up generously; `harmonics` pads zero coefficients.
inline WavetableFrame sine_frame(double re, double im, std::size_t harmonics = 1) {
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

inline const std::array<Channel, 4> kMoving = {Channel{{0.3, 6.0, 0.8, -0.4}}, Channel{{0.6, -0.5, 0.3}},
                                               Channel{{1.5, 0.25, -0.125}}, Channel{{0.4, 0.3, 0.05}}};

// Rational representatives: the lower ends of a block.
inline std::vector<Rational> lower_ends(const ChannelCoefficients& q) {
  std::vector<Rational> out;
  out.reserve(q.size());
  for (const Enclosure& x : q) out.emplace_back(x.lower);
  return out;
}

inline std::vector<Rational> affine(const std::vector<Rational>& block, double scale, double offset) {
  std::vector<Rational> out;
  out.reserve(block.size());
  for (const Rational& x : block) out.push_back(x * Rational(scale));
  out[0] = out[0] + Rational(offset);
  return out;
}

// The true remainder beyond degree 23 of f(v) = A(v)·2Re(c·e^(i2πφ(v))) at
// points of [−1, 1], with A and φ the lower ends of the panel's blocks.
inline double true_remainder(const PanelTaylor& panel, const WavetableFrame& frame, const AmplitudeTerm* terms,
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

struct PathCounts {
  int cauchy = 0;
  int majorant = 0;
};

// Random panels of the moving controls, each with one harmonic (the Cauchy
// path) and with 3000 padded harmonics (mostly the majorant path): the proven
// remainder is never below the true one. The counts of each path.
inline PathCounts expect_remainders_hold(std::uint64_t seed, int panels) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const AmplitudeTerm terms[2] = {{{0.5, 0.5}, {0.25, 0.25}, 1}, {{-0.75, -0.75}, {1.0, 1.0}, 2}};
  int majorant_paths = 0;
  int cauchy_paths = 0;
  for (int n = 0; n < panels; ++n) {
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
      if (!rows) {
        ADD_FAILURE() << "no rows " << n;
        continue;
      }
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
      if (!s) {
        ADD_FAILURE() << "no solution " << n << " " << harmonics;
        continue;
      }
      const double truth = true_remainder(f.panel, frame, terms, 2);
      EXPECT_GT(truth, 0.0);
      EXPECT_GE(s->remainder, truth) << n << " " << harmonics;
    }
  }
  return {cauchy_paths, majorant_paths};
}

}  // namespace tambrelo::reconstruction::test_amplitude
