/*
 * Draws random mixtures inside a frame gap and a crossfade, asks variation_bound for a limit, then
 * samples the waveform against it. Each sample sums the mixture's terms twice with the same affine
 * weights: from the stored coefficients at a starting point, and from the source cells at a
 * drifted point. The difference therefore holds the mismatch between the two representations as
 * well as the drift in phase, position and frequency. The caller's generator advances with each
 * draw, so an added draw changes the trials after it.
 */
#pragma once
// The variation bound against the waveform it bounds: for random mixtures
// over position and frequency ranges of one frame gap and one crossfade, and
// drifts within the bound's arguments, |cells(θ', p', f') − series(θ, p, f)|
// stays within it, at 256 bits. Shared by the unit and the slow tests.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/wavetable_oracle.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

namespace tambrelo::reconstruction::test_tables {

inline void check_variation(const WavetableGeometry& geometry, std::mt19937_64& rng, int trials, int samples) {
  using tambrelo::test::kOracleBits;
  using tambrelo::test::MpReal;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  MpReal theta(kOracleBits), moved(kOracleBits), v(kOracleBits), frozen(kOracleBits), drifted(kOracleBits);
  MpReal t(kOracleBits);
  const MipTable& table = *geometry.table;
  const double gaps = static_cast<double>(table.levels[0].frames.size() - 1);
  // A single-frame table has no gap to draw from and fails here; a fatal failure returns from this
  // helper only, not from the calling test.
  ASSERT_GE(gaps, 1.0);
  ASSERT_GE(geometry.bands.size(), 2u);
  // intercept + slope·x (the intercept's midpoint; the slopes are points or nearly)
  const auto weight = [](const AffineWeight& w, double x, mpfr_ptr out) {
    MpReal s(w.slope.lower, kOracleBits);
    mpfr_mul_d(s.get(), s.get(), x, MPFR_RNDN);
    mpfr_add_d(out, s.get(), 0.5 * w.intercept.lower + 0.5 * w.intercept.upper, MPFR_RNDN);
  };
  for (int trial = 0; trial < trials; ++trial) {
    // A position range inside a frame gap, a frequency range inside a band's crossfade.
    const double gap = std::floor(unit(rng) * gaps);
    // In frame units a lies in [gap + 0.1, gap + 0.5) and b stays below gap + 0.9, so rounding
    // cannot push the range over a frame point.
    const double a = (gap + 0.1 + 0.4 * unit(rng)) / gaps;
    const double b = a + 0.4 * unit(rng) / gaps;
    // The last band is left out because it has no next band to fade into.
    const auto band = static_cast<std::size_t>(unit(rng) * static_cast<double>(geometry.bands.size() - 1));
    const WavetableBandEntry& e = geometry.bands[band];
    // The range keeps between 0.05 and 0.95 of the crossfade's width, clear of both ends, where
    // the selection would refuse it.
    const double c = e.crossfade_start + e.crossfade_width * (0.05 + 0.5 * unit(rng));
    const double d = c + e.crossfade_width * 0.4 * unit(rng);
    const bool negative = unit(rng) < 0.3;
    // Negating swaps the ends, so −d comes first to keep the range ordered.
    const WavetableMixture m = negative ? select_wavetable_mixture(geometry, a, b, -d, -c, -d, -c, 0, 0.0, 0, 0.0)
                                        : select_wavetable_mixture(geometry, a, b, c, d, c, d, 0, 0.0, 0, 0.0);
    ASSERT_TRUE(m.available()) << trial;
    const double alpha = unit(rng) < 0.2 ? 0.0 : 1e-4 * unit(rng);
    const double beta = b - a;
    const double gamma = d - c;
    const double bound = *WavetableMixture::variation_bound(geometry, m, alpha, beta, gamma);
    const double sign = negative ? -1.0 : 1.0;
    for (int sample = 0; sample < samples; ++sample) {
      const double th = unit(rng);
      const double p = a + beta * unit(rng);
      const double q = sign * (c + gamma * unit(rng));
      const double p2 = a + beta * unit(rng);
      const double q2 = sign * (c + gamma * unit(rng));
      mpfr_set_d(theta.get(), th, MPFR_RNDN);
      mpfr_set_d(moved.get(), th, MPFR_RNDN);
      // The drift is added at 256 bits; in binary64 it would be rounded to the spacing of th.
      mpfr_add_d(moved.get(), moved.get(), alpha * (2.0 * unit(rng) - 1.0), MPFR_RNDN);
      mpfr_set_zero(frozen.get(), 1);
      mpfr_set_zero(drifted.get(), 1);
      for (std::size_t i = 0; i < m.count; ++i) {
        const MixtureTerm& term = m.terms[i];
        const WavetableFrame& frame = table.levels[term.level].frames[term.frame];
        const auto cells = table.source->views(term.level)[term.frame].cells;
        MpReal wf(kOracleBits), wl(kOracleBits);
        weight(term.frame_weight, p, wf.get());
        weight(term.level_weight, q, wl.get());
        tambrelo::test::series_taylor(v.get(), frame.coefficients, theta.get(), 0);
        mpfr_mul(v.get(), v.get(), wf.get(), MPFR_RNDN);
        mpfr_mul(v.get(), v.get(), wl.get(), MPFR_RNDN);
        mpfr_add(frozen.get(), frozen.get(), v.get(), MPFR_RNDN);
        weight(term.frame_weight, p2, wf.get());
        weight(term.level_weight, q2, wl.get());
        tambrelo::test::cells_value(v.get(), cells, moved.get());
        mpfr_mul(v.get(), v.get(), wf.get(), MPFR_RNDN);
        mpfr_mul(v.get(), v.get(), wl.get(), MPFR_RNDN);
        mpfr_add(drifted.get(), drifted.get(), v.get(), MPFR_RNDN);
      }
      mpfr_sub(t.get(), drifted.get(), frozen.get(), MPFR_RNDN);
      mpfr_abs(t.get(), t.get(), MPFR_RNDN);
      // Rounding up keeps the conversion from hiding an excess over the bound.
      ASSERT_LE(mpfr_get_d(t.get(), MPFR_RNDU), bound) << trial << ", " << sample;
    }
  }
}

}  // namespace tambrelo::reconstruction::test_tables
