/*
 * Reduces a signal to one decibel figure, where a larger value means less energy away from the
 * expected lines, and renders two saws to measure. Both figures go through magnitude_spectrum,
 * which copies the samples into complex values and runs the in-place fft on the copy, so the
 * caller's signal is untouched.
 */
#include "support/signal_figures.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tambrelo::test {

void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  // j follows i with its bits reversed, by adding one from the top bit down. For n = 8 it runs 0,
  // 4, 2, 6, 1, 5, 3, 7.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Every pair comes up twice, once from each side; swapping only for i < j keeps the second
    // visit from undoing the first.
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

std::vector<double> magnitude_spectrum(const std::vector<double>& signal) {
  std::vector<std::complex<double>> a(signal.begin(), signal.end());
  fft(a);
  std::vector<double> m(a.size() / 2 + 1);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = std::abs(a[i]);
  return m;
}

double tone_figure(const std::vector<double>& signal, std::size_t fundamental_bin) {
  const std::vector<double> m = magnitude_spectrum(signal);
  double off_grid = 0.0;
  for (std::size_t i = 1; i < m.size(); ++i) {
    // The bin must be nonzero and should not divide the length. With 4096 samples and bin 64,
    // folded harmonics land on multiples of 64 again and go uncounted.
    if (i % fundamental_bin != 0) off_grid = std::max(off_grid, m[i]);
  }
  // The floor keeps the quotient finite when nothing lies off the grid.
  return 20.0 * std::log10(m[fundamental_bin] / std::max(off_grid, 1e-300));
}

namespace {
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 200; ++k) {
    // Each term of the power series is the last one times (x/2k)². For x = 20 the terms grow until
    // k = 10 and then shrink.
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}
}  // namespace

double sweep_figure(const std::vector<double>& signal, const std::vector<double>& frequency_hz, double rate) {
  constexpr std::size_t kFrame = 4096;
  std::vector<double> window(kFrame);
  for (std::size_t i = 0; i < kFrame; ++i) {
    const double u = 2.0 * static_cast<double>(i) / (kFrame - 1) - 1.0;
    window[i] = bessel_i0(20.0 * std::sqrt(std::max(0.0, 1.0 - u * u))) / bessel_i0(20.0);
  }
  // This is also the result when no frame is measured, for example with fewer than 4096 samples.
  double worst = 1e9;
  for (std::size_t start = 0; start + kFrame <= signal.size(); start += kFrame / 2) {
    // frequency_hz needs an entry for every sample that a frame covers.
    const double lowest = *std::min_element(frequency_hz.begin() + start, frequency_hz.begin() + start + kFrame);
    if (lowest <= 1000.0) continue;
    std::vector<double> frame(kFrame);
    for (std::size_t i = 0; i < kFrame; ++i) frame[i] = signal[start + i] * window[i];
    const std::vector<double> m = magnitude_spectrum(frame);
    const double bin_hz = rate / kFrame;
    double top = 0.0, below = 0.0;
    for (std::size_t i = 1; i < m.size(); ++i) {
      top = std::max(top, m[i]);
      // At 48 kHz a bin is about 11.72 Hz wide, so a lowest fundamental of 2000 Hz searches bins 1
      // to 162.
      if (static_cast<double>(i) * bin_hz < lowest - 100.0) below = std::max(below, m[i]);
    }
    worst = std::min(worst, 20.0 * std::log10(top / std::max(below, 1e-300)));
  }
  return worst;
}

std::vector<double> naive_saw(const std::vector<double>& frequency_hz, double rate) {
  std::vector<double> out(frequency_hz.size());
  double w = 0.0;
  for (std::size_t n = 0; n < out.size(); ++n) {
    out[n] = 2.0 * w - 1.0;
    w += frequency_hz[n] / rate;
    w -= std::floor(w);
  }
  return out;
}

std::vector<double> polyblep_saw(const std::vector<double>& frequency_hz, double rate) {
  // The residual of the oscillator core's blep, in binary64.
  const auto blep = [](double t, double dt) {
    // Just after the wrap the residual rises from −1 to 0. With dt = 0.1 and t = 0.05, x is 0.5
    // and the residual −0.25, so the saw's −0.9 becomes −0.65. A dt of zero enters neither branch,
    // so it never divides.
    if (t < dt) {
      const double x = t / dt;
      return 2.0 * x - x * x - 1.0;
    }
    // Just before the wrap the residual rises from 0 to 1, which brings both sides of the jump to
    // 0.
    if (t > 1.0 - dt) {
      const double x = (t - 1.0) / dt;
      return x * x + 2.0 * x + 1.0;
    }
    return 0.0;
  };
  std::vector<double> out(frequency_hz.size());
  double w = 0.0;
  for (std::size_t n = 0; n < out.size(); ++n) {
    const double dt = frequency_hz[n] / rate;
    out[n] = 2.0 * w - 1.0 - blep(w, dt);
    w += dt;
    w -= std::floor(w);
  }
  return out;
}

}  // namespace tambrelo::test
