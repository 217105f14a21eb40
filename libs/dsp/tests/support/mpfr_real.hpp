#pragma once
// A scoped MPFR number and the few checks the bound and trigonometry tests
// make with it: whether a binary64 enclosure holds a high-precision value.

#include <mpfr.h>

#include <cstddef>
#include <vector>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp::test {

class MpReal {
 public:
  explicit MpReal(mpfr_prec_t bits = 256) {
    mpfr_init2(v_, bits);
    mpfr_set_zero(v_, 1);
  }
  MpReal(double x, mpfr_prec_t bits) : MpReal(bits) { mpfr_set_d(v_, x, MPFR_RNDN); }
  ~MpReal() { mpfr_clear(v_); }
  MpReal(const MpReal&) = delete;
  MpReal& operator=(const MpReal&) = delete;

  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }
  double to_double() const { return mpfr_get_d(v_, MPFR_RNDN); }

 private:
  mpfr_t v_;
};

// A fixed-length array of MPFR numbers, all zero at first.
class MpVector {
 public:
  MpVector(std::size_t n, mpfr_prec_t bits) : v_(n) {
    for (__mpfr_struct& x : v_) {
      mpfr_init2(&x, bits);
      mpfr_set_zero(&x, 1);
    }
  }
  ~MpVector() {
    for (__mpfr_struct& x : v_) {
      mpfr_clear(&x);
    }
  }
  MpVector(const MpVector&) = delete;
  MpVector& operator=(const MpVector&) = delete;

  mpfr_ptr operator[](std::size_t i) { return &v_[i]; }
  std::size_t size() const { return v_.size(); }

 private:
  std::vector<__mpfr_struct> v_;
};

// lower <= v <= upper, compared exactly.
inline bool holds(const Enclosure& e, mpfr_srcptr v) {
  return mpfr_cmp_d(v, e.lower) >= 0 && mpfr_cmp_d(v, e.upper) <= 0;
}

}  // namespace tambrelo::dsp::test
