#pragma once
// The exact side of the moment, basis and quadrature tests. Everything rational
// in binary64 inputs (moments of cell pieces, Bernstein values and their
// re-expansions, cell polynomials at a phase) is computed exactly with GMP
// rationals; the Gauss-Legendre roots and weights, which are irrational, come
// from Newton's method at 256 bits with MPFR.

#include <gmp.h>
#include <mpfr.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "support/mpfr_real.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp::test {

class Rational {
 public:
  Rational() { mpq_init(q_); }
  explicit Rational(double v) : Rational() { mpq_set_d(q_, v); }
  Rational(long num, unsigned long den) : Rational() {
    mpq_set_si(q_, num, den);
    mpq_canonicalize(q_);
  }
  Rational(const Rational& o) : Rational() { mpq_set(q_, o.q_); }
  Rational& operator=(const Rational& o) {
    mpq_set(q_, o.q_);
    return *this;
  }
  ~Rational() { mpq_clear(q_); }

  friend Rational operator+(const Rational& a, const Rational& b) {
    Rational r;
    mpq_add(r.q_, a.q_, b.q_);
    return r;
  }
  friend Rational operator-(const Rational& a, const Rational& b) {
    Rational r;
    mpq_sub(r.q_, a.q_, b.q_);
    return r;
  }
  friend Rational operator*(const Rational& a, const Rational& b) {
    Rational r;
    mpq_mul(r.q_, a.q_, b.q_);
    return r;
  }
  friend Rational operator/(const Rational& a, const Rational& b) {
    Rational r;
    mpq_div(r.q_, a.q_, b.q_);
    return r;
  }
  // Sign of (this - v) for a finite v.
  int compare(double v) const {
    const Rational d(v);
    return mpq_cmp(q_, d.q_);
  }
  double approx() const { return mpq_get_d(q_); }

 private:
  mpq_t q_;
};

// The exact value lies inside the enclosure.
inline bool contains(const Enclosure& e, const Rational& r) {
  return r.compare(e.lower) >= 0 && r.compare(e.upper) <= 0;
}

// The tightest binary64 enclosure of a rational: itself when representable.
inline Enclosure bracket(const Rational& r) {
  double d = r.approx();
  while (r.compare(d) < 0) {
    d = std::nextafter(d, -HUGE_VAL);
  }
  while (r.compare(std::nextafter(d, HUGE_VAL)) >= 0) {
    d = std::nextafter(d, HUGE_VAL);
  }
  return {d, r.compare(d) == 0 ? d : std::nextafter(d, HUGE_VAL)};
}

// A polynomial in x with rational coefficients, lowest power first.
using Poly = std::vector<Rational>;

inline Poly linear(const Rational& a, const Rational& b) { return {a, b}; }

inline Poly operator*(const Poly& a, const Poly& b) {
  Poly out(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      out[i + j] = out[i + j] + a[i] * b[j];
    }
  }
  return out;
}

inline Poly operator+(Poly a, const Poly& b) {
  if (a.size() < b.size()) {
    a.resize(b.size());
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    a[i] = a[i] + b[i];
  }
  return a;
}

inline Rational evaluate(const Poly& p, const Rational& x) {
  Rational acc;
  for (std::size_t i = p.size(); i-- > 0;) {
    acc = acc * x + p[i];
  }
  return acc;
}

// ∫ from 0 to 1 of p(x) dx.
inline Rational integrate01(const Poly& p) {
  Rational acc;
  for (std::size_t j = 0; j < p.size(); ++j) {
    acc = acc + p[j] / Rational(static_cast<long>(j) + 1, 1);
  }
  return acc;
}

// f(x) = c0 + c1·x + … + c7·x^7 composed with the affine argument a + b·x.
inline Poly compose_affine(const std::array<double, 8>& c, const Rational& a, const Rational& b) {
  Poly acc{Rational(c[7])};
  for (std::size_t j = 7; j-- > 0;) {
    acc = acc * linear(a, b) + Poly{Rational(c[j])};
  }
  return acc;
}

inline long binomial7(std::size_t k) {
  static constexpr long row[8] = {1, 7, 21, 35, 35, 21, 7, 1};
  return row[k];
}

// B_k(a + b·x) = C(7, k)·(a + b·x)^k·(1 − a − b·x)^(7 − k) as a polynomial in x.
inline Poly bernstein7_affine(std::size_t k, const Rational& a, const Rational& b) {
  Poly out{Rational(binomial7(k), 1)};
  const Rational one(1, 1);
  const Rational zero;
  for (std::size_t s = 0; s < 7; ++s) {
    out = out * (s < k ? linear(a, b) : linear(one - a, zero - b));
  }
  return out;
}

inline Rational bernstein7(std::size_t k, double t) {
  return evaluate(bernstein7_affine(k, Rational(t), Rational(1, 1)), Rational());
}

// M_k = ∫ from ta to tb of f(u(τ))·B_k(τ) dτ with u moving affinely from ua at
// ta to ub at tb: (tb − ta)·∫ from 0 to 1 of f(ua + (ub − ua)x)·B_k(ta + (tb − ta)x) dx.
inline std::array<Rational, 8> exact_affine_moments(const std::array<double, 8>& c, double ua, double ub, double ta,
                                                    double tb) {
  const Rational span = Rational(tb) - Rational(ta);
  const Poly f = compose_affine(c, Rational(ua), Rational(ub) - Rational(ua));
  std::array<Rational, 8> out;
  for (std::size_t k = 0; k < 8; ++k) {
    out[k] = span * integrate01(f * bernstein7_affine(k, Rational(ta), span));
  }
  return out;
}

// The tightest binary64 bracket of an irrational value: rounded down and up.
struct Bracket {
  double lower;
  double upper;
};

// The n-point Gauss-Legendre rule on [0, 1] at the given precision: nodes
// (1 + ξ_i)/2 ascending and weights w_i/2, from Newton's method on P_n.
class GaussLegendreRule {
 public:
  GaussLegendreRule(int n, mpfr_prec_t bits)
      : nodes_(static_cast<std::size_t>(n), bits), weights_(static_cast<std::size_t>(n), bits) {
    mpfr_t x, p0, p1, p2, dp, t, u, step;
    mpfr_inits2(bits, x, p0, p1, p2, dp, t, u, step, static_cast<mpfr_ptr>(nullptr));
    // P_n(x) by the three-term recurrence into p1 and P_n'(x) into dp.
    const auto legendre = [&]() {
      mpfr_set_ui(p0, 1, MPFR_RNDN);
      mpfr_set(p1, x, MPFR_RNDN);
      for (int j = 2; j <= n; ++j) {
        // p2 = ((2j − 1)·x·p1 − (j − 1)·p0) / j
        mpfr_mul(t, x, p1, MPFR_RNDN);
        mpfr_mul_ui(t, t, static_cast<unsigned long>(2 * j - 1), MPFR_RNDN);
        mpfr_mul_ui(u, p0, static_cast<unsigned long>(j - 1), MPFR_RNDN);
        mpfr_sub(p2, t, u, MPFR_RNDN);
        mpfr_div_ui(p2, p2, static_cast<unsigned long>(j), MPFR_RNDN);
        mpfr_set(p0, p1, MPFR_RNDN);
        mpfr_set(p1, p2, MPFR_RNDN);
      }
      // dp = n·(x·P_n − P_(n−1)) / (x² − 1)
      mpfr_mul(t, x, p1, MPFR_RNDN);
      mpfr_sub(t, t, p0, MPFR_RNDN);
      mpfr_mul_ui(t, t, static_cast<unsigned long>(n), MPFR_RNDN);
      mpfr_sqr(u, x, MPFR_RNDN);
      mpfr_sub_ui(u, u, 1, MPFR_RNDN);
      mpfr_div(dp, t, u, MPFR_RNDN);
    };
    for (int i = 0; i < n; ++i) {
      // Roots ascending: the i-th from the left starts near −cos(π(i + 0.75)/(n + 0.5)).
      mpfr_set_d(x, -std::cos(M_PI * (i + 0.75) / (n + 0.5)), MPFR_RNDN);
      for (int iteration = 0; iteration < 100; ++iteration) {
        legendre();
        mpfr_div(step, p1, dp, MPFR_RNDN);
        mpfr_sub(x, x, step, MPFR_RNDN);
        if (mpfr_zero_p(step) || mpfr_get_exp(step) < mpfr_get_exp(x) - static_cast<mpfr_exp_t>(bits) + 8) {
          break;
        }
      }
      legendre();
      // weight on [0, 1]: 1 / ((1 − x²)·P_n'(x)²)
      mpfr_sqr(t, x, MPFR_RNDN);
      mpfr_ui_sub(t, 1, t, MPFR_RNDN);
      mpfr_sqr(u, dp, MPFR_RNDN);
      mpfr_mul(t, t, u, MPFR_RNDN);
      mpfr_ui_div(weights_[static_cast<std::size_t>(i)], 1, t, MPFR_RNDN);
      // node on [0, 1]: (1 + x) / 2
      mpfr_add_ui(u, x, 1, MPFR_RNDN);
      mpfr_div_2ui(nodes_[static_cast<std::size_t>(i)], u, 1, MPFR_RNDN);
    }
    mpfr_clears(x, p0, p1, p2, dp, t, u, step, static_cast<mpfr_ptr>(nullptr));
  }

  std::size_t size() const { return nodes_.size(); }
  mpfr_ptr node(std::size_t i) { return nodes_[i]; }
  mpfr_ptr weight(std::size_t i) { return weights_[i]; }

 private:
  MpVector nodes_;
  MpVector weights_;
};

// The rule at 256 bits as binary64 brackets.
inline std::vector<std::pair<Bracket, Bracket>> gauss_legendre_unit(int n) {
  GaussLegendreRule rule(n, 256);
  std::vector<std::pair<Bracket, Bracket>> out;
  for (std::size_t i = 0; i < rule.size(); ++i) {
    out.push_back({{mpfr_get_d(rule.node(i), MPFR_RNDD), mpfr_get_d(rule.node(i), MPFR_RNDU)},
                   {mpfr_get_d(rule.weight(i), MPFR_RNDD), mpfr_get_d(rule.weight(i), MPFR_RNDU)}});
  }
  return out;
}

}  // namespace tambrelo::dsp::test
