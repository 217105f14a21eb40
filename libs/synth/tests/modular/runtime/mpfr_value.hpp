#pragma once
// An MPFR number for the double-double oracles: by default wide enough to hold
// any sum of a few binary64 values exactly (exponents 2^-1074 .. 2^1024), or
// at a precision of the caller's; and the binary64 neighbours of a value with
// each tie rule.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include <mpfr.h>

namespace tambrelo::test {

class Mpfr {
 public:
  static constexpr mpfr_prec_t kBits = 2300;
  explicit Mpfr(double x = 0.0, mpfr_prec_t bits = kBits) {
    mpfr_init2(v_, bits);
    mpfr_set_d(v_, x, MPFR_RNDN);
  }
  Mpfr(const Mpfr& o) {
    mpfr_init2(v_, mpfr_get_prec(o.v_));
    mpfr_set(v_, o.v_, MPFR_RNDN);
  }
  Mpfr& operator=(const Mpfr& o) {
    mpfr_set_prec(v_, mpfr_get_prec(o.v_));
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~Mpfr() { mpfr_clear(v_); }

  friend Mpfr operator+(const Mpfr& a, const Mpfr& b) { return op(mpfr_add, a, b); }
  friend Mpfr operator-(const Mpfr& a, const Mpfr& b) { return op(mpfr_sub, a, b); }
  friend Mpfr operator*(const Mpfr& a, const Mpfr& b) { return op(mpfr_mul, a, b); }
  friend Mpfr operator/(const Mpfr& a, const Mpfr& b) { return op(mpfr_div, a, b); }
  friend bool operator<(const Mpfr& a, const Mpfr& b) { return mpfr_less_p(a.v_, b.v_) != 0; }
  Mpfr scaled(long exponent) const {
    Mpfr r(0.0, mpfr_get_prec(v_));
    mpfr_mul_2si(r.v_, v_, exponent, MPFR_RNDN);
    return r;
  }
  Mpfr abs() const {
    Mpfr r(0.0, mpfr_get_prec(v_));
    mpfr_abs(r.v_, v_, MPFR_RNDN);
    return r;
  }
  Mpfr expm1() const {
    Mpfr r(0.0, mpfr_get_prec(v_));
    mpfr_expm1(r.v_, v_, MPFR_RNDN);
    return r;
  }
  double to_double(mpfr_rnd_t mode = MPFR_RNDN) const { return mpfr_get_d(v_, mode); }

 private:
  template <class F>
  static Mpfr op(F f, const Mpfr& a, const Mpfr& b) {
    Mpfr r(0.0, std::max(mpfr_get_prec(a.v_), mpfr_get_prec(b.v_)));
    f(r.v_, a.v_, b.v_, MPFR_RNDN);
    return r;
  }
  mpfr_t v_;
};

inline Mpfr exact_sum(double hi, double lo) { return Mpfr(hi) + Mpfr(lo); }

// x rounded to the nearest binary64 (subnormals included); an exact tie goes
// to the even neighbour (mode 0), up (mode > 0) or down (mode < 0).
inline double rounded(const Mpfr& x, int mode) {
  const double down = x.to_double(MPFR_RNDD);
  const double up = x.to_double(MPFR_RNDU);
  if (down == up) return down;
  const Mpfr middle = (Mpfr(down) + Mpfr(up)).scaled(-1);
  if (x < middle) return down;
  if (middle < x) return up;
  if (mode > 0) return up;
  if (mode < 0) return down;
  // The even neighbour: the one whose last significand bit is clear.
  return (std::bit_cast<std::uint64_t>(std::abs(down)) & 1) == 0 ? down : up;
}

}  // namespace tambrelo::test
