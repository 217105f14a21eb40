#pragma once
// Completion candidates against MPFR quadrature of the exact integrand: a
// panel of polynomial controls over a four-frame table, each component's
// amplitude solution weighted by the position as two-frame gaps weight it.

#include <gtest/gtest.h>
#include <mpfr.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "panel_oracle.hpp"
#include "support/enclosure_expect.hpp"
#include "support/mip_table_builder.hpp"
#include "support/moment_oracle.hpp"
#include "tambrelo/synth/phase_reconstruction/completion.hpp"

namespace tambrelo::reconstruction::test_completion {

using dsp::test::GaussLegendreRule;
using dsp::test::holds;
using dsp::test::MpReal;
using dsp::test::MpVector;

inline constexpr Enclosure kZero{0.0, 0.0};
inline constexpr mpfr_prec_t kBits = 256;

inline const test::BuiltWavetable& table() {
  static const test::BuiltWavetable built = *test::build_mip_table(
      {test::sine_harmonics(), test::saw_harmonics(8), test::saw_harmonics(5), test::sine_harmonics()});
  return built;
}
inline const WavetableFrame& frame(std::size_t i) { return table().geometry.table->levels[0].frames[i]; }

struct Fixture {
  TrajectoryAnchors anchors{};
  ControlTables tables{};
  WavetableFrame reference;
  ValidatedControls controls;
  PanelTaylor panel;
  std::array<dsp::PhasePlanCell, 1> cells{};
  std::array<AmplitudeSolution, 4> solutions{};
  std::array<const WavetableFrame*, 4> frames{};

  // With weighted, component k's amplitude is a(u) × its frame weight, which
  // follows the position as the partition's two-frame gaps give it.
  Fixture(const std::array<std::array<double, 3>, 4>& c, std::size_t i, double b, double e, std::size_t n,
          bool weighted = false)
      : anchors(test_panel::polynomial_anchors(
            {std::vector<double>(c[0].begin(), c[0].end()), std::vector<double>(c[1].begin(), c[1].end()),
             std::vector<double>(c[2].begin(), c[2].end()), std::vector<double>(c[3].begin(), c[3].end())})),
        controls(ValidatedControls::build(anchors, nullptr, reference, false, tables)),
        panel(*prepare_panel_taylor(controls, i, b, e, bernstein_panel_weights(b, e))) {
    dsp::PhasePlanCache& plan =
        dsp::panel_phase_plan_cache(cells[0], std::span<const Enclosure, 20>(panel.series.phase.data(), 20));
    for (std::size_t k = 0; k < n; ++k) {
      frames[k] = &frame(k);
      const std::array<AmplitudeTerm, 1> weight{
          {{Enclosure::point(kWeights[k][0]), Enclosure::point(kWeights[k][1]), kPositionChannel}}};
      solutions[k] = *solve_panel_amplitude(controls, panel, *frames[k], weight, weighted ? 1 : 0, nullptr, plan);
    }
    if (weighted) weights = kWeights;
  }
  Fixture(const Fixture&) = delete;

  static constexpr std::uint8_t kPositionChannel = 1;
  // (slope, intercept) in the position p of four frames at p = 0, 1/3, 2/3 and
  // 1: frames 0 and 1 across the first gap (1 − 3p, 3p), frames 1 and 2
  // across the second (2 − 3p, 3p − 1).
  static constexpr std::array<std::array<double, 2>, 4> kWeights = {
      {{-3.0, 1.0}, {3.0, 0.0}, {-3.0, 2.0}, {3.0, -1.0}}};
  // The weights the exact integrand applies: 1 for every component unless weighted.
  std::array<std::array<double, 2>, 4> weights = {{{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}}};
};

// ∫_b^e a(u)·Σ_f (s_f·p(u) + o_f)·w_f(φ(u))·B_k(t) dt, u = (i + t)/32 − 1/2, by
// 40-point Gauss in MPFR.
inline void exact_contributions(const Fixture& f, std::size_t n, std::size_t i, double b, double e, MpVector& out) {
  static GaussLegendreRule rule(40, kBits);
  MpReal t(kBits), u(kBits), a(kBits), phi(kBits), p(kBits), w(kBits), x(kBits), y(kBits), width(kBits), pi2(kBits),
      one(kBits), weight(kBits);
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
    channel(3, p);
    mpfr_set_zero(w.get(), 1);
    for (std::size_t c = 0; c < n; ++c) {
      const auto& coefficients = f.frames[c]->coefficients;
      mpfr_set_zero(one.get(), 1);
      for (std::size_t z = 0; z < coefficients.size(); ++z) {
        mpfr_mul_ui(x.get(), phi.get(), z + 1, MPFR_RNDN);
        mpfr_mul(x.get(), x.get(), pi2.get(), MPFR_RNDN);
        mpfr_sin_cos(y.get(), x.get(), x.get(), MPFR_RNDN);
        mpfr_mul_d(x.get(), x.get(), 2.0 * coefficients[z].re, MPFR_RNDN);
        mpfr_mul_d(y.get(), y.get(), -2.0 * coefficients[z].im, MPFR_RNDN);
        mpfr_add(one.get(), one.get(), x.get(), MPFR_RNDN);
        mpfr_add(one.get(), one.get(), y.get(), MPFR_RNDN);
      }
      mpfr_mul_d(weight.get(), p.get(), f.weights[c][0], MPFR_RNDN);
      mpfr_add_d(weight.get(), weight.get(), f.weights[c][1], MPFR_RNDN);
      mpfr_fma(w.get(), one.get(), weight.get(), w.get(), MPFR_RNDN);
    }
    mpfr_mul(w.get(), w.get(), a.get(), MPFR_RNDN);
    mpfr_mul(w.get(), w.get(), rule.weight(q), MPFR_RNDN);
    mpfr_mul(w.get(), w.get(), width.get(), MPFR_RNDN);
    test_panel::add_bernstein_terms(out, w.get(), t.get());
  }
}

inline const std::array<std::array<double, 3>, 4> kVibrato = {
    {{0.2, 3.0, 0.5}, {0.5, -0.25, 0.1}, {2.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}};
inline const std::array<std::array<double, 3>, 4> kRampToZero = {
    {{0.7, 1.5, 0.0}, {0.25, -0.5, 0.0}, {2.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}};
inline const std::array<std::array<double, 3>, 4> kSweep = {
    {{-0.4, 2.0, -0.75}, {0.8, 0.0, 0.0}, {2.0, 0.0, 0.0}, {0.1, 0.4, 0.0}}};

// Random moving panels (vibrato, an amplitude ramp to 0, a position sweep),
// rounds of 1 to 4 components each: every completed contribution on the
// anchored and on the direct path holds the exact integral. How many anchored
// attempts answered without falling back.
inline int expect_contributions_hold(std::uint64_t seed, int rounds) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::array<double, 8> zero_bounds{};
  std::array<double, 8> wide{};
  wide.fill(1.0);
  int anchored = 0;
  for (const auto* shape : {&kVibrato, &kRampToZero, &kSweep}) {
    for (int round = 0; round < rounds * 4; ++round) {
      const std::size_t n = 1 + static_cast<std::size_t>(round % 4);
      const std::size_t i = rng() % 32;
      double b = unit(rng);
      double e = unit(rng);
      if (b > e) std::swap(b, e);
      // Frame weights follow the position, which only the sweep moves.
      const Fixture f(*shape, i, b, e, n, true);
      MpVector exact(8, kBits);
      exact_contributions(f, n, i, b, e, exact);
      for (const bool anchors : {true, false}) {
        CompletionScratch scratch;
        scratch.anchors_enabled = anchors ? 1 : 0;
        scratch.anchor_phase = f.anchors.channels[0].coefficients[0];
        PhaseMixtureWork work;
        const CandidateOutcome out =
            complete_panel_candidate(f.controls, &f.panel, f.solutions, f.frames, n, zero_bounds, wide, scratch, work);
        if (out.tag != CandidateOutcome::Tag::Completed) {
          ADD_FAILURE() << "not completed: n " << n << " anchors " << anchors;
          continue;
        }
        anchored += work.derivative_anchor_completion_attempts > 0 && work.derivative_anchor_fallbacks == 0;
        for (std::size_t k = 0; k < 8; ++k) {
          EXPECT_TRUE(holds(out.contributions[k], exact[k])) << "n " << n << " anchors " << anchors << " k " << k;
        }
      }
    }
  }
  return anchored;
}

}  // namespace tambrelo::reconstruction::test_completion
