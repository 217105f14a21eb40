#pragma once
// The guitar's body: three band-pass resonances mixed beside the dry string,
// then a high-pass and a low-pass. Shared by the guitar voices and the single
// string. Audio thread after construction; nothing allocates.

#include <cstdint>

#include "tambrelo/filters/svf.hpp"

namespace tambrelo {

// Four floats in one SSE2 register (every x86-64 has SSE2).
using FloatLanes4 = float __attribute__((vector_size(16)));
using IntLanes4 = std::int32_t __attribute__((vector_size(16)));

// Four Svf filters side by side: the same steps in the same order as svf_step.
struct SvfLanes {
  FloatLanes4 a1, a2, a3, k, ic1eq, ic2eq;
};

struct SvfLaneOutputs {
  FloatLanes4 low, band, high;
};

[[gnu::always_inline]] inline SvfLaneOutputs svf_lanes_step(SvfLanes& f, FloatLanes4 x) noexcept {
  const FloatLanes4 w3 = x - f.ic2eq;
  const FloatLanes4 w1 = f.a1 * f.ic1eq + f.a2 * w3;
  const FloatLanes4 w2 = f.ic2eq + f.a2 * f.ic1eq + f.a3 * w3;
  f.ic1eq = 2.0f * w1 - f.ic1eq;
  f.ic2eq = 2.0f * w2 - f.ic2eq;
  return {w2, w1, x - f.k * w1 - w2};
}

class GuitarBody {
 public:
  // The resonances for the body scale (their frequencies are divided by it),
  // the high-pass at 48 Hz, the low-pass at min(0.32 x rate, 8500) Hz.
  GuitarBody(float sample_rate, float body_scale) noexcept;

  // Only changed cutoffs compute coefficients again.
  void retune(float body_scale) noexcept;
  // One frame; `mix` weighs the resonances against the dry string.
  float process(float x, float mix) noexcept {
    const float body =
        kWeight1 * resonance1_.tick(x).band + kWeight2 * resonance2_.tick(x).band + kWeight3 * resonance3_.tick(x).band;
    const float y = 0.72f * x + mix * body;
    return lowpass_.tick(highpass_.tick(y).high).low;
  }
  // Filter states zeroed; the tuning stays.
  void clear() noexcept;

  // The three resonances as lanes 0..2 (lane 3 idle), to run one body's
  // resonances side by side; and back.
  SvfLanes resonance_lanes() const noexcept;
  void store_resonance_lanes(const SvfLanes& lanes) noexcept;
  // The body step from the resonances' lane outputs: the same as process.
  float finish(float x, float mix, const SvfLaneOutputs& resonances) noexcept {
    const float body = kWeight1 * resonances.band[0] + kWeight2 * resonances.band[1] + kWeight3 * resonances.band[2];
    const float y = 0.72f * x + mix * body;
    return lowpass_.tick(highpass_.tick(y).high).low;
  }

  const Svf& resonance(int n) const noexcept { return n == 0 ? resonance1_ : n == 1 ? resonance2_ : resonance3_; }
  // The five filters in signal order: the three resonances, the high-pass,
  // the low-pass.
  Svf& stage(int n) noexcept {
    Svf* stages[] = {&resonance1_, &resonance2_, &resonance3_, &highpass_, &lowpass_};
    return *stages[n];
  }
  const Svf& highpass() const noexcept { return highpass_; }
  const Svf& lowpass() const noexcept { return lowpass_; }

  // Each resonance's weight, normalised by its Q.
  static constexpr float kWeight1 = 0.54f / 6.5f;
  static constexpr float kWeight2 = 0.30f / 8.5f;
  static constexpr float kWeight3 = 0.18f / 7.0f;

 private:
  Svf resonance1_;
  Svf resonance2_;
  Svf resonance3_;
  Svf highpass_;
  Svf lowpass_;
};

}  // namespace tambrelo
