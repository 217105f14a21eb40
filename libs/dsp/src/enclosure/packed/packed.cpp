/*
 * Applies one scalar, an enclosure or a plain double, to whole spans of enclosures: a Horner step,
 * an axpy and a symmetric axpy. Each dispatching function checks the span lengths, settles a zero
 * scalar itself, and then passes the spans to an AVX2 body or to the portable loop. The avx2 flag
 * is taken as given, since nothing here asks the CPU. The portable loops hold the element formulas
 * and, because they can be called directly, stop at the shortest span instead of checking lengths.
 */
#include "tambrelo/dsp/enclosure/packed.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {

// Replaces each accumulator[i] by coefficients[i] + accumulator[i]·x, so repeated calls with
// descending coefficients evaluate many polynomials at one x.
void horner_step_packed(bool avx2, Enclosure x, std::span<const Enclosure> coefficients,
                        std::span<Enclosure> accumulator) noexcept {
  TAMBRELO_INVARIANT(coefficients.size() == accumulator.size(),
                     "horner step: coefficient and accumulator lengths differ");
  // With x exactly 0 only the coefficients remain. The old accumulator values are dropped whatever
  // they held, even infinite bounds.
  if (x.is_exact_zero()) {
    std::copy(coefficients.begin(), coefficients.end(), accumulator.begin());
    return;
  }
  if (avx2) {
    horner_step_packed_avx2(x, coefficients, accumulator);
  } else {
    horner_step_packed_portable(x, coefficients, accumulator);
  }
}

void axpy_packed(bool avx2, Enclosure x, std::span<const Enclosure> coefficients,
                 std::span<Enclosure> accumulator) noexcept {
  TAMBRELO_INVARIANT(coefficients.size() == accumulator.size(), "axpy: coefficient and accumulator lengths differ");
  if (x.is_exact_zero()) {
    return;
  }
  if (avx2) {
    axpy_packed_avx2(x, coefficients, accumulator);
  } else {
    axpy_packed_portable(x, coefficients, accumulator);
  }
}

void symmetric_axpy_packed(bool avx2, double s, std::span<const Enclosure> a, std::span<const Enclosure> b,
                           std::span<Enclosure> accumulator) noexcept {
  TAMBRELO_INVARIANT(a.size() == accumulator.size(), "symmetric axpy: operand and accumulator lengths differ");
  TAMBRELO_INVARIANT(b.size() == a.size(), "symmetric axpy: operand lengths differ");
  // Unlike the element formula, which would widen every non-zero sum to ±2^-1074.
  if (s == 0.0) {
    return;
  }
  if (avx2) {
    symmetric_axpy_packed_avx2(s, a, b, accumulator);
  } else {
    symmetric_axpy_packed_portable(s, a, b, accumulator);
  }
}

void horner_step_packed_portable(Enclosure x, std::span<const Enclosure> coefficients,
                                 std::span<Enclosure> accumulator) noexcept {
  const std::size_t n = std::min(coefficients.size(), accumulator.size());
  if (x.is_exact_zero()) {
    std::copy_n(coefficients.begin(), n, accumulator.begin());
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    accumulator[i] = Enclosure::add_exact_zero(coefficients[i], Enclosure::mul_exact_zero(accumulator[i], x));
  }
}

void axpy_packed_portable(Enclosure x, std::span<const Enclosure> coefficients,
                          std::span<Enclosure> accumulator) noexcept {
  const std::size_t n = std::min(coefficients.size(), accumulator.size());
  if (x.is_exact_zero()) {
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // A zero coefficient leaves the element as it is, bit for bit.
    if (coefficients[i].is_exact_zero()) {
      continue;
    }
    // Plain mul is enough here: a zero x has already returned and a zero coefficient has been
    // skipped, so neither factor is exactly zero.
    accumulator[i] = Enclosure::add_exact_zero(accumulator[i], Enclosure::mul(x, coefficients[i]));
  }
}

// Has no shortcut for s == 0, unlike the dispatcher, so a direct call with zero runs the element
// formula on each non-zero sum.
void symmetric_axpy_packed_portable(double s, std::span<const Enclosure> a, std::span<const Enclosure> b,
                                    std::span<Enclosure> accumulator) noexcept {
  const std::size_t n = std::min({a.size(), b.size(), accumulator.size()});
  const bool finite_s = std::isfinite(s);
  for (std::size_t i = 0; i < n; ++i) {
    // The pair is summed before scaling, so each element needs one scaling, and a sum that is
    // exactly zero can skip it.
    const Enclosure t = Enclosure::add_exact_zero(a[i], b[i]);
    // Zero times an infinite or NaN s is NaN, so only a finite s keeps zero exact.
    const Enclosure p =
        finite_s && t.is_exact_zero() ? Enclosure{0.0, 0.0} : enclosure_detail::scaled_two_products(s, t);
    accumulator[i] = Enclosure::add_exact_zero(accumulator[i], p);
  }
}

}  // namespace tambrelo::dsp
