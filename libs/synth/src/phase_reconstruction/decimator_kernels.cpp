/*
 * Computes symmetric FIR taps at run time as sincs under a Kaiser window, whose Bessel values come
 * from a power series, and records the SIMD tier for this machine. Only one side of each filter is
 * stored, and the low-pass adds its centre tap. Each normalisation therefore counts the stored
 * taps twice, so that the mirrored filter passes a constant unchanged.
 */
#include "tambrelo/synth/phase_reconstruction/decimator_kernels.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo::reconstruction {

// Takes q = (x/2)², not x: for β = 10 the caller passes 25. Each term is the previous one times
// q/j², and the sum stops once a term falls below 2⁻⁵² of it.
BesselSeries bessel_i0_series(double q) noexcept {
  BesselSeries out;
  double term = 1.0;
  double sum = 1.0;
  for (std::uint32_t j = 1; j <= 63; ++j) {
    const double jd = static_cast<double>(j);
    term = (q / (jd * jd)) * term;
    sum = sum + term;
    out.terms = j;
    if (term < sum * 0x1p-52) break;
  }
  out.value = sum;
  return out;
}

namespace {

// The Kaiser window of β 10 at u in [−1, 1].
double kaiser10(double u, double i0_beta) noexcept {
  const double root = 10.0 * std::sqrt(std::max(1.0 - u * u, 0.0));
  return bessel_i0_series(root * root * 0.25).value / i0_beta;
}

}  // namespace

DecimatorKernels DecimatorKernels::design() noexcept {
  DecimatorKernels k;
  const double i0_beta = bessel_i0_series(25.0).value;

  // Half-band: the odd offsets n = 2k − 31, window half-length 32.
  std::array<double, 16> raw_h{};
  double sum_h = 0.0;
  for (int i = 0; i < 16; ++i) {
    const double n = static_cast<double>(2 * i - 31);
    raw_h[i] = kaiser10(n * 0.03125, i0_beta) * (std::sin(n * 1.5707963267948966) / (n * 3.141592653589793));
    sum_h = sum_h + raw_h[i];
  }
  // The sixteen taps sum to 0.25, so their mirror pairs give 0.5 and the centre weight of 0.5
  // completes a gain of one.
  const double scale = 0.25 / sum_h;
  for (int i = 0; i < 16; ++i) k.halfband[i] = raw_h[i] * scale;

  // Low-pass: offsets n = k − 64, cut-off 0.435 of Nyquist, half-length 64.
  std::array<double, 65> raw_l{};
  double sum_l = 0.0;
  for (int i = 0; i <= 64; ++i) {
    const double n = static_cast<double>(i - 64);
    // At n = 0 the quotient would be 0/0, so its limit 0.435 is used.
    const double ideal = i == 64 ? 0.435 : std::sin(n * 1.36659280431156) / (n * 3.141592653589793);
    raw_l[i] = ideal * kaiser10(n * 0.015625, i0_beta);
    if (i < 64) sum_l = sum_l + raw_l[i];
  }
  const double total = sum_l * 2.0 + raw_l[64];
  for (int i = 0; i <= 64; ++i) k.lowpass[i] = raw_l[i] / total;

  const CpuFeatures features = table_features();
  k.tier = decimator_tier(features);
  k.avx2 = features.avx2;
  return k;
}

}  // namespace tambrelo::reconstruction
