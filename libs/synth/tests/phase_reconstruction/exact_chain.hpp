#pragma once
// The decimator chain and the prefilter's mix in exact arithmetic, for the
// enclosure tests and their seeded sets.

#include <mpfr.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/mpfr_real.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator_kernels.hpp"
#include "tambrelo/synth/phase_reconstruction/prefilter_tables.hpp"

namespace tambrelo::reconstruction::test {

using dsp::test::MpVector;

inline constexpr mpfr_prec_t kExact = 3000;  // wide enough that every sum and product is exact

// The decimator chain in exact arithmetic, with the same rings and windows.
class ExactChain {
 public:
  explicit ExactChain(const DecimatorKernels& k)
      : k_(k), even_(4 * 64, kExact), odd_(4 * 32, kExact), final_(256, kExact) {
    mpfr_inits2(kExact, acc_, term_, pair_, static_cast<mpfr_ptr>(nullptr));
  }
  ~ExactChain() { mpfr_clears(acc_, term_, pair_, static_cast<mpfr_ptr>(nullptr)); }

  // The exact output for 32 binary64 inputs (taken into out).
  void step(const std::array<double, 32>& x, mpfr_ptr out) {
    MpVector a(32, kExact), b(32, kExact);
    for (std::size_t i = 0; i < 32; ++i) mpfr_set_d(a[i], x[i], MPFR_RNDN);
    std::size_t n = 16;
    for (int s = 0; s < 4; ++s, n /= 2) {
      stage(s, a, n, b);
      for (std::size_t j = 0; j < n; ++j) mpfr_set(a[j], b[j], MPFR_RNDN);
    }
    for (std::size_t i = 0; i < 2; ++i) mpfr_set(final_[(final_index_ + 1 + i) % 256], a[i], MPFR_RNDN);
    final_index_ = (final_index_ + 2) % 256;
    mpfr_set_zero(out, 1);
    for (std::size_t k = 0; k < 64; ++k) {
      mpfr_add(pair_, final_[(final_index_ + 128 + k) % 256], final_[(final_index_ + 256 - k) % 256], MPFR_RNDN);
      mpfr_mul_d(term_, pair_, k_.lowpass[k], MPFR_RNDN);
      mpfr_add(out, out, term_, MPFR_RNDN);
    }
    mpfr_mul_d(term_, final_[(final_index_ + 192) % 256], k_.lowpass[64], MPFR_RNDN);
    mpfr_add(out, out, term_, MPFR_RNDN);
  }

 private:
  void stage(int s, MpVector& x, std::size_t n, MpVector& out) {
    const std::size_t a = index_[s];
    for (std::size_t i = 0; i < n; ++i) {
      mpfr_set(even_[64 * s + (a + 1 + i) % 64], x[2 * i], MPFR_RNDN);
      mpfr_set(odd_[32 * s + (a + 1 + i) % 32], x[2 * i + 1], MPFR_RNDN);
    }
    const std::size_t now = (a + n) % 64;
    index_[s] = now;
    const std::size_t start = now + 64 - 30 - n;  // window position 0
    for (std::size_t j = 0; j < n; ++j) {
      mpfr_mul_d(acc_, odd_[32 * s + (now + 64 - 16 - (n - 1) + j) % 32], 0.5, MPFR_RNDN);
      for (std::size_t t = 0; t < 16; ++t) {
        mpfr_add(pair_, even_[64 * s + (start + j + t) % 64], even_[64 * s + (start + j + 31 - t) % 64], MPFR_RNDN);
        mpfr_mul_d(term_, pair_, k_.halfband[t], MPFR_RNDN);
        mpfr_add(acc_, acc_, term_, MPFR_RNDN);
      }
      mpfr_set(out[j], acc_, MPFR_RNDN);
    }
  }

  const DecimatorKernels& k_;
  MpVector even_, odd_, final_;
  std::size_t index_[4] = {0, 0, 0, 0};
  std::size_t final_index_ = 0;
  mpfr_t acc_, term_, pair_;
};

// Σ over the eight rows of N[row][j]/5040 · x[at − row][j], exactly, into sum;
// rows before the first interval count as zeros.
inline void exact_prefilter_mix(const std::vector<std::array<double, 8>>& all, std::size_t at, mpfr_ptr sum) {
  static const BsplineNumerators num = bspline7_numerators();
  dsp::test::MpReal term(kExact);
  mpfr_set_zero(sum, 1);
  for (std::size_t row = 0; row < 8 && row <= at; ++row) {
    for (std::size_t j = 0; j < 8; ++j) {
      mpfr_set_d(term.get(), all[at - row][j], MPFR_RNDN);
      mpfr_mul_si(term.get(), term.get(), num[row][j], MPFR_RNDN);
      mpfr_add(sum, sum, term.get(), MPFR_RNDN);
    }
  }
  mpfr_div_ui(sum, sum, 5040, MPFR_RNDN);
}

}  // namespace tambrelo::reconstruction::test
