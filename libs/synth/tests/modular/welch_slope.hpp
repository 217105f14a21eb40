#pragma once
// The spectral slope of a signal in dB per octave: a Welch average of Hann
// spectra over half-overlapping segments, fitted by least squares against
// log2 f with every bin weighted by 1 / f, so each octave counts alike.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "tambrelo/fft/hann.hpp"

namespace tambrelo::test {

struct WelchSpectrum {
  std::vector<double> power;  // summed |X|^2 per bin
  double bin_hz = 0.0;

  double slope(double lo, double hi) const {
    double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::size_t k = 1; k < power.size(); ++k) {
      const double f = bin_hz * static_cast<double>(k);
      if (f < lo || f > hi) continue;
      const double w = 1.0 / f;
      const double x = std::log2(f);
      const double y = 10.0 * std::log10(power[k]);
      sw += w;
      sx += w * x;
      sy += w * y;
      sxx += w * x * x;
      sxy += w * x * y;
    }
    return (sw * sxy - sx * sy) / (sw * sxx - sx * sx);
  }
};

inline WelchSpectrum welch_spectrum(std::span<const float> x, double rate, std::size_t segment) {
  WelchSpectrum out;
  out.power.assign(segment / 2 + 1, 0.0);
  out.bin_hz = rate / static_cast<double>(segment);
  for (std::size_t at = 0; at + segment <= x.size(); at += segment / 2) {
    const std::vector<float> m = hann_magnitude_spectrum(x.subspan(at, segment), segment);
    for (std::size_t k = 0; k < m.size(); ++k) out.power[k] += static_cast<double>(m[k]) * m[k];
  }
  return out;
}

}  // namespace tambrelo::test
