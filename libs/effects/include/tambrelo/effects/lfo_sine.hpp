#pragma once
// The sine of a low-frequency oscillator's phase, without a library call:
// the chorus and the reverb take several per frame. Within 5e-7 of sin for
// phases from -4 pi to 4 pi.

namespace tambrelo {

inline float lfo_sine(float x) noexcept {
  constexpr float kPi = 3.14159265f;
  constexpr float kTwoPi = 6.28318531f;
  // Into -pi .. pi, then -pi/2 .. pi/2 by symmetry.
  while (x > kPi) x -= kTwoPi;
  while (x < -kPi) x += kTwoPi;
  if (x > 0.5f * kPi) {
    x = kPi - x;
  } else if (x < -0.5f * kPi) {
    x = -kPi - x;
  }
  // Taylor series to x^11: below 6e-8 at pi/2.
  const float x2 = x * x;
  float p = -2.5052108e-8f;
  p = p * x2 + 2.7557319e-6f;
  p = p * x2 - 1.9841270e-4f;
  p = p * x2 + 8.3333333e-3f;
  p = p * x2 - 1.6666667e-1f;
  return x + x * x2 * p;
}

}  // namespace tambrelo
