/*
 * Designs the coefficients of a second-order equaliser section from frequency, gain, Q and a shape
 * number. set() cleans its inputs and returns early when they equal the stored ones, so the sines
 * and powers run only on a real change. Otherwise it picks one of five formula sets and stores the
 * normalised result together with the settings it came from.
 */
#include "tambrelo/filters/eq_biquad.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

// NaN compares unequal even to itself, so the first set() cannot match these settings and has to
// design coefficients.
EqBiquad::EqBiquad(double rate) noexcept
    : sample_rate_(std::isfinite(rate) ? std::max(rate, 8000.0) : 48000.0),
      frequency_(std::numeric_limits<double>::quiet_NaN()),
      gain_db_(std::numeric_limits<double>::quiet_NaN()),
      q_(std::numeric_limits<double>::quiet_NaN()) {}

void EqBiquad::set(double frequency_hz, double gain_db, double q, std::uint8_t shape) noexcept {
  const double f = sanitize(frequency_hz, 1000.0, 20.0, 0.45 * sample_rate_);
  const double gain = sanitize(gain_db, 0.0, -24.0, 24.0);
  const double qq = sanitize(q, 0.707, 0.1, 24.0);
  // Shape numbers above 4 become 4, the high-pass that the default branch designs.
  const std::uint8_t s = std::min<std::uint8_t>(shape, 4);
  if (f == frequency_ && gain == gain_db_ && qq == q_ && s == shape_) return;

  const double w0 = 2.0 * std::numbers::pi * f / sample_rate_;
  const double alpha = std::sin(w0) / (2.0 * qq);
  // The gain formulas reach a squared, hence 40 and not 20: 12 dB gives a = 1.995, and a x a =
  // 3.98 is 12 dB.
  const double a = std::pow(10.0, gain / 40.0);
  const double c = std::cos(w0);
  const double sa = 2.0 * std::sqrt(a) * alpha;
  double b0, b1, b2, a0, a1, a2;
  switch (static_cast<EqShape>(s)) {
    case EqShape::Peaking:
      b0 = 1.0 + alpha * a;
      b1 = -2.0 * c;
      b2 = 1.0 - alpha * a;
      a0 = 1.0 + alpha / a;
      a1 = -2.0 * c;
      a2 = 1.0 - alpha / a;
      break;
    case EqShape::LowShelf:
      b0 = a * ((a + 1.0) - (a - 1.0) * c + sa);
      b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c);
      b2 = a * ((a + 1.0) - (a - 1.0) * c - sa);
      a0 = (a + 1.0) + (a - 1.0) * c + sa;
      a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c);
      a2 = (a + 1.0) + (a - 1.0) * c - sa;
      break;
    case EqShape::HighShelf:
      b0 = a * ((a + 1.0) + (a - 1.0) * c + sa);
      b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c);
      b2 = a * ((a + 1.0) + (a - 1.0) * c - sa);
      a0 = (a + 1.0) - (a - 1.0) * c + sa;
      a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c);
      a2 = (a + 1.0) - (a - 1.0) * c - sa;
      break;
    case EqShape::LowPass:
      b0 = b2 = (1.0 - c) / 2.0;
      b1 = 1.0 - c;
      a0 = 1.0 + alpha;
      a1 = -2.0 * c;
      a2 = 1.0 - alpha;
      break;
    default:
      b0 = b2 = (1.0 + c) / 2.0;
      b1 = -(1.0 + c);
      a0 = 1.0 + alpha;
      a1 = -2.0 * c;
      a2 = 1.0 - alpha;
      break;
  }
  // Dividing by a0 makes the leading feedback coefficient 1, so it need not be stored.
  c_ = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
  frequency_ = f;
  gain_db_ = gain;
  q_ = qq;
  shape_ = s;
}

}  // namespace tambrelo
