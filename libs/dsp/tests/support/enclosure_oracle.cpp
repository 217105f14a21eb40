/*
 * Computes reference results for interval arithmetic with MPFR and draws the operands to test it
 * on. round_operation gives one operation rounded down, to nearest and up exactly as binary64
 * would, by narrowing MPFR's precision and exponent range during the call. ExactReal instead works
 * at a precision where sums of products do not round, so it can judge whether a bound holds.
 * OperandSource feeds both from one random generator, so the order of its calls determines the
 * operands.
 */
#include "enclosure_oracle.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tambrelo::dsp::test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Wide enough that any sum of two products of binary64 values is exact.
constexpr mpfr_prec_t exact_bits = 4400;

// binary64's exponent range for the duration of a rounding.
class Binary64Range {
 public:
  // MPFR keeps its exponent range as state outside any variable, so the old limits are saved here
  // and put back by the destructor.
  Binary64Range() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    // MPFR writes a significand between 1/2 and 1, which puts its exponents one above the usual
    // ones. The smallest subnormal 2^-1074 is 0.5 * 2^-1073, and the largest finite value lies
    // just below 2^1024.
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
  }
  ~Binary64Range() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
  }
  // A copy would restore the limits a second time, possibly after another range had been set.
  Binary64Range(const Binary64Range&) = delete;
  Binary64Range& operator=(const Binary64Range&) = delete;

 private:
  mpfr_exp_t emin_;
  mpfr_exp_t emax_;
};

struct Binary64Registers {
  // The registers have 53 bits, the precision of a normal double. The variadic init and clear
  // calls need a null pointer of type mpfr_ptr to end their lists.
  Binary64Registers() { mpfr_inits2(53, a, b, r, static_cast<mpfr_ptr>(nullptr)); }
  ~Binary64Registers() { mpfr_clears(a, b, r, static_cast<mpfr_ptr>(nullptr)); }
  mpfr_t a, b, r;
};

double rounded(Operation op, mpfr_t r, mpfr_t a, mpfr_t b, mpfr_rnd_t rnd) {
  int t = 0;
  switch (op) {
    case Operation::Add: t = mpfr_add(r, a, b, rnd); break;
    case Operation::Sub: t = mpfr_sub(r, a, b, rnd); break;
    case Operation::Mul: t = mpfr_mul(r, a, b, rnd); break;
    case Operation::Div: t = mpfr_div(r, a, b, rnd); break;
  }
  // Subnormal results have fewer than 53 bits and need a second rounding. The ternary value t
  // tells which way the first one went, so the pair acts as a single rounding of the exact result.
  mpfr_subnormalize(r, t, rnd);
  return mpfr_get_d(r, rnd);
}

}  // namespace

Roundings round_operation(Operation op, double a, double b) {
  // One set of registers per thread avoids allocating on each call and keeps threads from
  // overwriting each other's values.
  thread_local Binary64Registers regs;
  Binary64Range range;
  mpfr_set_d(regs.a, a, MPFR_RNDN);
  mpfr_set_d(regs.b, b, MPFR_RNDN);
  Roundings out{};
  out.down = rounded(op, regs.r, regs.a, regs.b, MPFR_RNDD);
  // Whether the result is NaN depends on the operands and not on the rounding direction, so asking
  // after the first rounding is enough.
  out.nan = mpfr_nan_p(regs.r) != 0;
  out.nearest = rounded(op, regs.r, regs.a, regs.b, MPFR_RNDN);
  out.up = rounded(op, regs.r, regs.a, regs.b, MPFR_RNDU);
  return out;
}

// An infinite bound stays where it is, and the largest finite value steps out to infinity. NaN
// fails the comparison and passes through nextafter as NaN.
double next_down(double v) { return v == -inf ? v : std::nextafter(v, -inf); }
double next_up(double v) { return v == inf ? v : std::nextafter(v, inf); }

ExactReal::ExactReal() { mpfr_inits2(exact_bits, value_, term_, static_cast<mpfr_ptr>(nullptr)); }
ExactReal::~ExactReal() { mpfr_clears(value_, term_, static_cast<mpfr_ptr>(nullptr)); }

// Sets x * a + y * b. Products of doubles have bits between 2^-2148 and 2^2048, a span of about
// 4196 bits plus a carry, which fits in 4400. No step rounds, so the rounding mode given has no
// effect.
void ExactReal::set_sum_of_products(double x, double a, double y, double b) {
  mpfr_set_d(value_, x, MPFR_RNDN);
  mpfr_mul_d(value_, value_, a, MPFR_RNDN);
  mpfr_set_d(term_, y, MPFR_RNDN);
  mpfr_mul_d(term_, term_, b, MPFR_RNDN);
  mpfr_add(value_, value_, term_, MPFR_RNDN);
}

// The result is negative, zero or positive as the exact value is below, equal to or above v,
// without first rounding the value to a double.
int ExactReal::compare(double v) const { return mpfr_cmp_d(value_, v); }
bool ExactReal::less_than(const ExactReal& other) const { return mpfr_less_p(value_, other.value_) != 0; }
void ExactReal::set(const ExactReal& other) { mpfr_set(value_, other.value_, MPFR_RNDN); }

double OperandSource::random_finite(int min_exponent, int max_exponent) {
  const double significand = std::uniform_real_distribution<double>(1.0, 2.0)(rng_);
  const int exponent = std::uniform_int_distribution<int>(min_exponent, max_exponent)(rng_);
  // Exponents below -1022 give subnormals, and the lowest ones can round to zero: 1.5 * 2^-1080
  // becomes 0. At 1023 the value is still finite.
  const double v = std::ldexp(significand, exponent);
  return (rng_() & 1) != 0 ? -v : v;
}

double OperandSource::bound() {
  static constexpr std::array<double, 22> specials = {0.0,
                                                      -0.0,
                                                      std::numeric_limits<double>::denorm_min(),
                                                      -std::numeric_limits<double>::denorm_min(),
                                                      0x1.8p-1060,
                                                      -0x0.fffffffffffffp-1022,
                                                      std::numeric_limits<double>::min(),
                                                      -std::numeric_limits<double>::min(),
                                                      std::numeric_limits<double>::max(),
                                                      -std::numeric_limits<double>::max(),
                                                      0x1p1023,
                                                      -0x1p1023,
                                                      0x1p-1023,
                                                      -0x1p-1022,
                                                      0x1.fffffffffffffp1022,
                                                      inf,
                                                      -inf,
                                                      std::numeric_limits<double>::quiet_NaN(),
                                                      1.0,
                                                      -1.0,
                                                      0x1p-1074 * 3,
                                                      0x1.fffffffffffffp-1};
  // Of 16 draws, 3 take a special value, 3 a tiny one, 2 a huge one, 4 a moderate one and 4 any
  // exponent. Uniform exponents alone would seldom hit the edges.
  const std::uint64_t pick = rng_() % 16;
  if (pick < 3) {
    return specials[rng_() % specials.size()];
  }
  if (pick < 6) {
    // Subnormal and tiny magnitudes, where products underflow.
    return random_finite(-1080, -1000);
  }
  if (pick < 8) {
    // Huge magnitudes, where sums and products overflow.
    return random_finite(1000, 1023);
  }
  if (pick < 12) {
    return random_finite(-40, 40);
  }
  return random_finite(-1074, 1023);
}

double OperandSource::unit() {
  // One draw in 16 each goes to a signed zero, a tiny value and an exact end of the range. The
  // rest are spread evenly over -1 to 1.
  const std::uint64_t pick = rng_() % 16;
  if (pick == 0) {
    return (rng_() & 1) != 0 ? 0.0 : -0.0;
  }
  if (pick == 1) {
    return random_finite(-1074, -1000);
  }
  if (pick == 2) {
    return (rng_() & 1) != 0 ? 1.0 : -1.0;
  }
  return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
}

Enclosure OperandSource::unit_enclosure() {
  if (rng_() % 12 == 0) {
    return {0.0, 0.0};
  }
  double a = unit();
  // A quarter of these are single points. The swap below puts the ends in order, whichever was
  // drawn first.
  double b = rng_() % 4 == 0 ? a : unit();
  if (b < a) {
    std::swap(a, b);
  }
  return {a, b};
}

Enclosure OperandSource::enclosure() {
  const std::uint64_t pick = rng_() % 16;
  double a = bound();
  double b = bound();
  if (pick == 0) {
    return {a, a};  // a point, infinities and NaN included
  }
  if (pick == 1) {
    // Touching or straddling zero.
    a = -std::abs(a);
    b = (rng_() & 1) != 0 ? 0.0 : std::abs(b);
  }
  if (pick == 2) {
    // Makes the narrowest enclosure that is not a point, with two neighbouring doubles as its
    // ends.
    b = std::nextafter(a, inf);
  }
  const bool inverted = pick == 3;
  // Swaps when the order differs from the one wanted. Normally that sorts the ends, while for pick
  // 3 it leaves the larger one as lower, to give an inverted enclosure. NaN compares false, so
  // such ends may stay in either order.
  if ((b < a) != inverted) {
    std::swap(a, b);
  }
  return {a, b};
}

void OperandSource::pair(Enclosure& a, Enclosure& b) {
  a = enclosure();
  const std::uint64_t pick = rng_() % 8;
  // Infinite and NaN ends are excluded because stepping from them would give no near cancellation.
  if (pick == 0 && std::isfinite(a.lower) && std::isfinite(a.upper)) {
    // Nearly cancelling: the negation, moved by a few units in the last place.
    const int steps = static_cast<int>(rng_() % 5) - 2;
    // Negating an enclosure exchanges its ends: [1, 2] becomes [-2, -1]. Both ends then move the
    // same -2 to 2 steps, and at most one of the two loops runs.
    double lo = -a.upper;
    double hi = -a.lower;
    for (int k = 0; k < steps; ++k) {
      lo = std::nextafter(lo, inf);
      hi = std::nextafter(hi, inf);
    }
    for (int k = 0; k > steps; --k) {
      lo = std::nextafter(lo, -inf);
      hi = std::nextafter(hi, -inf);
    }
    b = {lo, hi};
    return;
  }
  b = enclosure();
}

// Magnitudes stay between 2^-8 and 2^9 and are never zero, so products and quotients of these
// operands neither overflow nor underflow.
Enclosure OperandSource::moderate() {
  double a = random_finite(-8, 8);
  double b = rng_() % 4 == 0 ? a : random_finite(-8, 8);
  if (b < a) {
    std::swap(a, b);
  }
  return {a, b};
}

}  // namespace tambrelo::dsp::test
