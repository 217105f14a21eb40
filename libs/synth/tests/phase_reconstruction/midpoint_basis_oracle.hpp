#pragma once
// The cardinal polynomials of the 20 trajectory nodes x_j = j − 9, in powers
// of u = t − 1/2, as exact rationals (GMP), and their outward binary64
// roundings (MPFR). Shared by the basis table's generator and its test.

#include <gmp.h>
#include <mpfr.h>

#include <array>
#include <cstddef>

namespace tambrelo::reconstruction::test_basis {

// Coefficient k of row i: Π_{j≠i} (u + 19/2 − j) ÷ Π_{j≠i} (i − j).
inline void exact_coefficient(std::size_t row, std::size_t k, mpq_t out) {
  // The numerator in w = 2u has integer coefficients: Π_{j≠i} (w + 19 − 2j).
  std::array<mpz_t, 21> poly;
  for (mpz_t& p : poly) mpz_init(p);
  mpz_set_ui(poly[0], 1);
  std::size_t degree = 0;
  mpz_t denominator;
  mpz_init_set_ui(denominator, 1);
  for (std::size_t j = 0; j < 20; ++j) {
    if (j == row) continue;
    const long root = 19 - 2 * static_cast<long>(j);
    for (std::size_t d = degree + 1; d-- > 0;) {
      // poly ← poly × (w + root), from the top down.
      mpz_add(poly[d + 1], poly[d + 1], poly[d]);
      mpz_mul_si(poly[d], poly[d], root);
    }
    ++degree;
    mpz_mul_si(denominator, denominator, static_cast<long>(row) - static_cast<long>(j));
  }
  // Coefficient of u^k is poly[k] · 2^k ÷ (2^19 · denominator).
  mpz_t numerator;
  mpz_init(numerator);
  mpz_mul_2exp(numerator, poly[k], k);
  mpz_mul_2exp(denominator, denominator, 19);
  mpq_set_num(out, numerator);
  mpq_set_den(out, denominator);
  mpq_canonicalize(out);
  mpz_clear(numerator);
  mpz_clear(denominator);
  for (mpz_t& p : poly) mpz_clear(p);
}

struct Rounded {
  double lower;
  double upper;
};

inline Rounded outward(const mpq_t value) {
  mpfr_t r;
  mpfr_init2(r, 53);
  mpfr_set_q(r, value, MPFR_RNDD);
  const double lower = mpfr_get_d(r, MPFR_RNDD);
  mpfr_set_q(r, value, MPFR_RNDU);
  const double upper = mpfr_get_d(r, MPFR_RNDU);
  mpfr_clear(r);
  return {lower, upper};
}

// lower <= value <= upper, compared exactly.
inline bool contains(double lower, double upper, const mpq_t value) {
  mpq_t l;
  mpq_t u;
  mpq_init(l);
  mpq_init(u);
  mpq_set_d(l, lower);
  mpq_set_d(u, upper);
  const bool inside = mpq_cmp(l, value) <= 0 && mpq_cmp(value, u) <= 0;
  mpq_clear(l);
  mpq_clear(u);
  return inside;
}

}  // namespace tambrelo::reconstruction::test_basis
