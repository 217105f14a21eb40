/*
 * Computes reference values for wavetable code in MPFR arithmetic. One path sums a harmonic series
 * and its Taylor terms; the other evaluates cell polynomials, either at a single phase or
 * integrated against the Bernstein basis along a moving phase. Phases are in turns, and a cell
 * polynomial takes a coordinate u that runs from 0 to 1 across its cell. The input doubles enter
 * MPFR unrounded, since 256 bits hold a double exactly.
 */
#include "support/wavetable_oracle.hpp"

#include <cmath>

#include "support/moment_oracle.hpp"

namespace tambrelo::test {
namespace {

// A moment's integrand on one piece is a degree 7 polynomial times a degree 7 basis function, so
// degree 14. A 64-point Gauss-Legendre rule is exact up to degree 127, which leaves just the
// rounding of the arithmetic.
constexpr std::size_t kNodes = 64;

dsp::test::GaussLegendreRule& rule() {
  // Built on the first call and then shared, so the nodes are computed once.
  static dsp::test::GaussLegendreRule r(static_cast<int>(kNodes), kOracleBits);
  return r;
}

// θ mod 1 in [0, 1), times N: the cell index and the coordinate u inside it.
std::size_t locate(mpfr_ptr u, std::size_t cells, mpfr_srcptr theta) {
  MpReal x(kOracleBits);
  mpfr_frac(x.get(), theta, MPFR_RNDN);
  // mpfr_frac keeps the sign of its input: −0.25 gives −0.25, which becomes 0.75.
  if (mpfr_sgn(x.get()) < 0) mpfr_add_ui(x.get(), x.get(), 1, MPFR_RNDN);
  mpfr_mul_ui(x.get(), x.get(), cells, MPFR_RNDN);
  MpReal whole(kOracleBits);
  mpfr_floor(whole.get(), x.get());
  mpfr_sub(u, x.get(), whole.get(), MPFR_RNDN);
  const auto k = static_cast<std::size_t>(mpfr_get_ui(whole.get(), MPFR_RNDN));
  // A tiny negative θ can round up to 1 after the addition, which makes the index equal to the
  // cell count. The remainder brings it back to cell 0, with u = 0, the same point on the circle.
  return k % cells;
}

}  // namespace

// Fills as many Taylor coefficients as out has entries. For each harmonic it forms P, the
// coefficient times the rotating exponential, then adds that harmonic's share to every order, so
// the sine and cosine are taken once for the whole series.
void series_taylor_all(MpVector& out, std::span<const reconstruction::HarmonicCoefficient> c, mpfr_srcptr theta) {
  const std::size_t count = out.size();
  for (std::size_t k = 0; k < count; ++k) mpfr_set_zero(out[k], 1);
  MpReal two_pi(kOracleBits), angle(kOracleBits), cos1(kOracleBits), sin1(kOracleBits);
  mpfr_const_pi(two_pi.get(), MPFR_RNDN);
  mpfr_mul_2ui(two_pi.get(), two_pi.get(), 1, MPFR_RNDN);
  MpReal reduced(kOracleBits);
  // Dropping whole turns leaves the exponentials unchanged, because each harmonic number is a
  // whole number, and it keeps the angle small.
  mpfr_frac(reduced.get(), theta, MPFR_RNDN);
  mpfr_mul(angle.get(), reduced.get(), two_pi.get(), MPFR_RNDN);
  mpfr_sin_cos(sin1.get(), cos1.get(), angle.get(), MPFR_RNDN);
  // e^(iωθ) of harmonic z + 1 by repeated products with harmonic 1.
  MpReal cr(kOracleBits), ci(kOracleBits), t1(kOracleBits), t2(kOracleBits), re(kOracleBits), im(kOracleBits);
  MpReal power(kOracleBits), omega(kOracleBits), term(kOracleBits);
  mpfr_set(cr.get(), cos1.get(), MPFR_RNDN);
  mpfr_set(ci.get(), sin1.get(), MPFR_RNDN);
  for (std::size_t z = 0; z < c.size(); ++z) {
    if (z > 0) {
      mpfr_mul(t1.get(), cr.get(), cos1.get(), MPFR_RNDN);
      mpfr_mul(t2.get(), ci.get(), sin1.get(), MPFR_RNDN);
      // The new real part waits in re, since the imaginary part below still needs the old cr.
      mpfr_sub(re.get(), t1.get(), t2.get(), MPFR_RNDN);
      mpfr_mul(t1.get(), cr.get(), sin1.get(), MPFR_RNDN);
      mpfr_mul(t2.get(), ci.get(), cos1.get(), MPFR_RNDN);
      mpfr_add(ci.get(), t1.get(), t2.get(), MPFR_RNDN);
      mpfr_set(cr.get(), re.get(), MPFR_RNDN);
    }
    // P = c·e^(iωθ)
    mpfr_mul_d(t1.get(), cr.get(), c[z].re, MPFR_RNDN);
    mpfr_mul_d(t2.get(), ci.get(), c[z].im, MPFR_RNDN);
    mpfr_sub(re.get(), t1.get(), t2.get(), MPFR_RNDN);
    mpfr_mul_d(t1.get(), ci.get(), c[z].re, MPFR_RNDN);
    mpfr_mul_d(t2.get(), cr.get(), c[z].im, MPFR_RNDN);
    mpfr_add(im.get(), t1.get(), t2.get(), MPFR_RNDN);
    // 2·Re(i^k·P)·ω^k/k!
    mpfr_mul_ui(omega.get(), two_pi.get(), z + 1, MPFR_RNDN);
    // power holds 2·ω^k/k!, built up from the order before. The factor 2 stands for the conjugate
    // half of the real series.
    mpfr_set_ui(power.get(), 2, MPFR_RNDN);
    for (std::size_t k = 0; k < count; ++k) {
      if (k > 0) {
        mpfr_mul(power.get(), power.get(), omega.get(), MPFR_RNDN);
        mpfr_div_ui(power.get(), power.get(), k, MPFR_RNDN);
      }
      // Each derivative multiplies by i, so the real part of i^k·P goes through Re, −Im, −Re, +Im
      // and then repeats.
      switch (k % 4) {
        case 0: mpfr_mul(term.get(), re.get(), power.get(), MPFR_RNDN); break;
        case 1:
          mpfr_mul(term.get(), im.get(), power.get(), MPFR_RNDN);
          mpfr_neg(term.get(), term.get(), MPFR_RNDN);
          break;
        case 2:
          mpfr_mul(term.get(), re.get(), power.get(), MPFR_RNDN);
          mpfr_neg(term.get(), term.get(), MPFR_RNDN);
          break;
        default: mpfr_mul(term.get(), im.get(), power.get(), MPFR_RNDN); break;
      }
      mpfr_add(out[k], out[k], term.get(), MPFR_RNDN);
    }
  }
}

void series_taylor(mpfr_ptr out, std::span<const reconstruction::HarmonicCoefficient> c, mpfr_srcptr theta,
                   unsigned k) {
  // Order k needs k + 1 slots, because order 0 takes the first.
  MpVector all(k + 1, kOracleBits);
  series_taylor_all(all, c, theta);
  mpfr_set(out, all[k], MPFR_RNDN);
}

// Horner's rule from the degree 7 coefficient down. out is overwritten before u is read, so the
// two must be different variables.
void cell_value(mpfr_ptr out, const dsp::CellPolynomial& cell, mpfr_srcptr u) {
  mpfr_set_d(out, cell.coefficients[7], MPFR_RNDN);
  for (std::size_t k = 7; k-- > 0;) {
    mpfr_mul(out, out, u, MPFR_RNDN);
    mpfr_add_d(out, out, cell.coefficients[k], MPFR_RNDN);
  }
}

void cells_value(mpfr_ptr out, std::span<const dsp::CellPolynomial> cells, mpfr_srcptr theta) {
  MpReal u(kOracleBits);
  const std::size_t k = locate(u.get(), cells.size(), theta);
  cell_value(out, cells[k], u.get());
}

void cells_slope(mpfr_ptr out, std::span<const dsp::CellPolynomial> cells, mpfr_srcptr theta) {
  MpReal u(kOracleBits);
  const auto& c = cells[locate(u.get(), cells.size(), theta)].coefficients;
  mpfr_set_d(out, 7.0 * c[7], MPFR_RNDN);
  // Horner again on the derivative: k runs from 6 down to 1 and adds k·c_k, while c_0 drops out.
  for (std::size_t k = 7; k-- > 1;) {
    mpfr_mul(out, out, u.get(), MPFR_RNDN);
    MpReal t(kOracleBits);
    mpfr_set_d(t.get(), c[k], MPFR_RNDN);
    mpfr_mul_ui(t.get(), t.get(), k, MPFR_RNDN);
    mpfr_add(out, out, t.get(), MPFR_RNDN);
  }
}

// Overwrites the first eight entries of out, which must have at least that many. Each term's path
// is cut at the cell boundaries, because the integrand is one polynomial only inside a cell, and
// the quadrature results of all pieces and terms are summed.
void reference_moments(MpVector& out, std::span<const ReferenceTerm> terms, double phase, double advance,
                       std::size_t j) {
  for (std::size_t k = 0; k < 8; ++k) mpfr_set_zero(out[k], 1);
  dsp::test::GaussLegendreRule& gl = rule();
  MpReal x0(kOracleBits), speed(kOracleBits), a(kOracleBits), b(kOracleBits), s(kOracleBits), x(kOracleBits);
  MpReal v(kOracleBits), whole(kOracleBits), u(kOracleBits), w(kOracleBits), basis(kOracleBits), t(kOracleBits);
  MpReal span(kOracleBits), next(kOracleBits), one_minus(kOracleBits), weight(kOracleBits);
  MpVector powers(8, kOracleBits), complements(8, kOracleBits);
  static constexpr unsigned long binomial[8] = {1, 7, 21, 35, 35, 21, 7, 1};
  for (const ReferenceTerm& term : terms) {
    if (term.weight == 0.0) continue;
    const std::size_t n = term.cells.size();
    // X(s) = N·(phase + (j + s)·advance/32) = x0 + speed·s, in cells.
    mpfr_set_d(x0.get(), advance, MPFR_RNDN);
    mpfr_mul_ui(x0.get(), x0.get(), j, MPFR_RNDN);
    mpfr_div_ui(x0.get(), x0.get(), 32, MPFR_RNDN);
    mpfr_add_d(x0.get(), x0.get(), phase, MPFR_RNDN);
    mpfr_mul_ui(x0.get(), x0.get(), n, MPFR_RNDN);
    mpfr_set_d(speed.get(), advance, MPFR_RNDN);
    mpfr_mul_ui(speed.get(), speed.get(), n, MPFR_RNDN);
    mpfr_div_ui(speed.get(), speed.get(), 32, MPFR_RNDN);
    // Pieces [a, b] of s between the times X crosses a whole number.
    mpfr_set_zero(a.get(), 1);
    while (mpfr_cmp_ui(a.get(), 1) < 0) {
      // A standing phase crosses no boundary, so one piece covers the whole of [0, 1]; this also
      // avoids dividing by zero below.
      if (mpfr_zero_p(speed.get())) {
        mpfr_set_ui(b.get(), 1, MPFR_RNDN);
      } else {
        // X at a, the next whole number in the direction of travel, its time.
        mpfr_mul(x.get(), speed.get(), a.get(), MPFR_RNDN);
        mpfr_add(x.get(), x.get(), x0.get(), MPFR_RNDN);
        if (mpfr_sgn(speed.get()) > 0) {
          // Floor plus one, not ceil: from X = 8 the next boundary is 9, while ceil would give 8
          // again and a piece of no length.
          mpfr_floor(next.get(), x.get());
          mpfr_add_ui(next.get(), next.get(), 1, MPFR_RNDN);
        } else {
          // The mirror image for a falling phase: from X = 8 the next boundary is 7.
          mpfr_ceil(next.get(), x.get());
          mpfr_sub_ui(next.get(), next.get(), 1, MPFR_RNDN);
        }
        mpfr_sub(b.get(), next.get(), x0.get(), MPFR_RNDN);
        mpfr_div(b.get(), b.get(), speed.get(), MPFR_RNDN);
        if (mpfr_cmp_ui(b.get(), 1) > 0) mpfr_set_ui(b.get(), 1, MPFR_RNDN);
      }
      mpfr_sub(span.get(), b.get(), a.get(), MPFR_RNDN);
      // The cell of this piece, from X at its middle.
      mpfr_add(s.get(), a.get(), b.get(), MPFR_RNDN);
      mpfr_div_2ui(s.get(), s.get(), 1, MPFR_RNDN);
      mpfr_mul(x.get(), speed.get(), s.get(), MPFR_RNDN);
      mpfr_add(x.get(), x.get(), x0.get(), MPFR_RNDN);
      mpfr_floor(whole.get(), x.get());
      const long cell_index = mpfr_get_si(whole.get(), MPFR_RNDN);
      // The C++ remainder keeps the sign, so n is added and the remainder taken again: with 8
      // cells, index −1 becomes 7. whole stays unwrapped, because u is measured from it.
      const auto cell =
          static_cast<std::size_t>(((cell_index % static_cast<long>(n)) + static_cast<long>(n)) % static_cast<long>(n));
      for (std::size_t i = 0; i < gl.size(); ++i) {
        // s = a + span·node; u = X(s) − the cell's start
        mpfr_mul(s.get(), span.get(), gl.node(i), MPFR_RNDN);
        mpfr_add(s.get(), s.get(), a.get(), MPFR_RNDN);
        mpfr_mul(x.get(), speed.get(), s.get(), MPFR_RNDN);
        mpfr_add(x.get(), x.get(), x0.get(), MPFR_RNDN);
        mpfr_sub(u.get(), x.get(), whole.get(), MPFR_RNDN);
        cell_value(v.get(), term.cells[cell], u.get());
        // The rule's nodes and weights are used as those of [0, 1], so the piece's length scales
        // each weight.
        mpfr_mul(weight.get(), gl.weight(i), span.get(), MPFR_RNDN);
        mpfr_mul(v.get(), v.get(), weight.get(), MPFR_RNDN);
        mpfr_mul_d(v.get(), v.get(), term.weight, MPFR_RNDN);
        // B_k(s) = C(7, k)·s^k·(1 − s)^(7 − k), from the powers of s and 1 − s.
        mpfr_ui_sub(one_minus.get(), 1, s.get(), MPFR_RNDN);
        mpfr_set_ui(powers[0], 1, MPFR_RNDN);
        mpfr_set_ui(complements[0], 1, MPFR_RNDN);
        for (std::size_t e = 1; e < 8; ++e) {
          mpfr_mul(powers[e], powers[e - 1], s.get(), MPFR_RNDN);
          mpfr_mul(complements[e], complements[e - 1], one_minus.get(), MPFR_RNDN);
        }
        // For k = 2 the basis value is 21·s²·(1 − s)^5.
        for (std::size_t k = 0; k < 8; ++k) {
          mpfr_mul(basis.get(), powers[k], complements[7 - k], MPFR_RNDN);
          mpfr_mul_ui(basis.get(), basis.get(), binomial[k], MPFR_RNDN);
          mpfr_mul(t.get(), basis.get(), v.get(), MPFR_RNDN);
          mpfr_add(out[k], out[k], t.get(), MPFR_RNDN);
        }
      }
      mpfr_set(a.get(), b.get(), MPFR_RNDN);
    }
  }
}

}  // namespace tambrelo::test
