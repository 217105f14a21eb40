#pragma once
// MPFR's correctly rounded values of a function, to measure the lane
// functions of the SIMD tiers against.

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <mpfr.h>

namespace tambrelo::test {

// f(x) of each argument as an unevaluated sum hi + lo.
struct ExactValues {
  using Function = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
  std::vector<double> hi, lo;

  ExactValues(const std::vector<double>& x, Function f) : hi(x.size()), lo(x.size()) {
    mpfr_t a, y;
    mpfr_init2(a, 160);
    mpfr_init2(y, 160);
    for (std::size_t i = 0; i < x.size(); ++i) {
      mpfr_set_d(a, x[i], MPFR_RNDN);
      f(y, a, MPFR_RNDN);
      hi[i] = mpfr_get_d(y, MPFR_RNDN);
      mpfr_sub_d(y, y, hi[i], MPFR_RNDN);
      lo[i] = mpfr_get_d(y, MPFR_RNDN);
    }
    mpfr_clear(a);
    mpfr_clear(y);
  }

  // The largest |got - f(x)| in ulps of the exact result at `precision` bits.
  template <class T>
  double worst_ulps(const std::vector<T>& got, int precision) const {
    double worst = 0.0;
    for (std::size_t i = 0; i < hi.size(); ++i) {
      if (hi[i] == 0.0) {
        if (got[i] != 0.0) return std::numeric_limits<double>::infinity();
        continue;
      }
      int exponent = 0;
      std::frexp(hi[i], &exponent);
      const double error = std::fabs((static_cast<double>(got[i]) - hi[i]) - lo[i]);
      worst = std::max(worst, error / std::ldexp(1.0, exponent - precision));
    }
    return worst;
  }
};

}  // namespace tambrelo::test
