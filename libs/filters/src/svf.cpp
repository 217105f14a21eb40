/*
 * Turns cutoff and damping into the coefficients that the header's tick functions use, in binary32
 * and binary64. The setters clamp their inputs and pass them to apply(), which compares them with
 * the current values and recomputes only what changed. The integrator states are left alone, so a
 * retuned filter continues from its present signal.
 */
#include "tambrelo/filters/svf.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tambrelo {
namespace {

// With g and k positive the divisor exceeds 1. For g = 1 (cutoff at a quarter of the rate) and k =
// 2, all three coefficients are 1/4.
template <class T>
void design(T g, T k, T& a1, T& a2, T& a3) noexcept {
  a1 = T{1} / (T{1} + g * (g + k));
  a2 = g * a1;
  a3 = g * a2;
}

float svf_rate(float rate) noexcept { return std::isfinite(rate) ? std::max(rate, 8000.0f) : 48000.0f; }

float clamp_cutoff(float cutoff_hz, float rate) noexcept {
  const float c = std::isfinite(cutoff_hz) ? cutoff_hz : 1000.0f;
  return std::min(std::max(c, 20.0f), 0.45f * rate);
}

}  // namespace

Svf::Svf(float rate) noexcept : sample_rate(svf_rate(rate)) {
  cutoff = std::min(0.45f * sample_rate, 1000.0f);
  g = std::tan(std::numbers::pi_v<float> * cutoff / sample_rate);
  k = 2.0f;
  design(g, k, a1, a2, a3);
}

void Svf::apply(float fc, float new_k) noexcept {
  if (fc == cutoff && new_k == k) return;
  // The tangent depends on cutoff alone, so a change of damping reuses g.
  if (fc != cutoff) {
    cutoff = fc;
    g = std::tan(fc * std::numbers::pi_v<float> / sample_rate);
  }
  k = new_k;
  design(g, k, a1, a2, a3);
}

void Svf::set_cutoff_resonance(float cutoff_hz, float resonance) noexcept {
  const float r = std::isfinite(resonance) ? resonance : 0.0f;
  // Resonance 0 gives k = 2 and 1 gives 0.1, so some damping remains at full resonance.
  apply(clamp_cutoff(cutoff_hz, sample_rate), 2.0f - 1.9f * std::clamp(r, 0.0f, 1.0f));
}

void Svf::set_cutoff_q(float cutoff_hz, float q) noexcept {
  const float qq = std::isfinite(q) ? q : 1.0f;
  apply(clamp_cutoff(cutoff_hz, sample_rate), 1.0f / std::clamp(qq, 0.25f, 32.0f));
}

PreciseSvf::PreciseSvf(float rate) noexcept : sample_rate(svf_rate(rate)) {
  cutoff = std::min(0.45 * sample_rate, 1000.0);
  // Starts at Q 1, unlike the binary32 filter, whose k of 2 means Q 0.5.
  k = 1.0;
  g = std::tan(std::numbers::pi * cutoff / sample_rate);
  design(g, k, a1, a2, a3);
}

void PreciseSvf::apply(double fc, double new_k) noexcept {
  if (fc == cutoff && new_k == k) return;
  if (fc != cutoff) {
    cutoff = fc;
    g = std::tan(fc * std::numbers::pi / sample_rate);
  }
  k = new_k;
  design(g, k, a1, a2, a3);
}

void PreciseSvf::set_cutoff_q(double cutoff_hz, double q) noexcept {
  const double qq = std::max(std::isfinite(q) ? q : 1.0, 0.25);
  const double c = std::isfinite(cutoff_hz) ? cutoff_hz : 1000.0;
  apply(std::min(std::max(c, 20.0), 0.45 * sample_rate), qq > 32.0 ? 1.0 / 32.0 : 1.0 / qq);
}

void PreciseSvf::set_cutoff_q_f32(float cutoff_hz, float q) noexcept {
  const float qq = std::max(std::isfinite(q) ? q : 1.0f, 0.25f);
  const float rate = static_cast<float>(sample_rate);
  // The quotient uses the rounded binary32 Q: 0.7f yields a slightly different k from 0.7 in
  // set_cutoff_q(), so alternating the two setters can redesign each time.
  const double new_k = qq > 32.0f ? 1.0 / 32.0 : 1.0 / static_cast<double>(qq);
  apply(static_cast<double>(clamp_cutoff(cutoff_hz, rate)), new_k);
}

}  // namespace tambrelo
