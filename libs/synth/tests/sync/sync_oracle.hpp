#pragma once
// ∫ waveform(φ(t)) · weight(t) dt over a sync segment at 256 bits, the weight a
// cubic in t. The phase's crossings of whole turns, half turns and the pulse
// width are found exactly; between them the waveform is smooth, and a 24-node
// Gauss–Legendre rule integrates each piece (exactly for the piecewise-linear
// shapes, far past binary64 for the sine, whose pieces span under half a turn).

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <random>

#include "support/moment_oracle.hpp"
#include "support/mpfr_real.hpp"
#include "tambrelo/synth/sync/sync_laws.hpp"

namespace tambrelo::sync::test {

class SyncOracle {
 public:
  static constexpr mpfr_prec_t kBits = 256;

  SyncOracle() : rule_(24, kBits), cuts_(kMaxCuts, kBits) {}

  // The integral over one segment, with the phase offset added to its phase.
  double integral(SyncShape shape, const SyncSegment& s, double width, double offset, const Cubic& weight) {
    if (!(s.start < s.end)) return 0.0;
    using dsp::test::MpReal;
    MpReal p0(s.phase, kBits), rate(s.rate, kBits), start(s.start, kBits), t(kBits), h(kBits), sum(kBits);
    mpfr_add_d(p0.get(), p0.get(), offset, MPFR_RNDN);
    // The cuts: the ends, then every crossing inside.
    std::size_t count = 0;
    mpfr_set_d(cuts_[count++], s.start, MPFR_RNDN);
    mpfr_set_d(cuts_[count++], s.end, MPFR_RNDN);
    if (s.rate != 0.0) {
      const double a = mpfr_get_d(p0.get(), MPFR_RNDN);
      const double b = a + s.rate * (s.end - s.start);
      for (double k = std::floor(std::min(a, b)) - 1.0; k <= std::ceil(std::max(a, b)) + 1.0; k += 1.0) {
        for (double level : {0.0, 0.5, width}) {
          // t = (k + level − p0) / rate + start
          mpfr_set_d(h.get(), k, MPFR_RNDN);
          mpfr_add_d(h.get(), h.get(), level, MPFR_RNDN);
          mpfr_sub(h.get(), h.get(), p0.get(), MPFR_RNDN);
          mpfr_div(h.get(), h.get(), rate.get(), MPFR_RNDN);
          mpfr_add(h.get(), h.get(), start.get(), MPFR_RNDN);
          if (mpfr_cmp_d(h.get(), s.start) > 0 && mpfr_cmp_d(h.get(), s.end) < 0) {
            mpfr_set(cuts_[count++], h.get(), MPFR_RNDN);
          }
        }
      }
    }
    std::array<std::size_t, kMaxCuts> order{};
    std::iota(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), std::size_t{0});
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count),
              [&](std::size_t x, std::size_t y) { return mpfr_cmp(cuts_[x], cuts_[y]) < 0; });
    MpReal length(kBits), phase(kBits), value(kBits), w(kBits), term(kBits);
    for (std::size_t c = 0; c + 1 < count; ++c) {
      mpfr_sub(length.get(), cuts_[order[c + 1]], cuts_[order[c]], MPFR_RNDN);
      for (std::size_t i = 0; i < rule_.size(); ++i) {
        // t = lower + length·node, the rule's nodes and weights being on [0, 1]
        mpfr_mul(t.get(), length.get(), rule_.node(i), MPFR_RNDN);
        mpfr_add(t.get(), t.get(), cuts_[order[c]], MPFR_RNDN);
        // φ = p0 + rate·(t − start)
        mpfr_sub(phase.get(), t.get(), start.get(), MPFR_RNDN);
        mpfr_mul(phase.get(), phase.get(), rate.get(), MPFR_RNDN);
        mpfr_add(phase.get(), phase.get(), p0.get(), MPFR_RNDN);
        wave(shape, phase.get(), width, value.get());
        // weight(t) by Horner
        mpfr_set_d(w.get(), weight[3], MPFR_RNDN);
        for (int k = 2; k >= 0; --k) {
          mpfr_mul(w.get(), w.get(), t.get(), MPFR_RNDN);
          mpfr_add_d(w.get(), w.get(), weight[static_cast<std::size_t>(k)], MPFR_RNDN);
        }
        mpfr_mul(term.get(), value.get(), w.get(), MPFR_RNDN);
        mpfr_mul(term.get(), term.get(), rule_.weight(i), MPFR_RNDN);
        mpfr_mul(term.get(), term.get(), length.get(), MPFR_RNDN);
        mpfr_add(sum.get(), sum.get(), term.get(), MPFR_RNDN);
      }
    }
    return sum.to_double();
  }

  // Summed over the interval's segments.
  double interval(SyncShape shape, const SyncInterval& iv, double width, double offset, const Cubic& weight) {
    double total = 0.0;
    for (std::size_t s = 0; s < iv.segment_count; ++s) total += integral(shape, iv.segments[s], width, offset, weight);
    return total;
  }

 private:
  static constexpr std::size_t kMaxCuts = 32;

  // The waveform at a phase that lies inside a piece (never on a cut).
  static void wave(SyncShape shape, mpfr_srcptr phase, double width, mpfr_ptr out) {
    dsp::test::MpReal w(kBits);
    mpfr_frac(w.get(), phase, MPFR_RNDN);
    if (mpfr_sgn(w.get()) < 0) mpfr_add_ui(w.get(), w.get(), 1, MPFR_RNDN);
    switch (shape) {
      case SyncShape::Sine:
        mpfr_const_pi(out, MPFR_RNDN);
        mpfr_mul(out, out, w.get(), MPFR_RNDN);
        mpfr_mul_2ui(out, out, 1, MPFR_RNDN);
        mpfr_sin(out, out, MPFR_RNDN);
        return;
      case SyncShape::Saw:
        mpfr_mul_2ui(out, w.get(), 1, MPFR_RNDN);
        mpfr_sub_ui(out, out, 1, MPFR_RNDN);
        return;
      case SyncShape::Pulse: mpfr_set_si(out, mpfr_cmp_d(w.get(), width) < 0 ? 1 : -1, MPFR_RNDN); return;
      case SyncShape::Triangle:
        // 1 − 4·|w − 1/2|
        mpfr_sub_d(out, w.get(), 0.5, MPFR_RNDN);
        mpfr_abs(out, out, MPFR_RNDN);
        mpfr_mul_2ui(out, out, 2, MPFR_RNDN);
        mpfr_ui_sub(out, 1, out, MPFR_RNDN);
        return;
    }
  }

  dsp::test::GaussLegendreRule rule_;
  dsp::test::MpVector cuts_;
};

inline SyncInterval one_segment(double phase, double rate) {
  SyncInterval iv;
  iv.state = 0;
  iv.start_phase = phase;
  iv.segment_count = 1;
  iv.segments[0] = {0.0, 1.0, phase, rate};
  return iv;
}

inline SyncInterval synced(double phase, double rate, double at, double reset) {
  SyncInterval iv = one_segment(phase, rate);
  iv.segment_count = 2;
  iv.segments[0].end = at;
  iv.segments[1] = {at, 1.0, reset, rate};
  return iv;
}

// Seeded intervals of every shape (rates within ±0.45 turn, one or two
// segments), the four kernel integrals and both tent weights within 1e-13 of
// the oracle; the largest difference seen.
inline double expect_laws_hold_the_oracle(std::uint64_t seed, int rounds) {
  SyncOracle oracle;
  const CubicKernels k = bspline_kernels();
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> rate_d(-0.45, 0.45), phase_d(-3.0, 3.0), unit(0.05, 0.95);
  double worst = 0.0;
  for (SyncShape shape : {SyncShape::Sine, SyncShape::Saw, SyncShape::Pulse, SyncShape::Triangle}) {
    for (int round = 0; round < rounds; ++round) {
      const double width = unit(rng);
      const double offset = 0.3 * phase_d(rng);
      const double phase = phase_d(rng);
      const double rate = rate_d(rng);
      const double at = unit(rng);
      const double reset = round % 4 == 1 ? 0.0 : phase_d(rng);  // a reset to 0 or anywhere
      const SyncInterval iv = round % 2 != 0 ? synced(phase, rate, at, reset) : one_segment(phase, rate);
      const auto values = sync_wave_segment_value(width, offset, shape, iv, k);
      for (std::size_t i = 0; i < 4; ++i) {
        const double ref = oracle.interval(shape, iv, width, offset, k.kernels[i]);
        worst = std::max(worst, std::fabs(values[i] - ref));
        EXPECT_NEAR(values[i], ref, 1e-13) << static_cast<int>(shape) << " kernel " << i << " round " << round;
      }
      for (auto [c, d] : {std::pair{1.0, -1.0}, std::pair{0.0, 1.0}}) {
        const double ref = oracle.interval(shape, iv, width, offset, {c, d, 0.0, 0.0});
        const double got = sync_wave_interval_integral(width, offset, shape, iv, c, d);
        worst = std::max(worst, std::fabs(got - ref));
        EXPECT_NEAR(got, ref, 1e-13) << static_cast<int>(shape) << " tent " << c << " round " << round;
      }
    }
  }
  return worst;
}

}  // namespace tambrelo::sync::test
