#pragma once
// Frequency responses measured from impulse responses, for comparison with the
// closed forms of the designs.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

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

}  // namespace tambrelo::test
