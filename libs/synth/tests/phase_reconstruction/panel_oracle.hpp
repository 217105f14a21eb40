#pragma once
// Exact rational polynomials in the sub-interval time t for the panel tests:
// products, integrals over a panel and the degree-7 Bernstein basis.

#include <gtest/gtest.h>
#include <mpfr.h>

#include <array>
#include <vector>

#include "support/moment_oracle.hpp"
#include "support/mpfr_real.hpp"
#include "tambrelo/synth/phase_reconstruction/channel_products.hpp"
#include "tambrelo/synth/phase_reconstruction/panel_taylor.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"

namespace tambrelo::reconstruction::test_panel {

using dsp::test::Rational;
using RPoly = std::vector<Rational>;

inline RPoly times(const RPoly& a, const RPoly& b) {
  RPoly out(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) out[i + j] = out[i + j] + a[i] * b[j];
  }
  return out;
}

// ∫_b^e p(t) dt.
inline Rational integral(const RPoly& p, double b, double e) {
  const Rational lo(b), hi(e);
  Rational plo(1, 1), phi(1, 1), sum;
  for (std::size_t j = 0; j < p.size(); ++j) {
    plo = plo * lo;
    phi = phi * hi;
    sum = sum + p[j] * (phi - plo) / Rational(static_cast<long>(j) + 1, 1);
  }
  return sum;
}

// B_k(t) = C(7, k)·t^k·(1 − t)^(7 − k).
inline RPoly bernstein(std::size_t k) {
  RPoly p{Rational(static_cast<long>(kBinomialTable[7][k]), 1)};
  for (std::size_t i = 0; i < k; ++i) p = times(p, {Rational(0, 1), Rational(1, 1)});
  for (std::size_t i = k; i < 7; ++i) p = times(p, {Rational(1, 1), Rational(-1, 1)});
  return p;
}

// out[k] += value·B_k(t) for k = 0 … 7, B_k(t) = C(7, k)·t^k·(1 − t)^(7 − k), in MPFR.
inline void add_bernstein_terms(dsp::test::MpVector& out, mpfr_srcptr value, mpfr_srcptr t) {
  const mpfr_prec_t bits = mpfr_get_prec(value);
  dsp::test::MpReal basis(bits), rest(bits);
  mpfr_ui_sub(rest.get(), 1, t, MPFR_RNDN);
  for (std::size_t k = 0; k < 8; ++k) {
    mpfr_set_ui(basis.get(), static_cast<unsigned long>(kBinomialTable[7][k]), MPFR_RNDN);
    for (std::size_t j = 0; j < k; ++j) mpfr_mul(basis.get(), basis.get(), t, MPFR_RNDN);
    for (std::size_t j = k; j < 7; ++j) mpfr_mul(basis.get(), basis.get(), rest.get(), MPFR_RNDN);
    mpfr_fma(out[k], value, basis.get(), out[k], MPFR_RNDN);
  }
}

// The weights of [b, e] hold the exact integrals of the basis and lie in [0, 1/8].
inline void expect_weights_hold(double b, double e) {
  const PanelWeights w = bernstein_panel_weights(b, e);
  for (std::size_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(testing::Message() << "[" << b << ", " << e << "] k " << k);
    EXPECT_TRUE(dsp::test::contains(w[k], integral(bernstein(k), b, e)));
    EXPECT_GE(w[k].lower, 0.0);
    EXPECT_LE(w[k].upper, 0.125);
  }
}

// Every series block of the panel, evaluated at v in enclosure arithmetic,
// holds its channel at the centred time of v exactly.
inline void expect_series_hold(const PanelTaylor& p, const TrajectoryAnchors& anchors, double v) {
  const ChannelCoefficients* blocks[4] = {&p.series.phase, &p.series.amplitude, &p.series.frequency,
                                          &p.series.position};
  const Rational u =
      (Rational(static_cast<double>(p.interval_index)) + Rational(p.midpoint) + Rational(p.half_width) * Rational(v)) /
          Rational(32, 1) -
      Rational(1, 2);
  for (std::size_t ch = 0; ch < 4; ++ch) {
    const ChannelPolynomial& c = anchors.channels[ch];
    Rational exact;
    for (std::size_t k = c.degree + 1; k-- > 0;) exact = exact * u + Rational(c.coefficients[k].lower);
    Enclosure got = (*blocks[ch])[19];
    for (std::size_t j = 19; j-- > 0;) got = Enclosure::add(Enclosure::mul(got, Enclosure::point(v)), (*blocks[ch])[j]);
    EXPECT_TRUE(dsp::test::contains(got, exact)) << "channel " << ch << " at v = " << v;
  }
}

// Anchors of channels given by their coefficients in u (phase, amplitude,
// frequency, position), with their derivative cells and zero allowances.
inline TrajectoryAnchors polynomial_anchors(const std::array<std::vector<double>, 4>& channels) {
  TrajectoryAnchors a{};
  for (std::size_t ch = 0; ch < 4; ++ch) {
    ChannelPolynomial& p = a.channels[ch];
    p.coefficients.fill(Enclosure{0.0, 0.0});
    for (std::size_t k = 0; k < channels[ch].size(); ++k) p.coefficients[k] = Enclosure::point(channels[ch][k]);
    p.degree = channel_degree(p.coefficients);
    for (std::size_t k = 1; k <= p.degree; ++k) {
      p.derivative[k - 1] = Enclosure::mul(p.coefficients[k], Enclosure::point(static_cast<double>(k)));
    }
  }
  return a;
}

}  // namespace tambrelo::reconstruction::test_panel
