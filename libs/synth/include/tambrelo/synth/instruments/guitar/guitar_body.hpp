#pragma once
// The guitar's body: three band-pass resonances mixed beside the dry string,
// then a high-pass and a low-pass. Shared by the guitar voices and the single
// string. Audio thread after construction; nothing allocates.

#include "tambrelo/filters/svf.hpp"

namespace tambrelo {

class GuitarBody {
 public:
  // The resonances for the body scale (their frequencies are divided by it),
  // the high-pass at 48 Hz, the low-pass at min(0.32 x rate, 8500) Hz.
  GuitarBody(float sample_rate, float body_scale) noexcept;

  // Only changed cutoffs compute coefficients again.
  void retune(float body_scale) noexcept;
  // One frame; `mix` weighs the resonances against the dry string.
  float process(float x, float mix) noexcept {
    const float body = kWeight1 * resonance1_.tick(x).band + kWeight2 * resonance2_.tick(x).band +
                       kWeight3 * resonance3_.tick(x).band;
    const float y = 0.72f * x + mix * body;
    return lowpass_.tick(highpass_.tick(y).high).low;
  }
  // Filter states zeroed; the tuning stays.
  void clear() noexcept;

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
