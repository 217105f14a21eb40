/*
 * Builds windowed-sinc filter taps for a delay that includes a fraction of a sample. Each tap is a
 * sinc centred on kFractionalDelayCentre plus the fraction, times a Kaiser window formed from two
 * Bessel values. Work stays in double until the taps are divided by their sum, which gives unit
 * gain for a constant signal.
 */
#include "tambrelo/dsp/fractional_delay.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

double bessel_i0(double x) noexcept {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 23; ++k) {
    const double half = x / 2.0 / static_cast<double>(k);
    term = term * (half * half);
    sum = sum + term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

double fractional_delay_window(double r) noexcept {
  // The floor at 0 keeps the square root real when |r| exceeds 1.
  const double a = std::max(1.0 - r * r, 0.0);
  return bessel_i0(kFractionalDelayBeta * std::sqrt(a)) / bessel_i0(kFractionalDelayBeta);
}

FractionalDelayTaps fractional_delay_taps(float fraction) noexcept {
  // Written as a negated range so that NaN is refused along with 0 and 1.
  if (!(fraction > 0.0f && fraction < 1.0f)) {
    stop_program("assertion failed: fraction > 0.0 && fraction < 1.0");
  }
  const double peak = static_cast<double>(kFractionalDelayCentre) + static_cast<double>(fraction);

  std::array<double, kFractionalDelayTaps> taps{};
  double sum = 0.0;
  for (std::size_t n = 0; n < kFractionalDelayTaps; ++n) {
    const double t = static_cast<double>(n) - peak;
    const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    taps[n] = sinc * fractional_delay_window((static_cast<double>(n) - 31.5) / 31.5);
    sum += taps[n];
  }

  FractionalDelayTaps out{};
  for (std::size_t n = 0; n < kFractionalDelayTaps; ++n) out[n] = static_cast<float>(taps[n] / sum);
  return out;
}

}  // namespace tambrelo
