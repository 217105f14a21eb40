#pragma once
// Double-double arithmetic of the binary64 modular runtime: a value held as
// the unevaluated sum hi + lo of two binary64 numbers (about 106 significant
// bits). Some values live in a scaled domain, the stored pair being the true
// value times 2^512, so that values down to the subnormal range keep full
// precision; the conversions back round correctly into that range. Every
// operation takes inputs that need not be normalised and returns them
// normalised. Audio thread: nothing allocates.
//
// Built on the error-free two-sum and two-product; needs -ffp-contract=off
// (a contracted two-sum is no longer exact).

#include <cmath>
#include <cstdint>

namespace tambrelo {

struct DoubleDouble {
  double hi = 0.0;
  double lo = 0.0;

  // pair <- pair + value in double-double arithmetic.
  void add_double(double value) noexcept;
};

// The error-free sum: s + e = x + y exactly.
inline DoubleDouble two_sum(double x, double y) noexcept {
  const double s = x + y;
  const double v = s - x;
  return {s, (y - v) + (x - (s - v))};
}

// The error-free product: p + e = x * y exactly.
inline DoubleDouble two_product(double x, double y) noexcept {
  const double p = x * y;
  return {p, std::fma(x, y, -p)};
}

inline DoubleDouble renormalized(DoubleDouble x) noexcept { return x.lo != 0.0 ? two_sum(x.hi, x.lo) : x; }

inline void DoubleDouble::add_double(double value) noexcept {
  if (hi == 0.0 && value == 0.0 && lo == 0.0) {
    hi = hi + value;  // keeps the sign rule of a plain sum of zeros
    return;
  }
  const DoubleDouble s = two_sum(hi, value);
  *this = two_sum(s.hi, lo + s.lo);
}

namespace dd_detail {

// Steps 2 to 4 of the sum, for normalised operands (renormalising them would
// change nothing): the hot loops call this directly.
inline void add_normalised(DoubleDouble& acc, const DoubleDouble& addend) noexcept {
  // 2. The leading parts; the low parts joined into a running low part.
  const DoubleDouble lead = two_sum(acc.hi, addend.hi);
  if (lead.hi == 0.0 && acc.lo == 0.0 && lead.lo == 0.0) {
    // 4. Nothing but the addend's low part is left.
    acc = {addend.lo + lead.hi, 0.0};
    return;
  }
  const DoubleDouble joined = two_sum(lead.hi, acc.lo + lead.lo);
  // 3. The addend's low part.
  const DoubleDouble tail = two_sum(joined.hi, addend.lo);
  acc = two_sum(tail.hi, tail.lo + joined.lo);
}

// The product of normalised operands; every partial product enters the sum.
inline DoubleDouble mul_normalised(const DoubleDouble& a, const DoubleDouble& b) noexcept {
  DoubleDouble acc = renormalized(two_product(a.hi, b.hi));
  add_normalised(acc, two_product(a.hi, b.lo));
  add_normalised(acc, two_product(a.lo, b.hi));
  add_normalised(acc, two_product(a.lo, b.lo));
  return acc;
}

}  // namespace dd_detail

// acc <- acc + addend.
inline void dd_add_assign(DoubleDouble& acc, DoubleDouble addend) noexcept {
  // 1. Both normalised (a result of these operations always is).
  acc = renormalized(acc);
  dd_detail::add_normalised(acc, renormalized(addend));
}

// a x b, every partial product kept.
inline DoubleDouble dd_mul(DoubleDouble a, DoubleDouble b) noexcept {
  return dd_detail::mul_normalised(renormalized(a), renormalized(b));
}

// a / b with two correction steps.
DoubleDouble dd_div(DoubleDouble a, DoubleDouble b) noexcept;

// Rounding of ties: 0 to even, positive toward +infinity, negative toward
// -infinity.
using TieMode = std::int8_t;

// In the scaled domain: the binary64 whose bits are the sign combined with
// round(|(a + b) x 2^562|), the quantum 2^-562 there being the subnormal
// quantum 2^-1074 of the true value. -0 stays -0.
double dd_round_nearest(DoubleDouble x, TieMode mode) noexcept;

// In the scaled domain: the binary64 nearest to (a + b) x 2^-512, ties to even.
double dd_to_binary64(DoubleDouble x) noexcept;

// As dd_to_binary64 with the mode's tie rule.
double dd_to_binary64_mode(DoubleDouble x, TieMode mode) noexcept;

// The scale of the scaled domain.
inline constexpr double kDoubleDoubleScale = 0x1p512;

}  // namespace tambrelo
