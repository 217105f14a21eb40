#pragma once
// State-variable filters (trapezoidal integration, topology-preserving form).
// Setters accept anything and recompute coefficients only when a clamped input
// changed, so owners may call them every frame; a tick is a few multiply-adds.
// Audio thread only; nothing allocates.

#include <cstdint>

namespace tambrelo {

template <class T>
struct SvfOutputsOf {
  T low;
  T band;
  T high;
};
using SvfOutputs = SvfOutputsOf<float>;

// One frame of either precision: outputs from the states, then the states advance.
template <class T, class Filter>
[[gnu::always_inline]] inline SvfOutputsOf<T> svf_step(Filter& f, T x) noexcept {
  const T w3 = x - f.ic2eq;
  const T w1 = f.a1 * f.ic1eq + f.a2 * w3;
  const T w2 = f.ic2eq + f.a2 * f.ic1eq + f.a3 * w3;
  f.ic1eq = T(2) * w1 - f.ic1eq;
  f.ic2eq = T(2) * w2 - f.ic2eq;
  return {w2, w1, x - f.k * w1 - w2};
}

// binary32. Fields are public: the modular filter nodes read and write the states.
struct Svf {
  float sample_rate = 48000.0f;
  float g = 0.0f;  // tan(pi x cutoff / rate)
  float cutoff = 1000.0f;
  float k = 2.0f;  // damping, 1/Q
  float a1 = 0.0f;
  float a2 = 0.0f;
  float a3 = 0.0f;
  float ic1eq = 0.0f;
  float ic2eq = 0.0f;
  std::uint8_t response = 0;  // 0 low-pass, 1 band-pass, other high-pass

  Svf() : Svf(48000.0f) {}
  // Rate not finite: 48000; at least 8000. Cutoff min(0.45 x rate, 1000), k 2.
  explicit Svf(float rate) noexcept;

  void set_cutoff_resonance(float cutoff_hz, float resonance) noexcept;
  void set_cutoff_q(float cutoff_hz, float q) noexcept;

  SvfOutputs tick(float x) noexcept { return svf_step(*this, x); }

  // The output chosen by the response byte.
  float tick_response(float x) noexcept {
    const SvfOutputs out = tick(x);
    return response == 0 ? out.low : response == 1 ? out.band : out.high;
  }

 private:
  void apply(float fc, float new_k) noexcept;
};

// binary64 twin.
struct PreciseSvf {
  double sample_rate = 48000.0;
  double cutoff = 1000.0;
  double k = 1.0;
  double g = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;
  double a3 = 0.0;
  double ic1eq = 0.0;
  double ic2eq = 0.0;

  PreciseSvf() : PreciseSvf(48000.0f) {}
  explicit PreciseSvf(float rate) noexcept;

  void set_cutoff_q(double cutoff_hz, double q) noexcept;
  // Defaults and clamps applied in binary32, k computed in binary64.
  void set_cutoff_q_f32(float cutoff_hz, float q) noexcept;

  SvfOutputsOf<double> tick(double x) noexcept { return svf_step(*this, x); }

 private:
  void apply(double fc, double new_k) noexcept;
};

}  // namespace tambrelo
