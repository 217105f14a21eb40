#pragma once
// Frequency responses measured from impulse responses, for comparison with the
// closed forms of the designs.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "tambrelo/filters/ladder.hpp"

namespace tambrelo::test {

using Complex = std::complex<double>;

// H(omega) = sum of h[n] e^(-j omega n); omega in radians per sample.
inline Complex dft_at(const std::vector<double>& h, double omega) {
  Complex sum = 0.0;
  for (std::size_t n = 0; n < h.size(); ++n) {
    sum += h[n] * std::polar(1.0, -omega * static_cast<double>(n));
  }
  return sum;
}

// The largest |H| over a set of responses: the scale that tolerances are relative to.
inline double peak_of(const std::vector<Complex>& values) {
  double peak = 0.0;
  for (const Complex& v : values) peak = std::max(peak, std::abs(v));
  return peak;
}

// Radians per sample at which responses are compared, given a rate and the
// design's own frequency (which is always included).
inline std::vector<double> test_frequencies(double rate, double design_hz) {
  std::vector<double> hz = {
      0.0,         5.0,        0.5 * design_hz, 0.9 * design_hz, design_hz, 1.1 * design_hz, 2.0 * design_hz,
      0.05 * rate, 0.2 * rate, 0.3 * rate,      0.45 * rate,     0.5 * rate};
  std::vector<double> omega;
  for (double f : hz) {
    if (f <= 0.5 * rate) omega.push_back(2.0 * 3.14159265358979323846 * f / rate);
  }
  return omega;
}

// The bilinear images of 1/(s^2 + ks + 1), s/(...) and s^2/(...), s = j tan(w/2)/g.
struct SvfClosedForm {
  Complex low, band, high;
};
inline SvfClosedForm svf_closed_form(double g, double k, double omega) {
  const Complex s(0.0, std::tan(omega / 2.0) / g);
  const Complex d = s * s + k * s + 1.0;
  return {1.0 / d, s / d, s * s / d};
}

// The ten taps of the linear ladder: G = 1/(1 + j tan(w/2)/g),
// U = x'/(1 + k G^4), LPn = G^n U, HPn = (1 - G)^n U, BP2 = 2G(1 - G)U, BP4 = 4G^2(1 - G)^2 U.
inline std::array<Complex, 10> ladder_closed_form(const Ladder& l, double omega) {
  const Complex big_g = 1.0 / (1.0 + Complex(0.0, std::tan(omega / 2.0) / l.g));
  const Complex u = l.input_gain / (1.0 + l.k * std::pow(big_g, 4));
  const Complex h = 1.0 - big_g;
  return {big_g * u,
          std::pow(big_g, 2) * u,
          std::pow(big_g, 3) * u,
          std::pow(big_g, 4) * u,
          h * u,
          std::pow(h, 2) * u,
          std::pow(h, 3) * u,
          std::pow(h, 4) * u,
          2.0 * big_g * h * u,
          4.0 * std::pow(big_g * h, 2) * u};
}

}  // namespace tambrelo::test
