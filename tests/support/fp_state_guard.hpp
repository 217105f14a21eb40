#pragma once
// Puts the current thread's floating-point control state (MXCSR) off its
// default for a scope and restores it on exit, for the tests of code that
// must refuse to run in such a state.
//
//   { FpStateGuard ftz(FpOverride::FlushToZero); EXPECT_FALSE(fp_state_is_default()); }

#include <xmmintrin.h>

namespace tambrelo::test {

enum class FpOverride {
  FlushToZero,       // bit 15
  DenormalsAreZero,  // bit 6
  RoundTowardZero,   // rounding field (bits 13-14) = 3
  UnmaskedInvalid,   // the invalid-operation mask (bit 7) cleared
};

class FpStateGuard {
 public:
  explicit FpStateGuard(FpOverride what) noexcept : saved_(_mm_getcsr()) {
    unsigned csr = saved_;
    switch (what) {
      case FpOverride::FlushToZero: csr |= 0x8000u; break;
      case FpOverride::DenormalsAreZero: csr |= 0x0040u; break;
      case FpOverride::RoundTowardZero: csr |= 0x6000u; break;
      case FpOverride::UnmaskedInvalid: csr &= ~0x0080u; break;
    }
    _mm_setcsr(csr);
  }
  ~FpStateGuard() { _mm_setcsr(saved_); }
  FpStateGuard(const FpStateGuard&) = delete;
  FpStateGuard& operator=(const FpStateGuard&) = delete;

 private:
  unsigned saved_;
};

}  // namespace tambrelo::test
