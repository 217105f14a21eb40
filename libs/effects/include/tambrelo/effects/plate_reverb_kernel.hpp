/*
 * Feeds the average of both inputs through a recirculating tank and blends the resulting stereo
 * tail with each channel's own dry signal. Each tank slot is read before the same frame overwrites
 * it, so a line's delay is its whole ring length. All four lines are read before any is written,
 * so the matrix mixes values of one frame. Write indices, filter states and LFO phases carry over
 * between process calls, which need every ring to be non-empty.
 */
#pragma once
// The plate reverb node: pre-delay, four diffusing all-passes, a tank of four
// lines with damping, DC blocking and modulated all-passes under a feedback
// matrix, and four output all-passes. Audio thread only.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/effects/effect_kind.hpp"
#include "tambrelo/effects/kernel_block.hpp"
#include "tambrelo/effects/lfo_sine.hpp"

namespace tambrelo {

// Views its samples without owning them, so a copy shares the same storage. The argument of at()
// must not exceed data.size(), because the wrap adds the length only once.
struct ReverbRing {
  std::span<float> data;
  std::size_t write = 0;

  void advance() noexcept { write = write + 1 == data.size() ? 0 : write + 1; }
  // The sample written `back` frames ago (0: the one at the write index).
  float at(std::size_t back) const noexcept { return data[write >= back ? write - back : write + data.size() - back]; }
};

struct ReverbAllPass {
  ReverbRing ring;
  float coefficient = 0.5f;

  // With coefficient 0.5 and a silent ring of N samples, an impulse of 1 gives -0.5 now and stores
  // 0.75, which comes out N frames later.
  float process(float u) noexcept {
    const float d = ring.data[ring.write];
    const float y = d - coefficient * u;
    ring.data[ring.write] = flush_tiny(coefficient * y + u);
    ring.advance();
    return y;
  }
};

// The ring needs at least base_delay plus the kernel's modulation_depth samples, the farthest back
// process reads.
struct ReverbModulatedAllPass {
  ReverbRing ring;
  std::uint64_t base_delay = 1;  // frames
  float coefficient = 0.5f;
};

// std::round for x >= 0 (halves away from zero) without a library call.
inline float round_positive(float x) noexcept {
  // Testing the fraction keeps 0.49999997 at 0, where adding 0.5 first would round up to 1; 2.5
  // gives 3.
  const float whole = std::trunc(x);
  return x - whole >= 0.5f ? whole + 1.0f : whole;
}

struct PlateReverbKernel {
  static constexpr EffectKind kind = EffectKind::PlateReverb;

  ReverbRing pre_delay;
  std::array<ReverbAllPass, 4> input_stages;
  std::array<ReverbModulatedAllPass, 4> modulated;
  std::array<ReverbRing, 4> tank;
  std::array<ReverbAllPass, 4> output_stages;
  std::array<float, 4> damp_state{};
  std::array<float, 4> dc_state{};
  std::array<float, 4> lfo_phase{};
  std::array<float, 4> lfo_increment{};
  std::uint64_t modulation_depth = 1;  // frames
  float damping_coefficient = 1.0f;
  float dc_coefficient = 0.0f;
  float decay = 0.5f;
  float damping = 0.5f;
  float mix = 0.25f;
  float pre_delay_ms = 0.0f;
  float sample_rate = 48000.0f;
  std::array<double, 4> applied{};

  // Ring lengths and fixed coefficients the builder chose for a sample rate.
  struct Shape {
    std::size_t pre_delay = 0;
    std::array<std::size_t, 4> input{};
    std::array<float, 4> input_coefficient{};
    std::array<std::uint64_t, 4> base_delay{};
    std::uint64_t modulation_depth = 1;
    std::array<float, 4> modulated_coefficient{};
    std::array<std::size_t, 4> tank{};
    std::array<std::size_t, 4> output{};
    std::array<float, 4> output_coefficient{};
    std::array<float, 4> lfo_increment{};
    float dc_coefficient = 0.0f;
    float sample_rate = 48000.0f;
  };
  static PlateReverbKernel* carve(BlockCarver& carver, const Shape& shape) noexcept;

  void step_slots(const SlotValues& slots) noexcept;
  void reset() noexcept;

  EffectFrame process(float in_left, float in_right) noexcept {
    // Pre-delay, then diffusion.
    pre_delay.data[pre_delay.write] = (in_left + in_right) * 0.5f;
    // 20 ms at 48000 Hz is 960 frames. The cap below stops at the oldest sample, since one step
    // further would wrap to the input just written.
    const auto want = static_cast<std::size_t>(std::trunc(pre_delay_ms * sample_rate / 1000.0f));
    float m = pre_delay.at(std::min(want, pre_delay.data.size() - 1));
    pre_delay.advance();
    for (ReverbAllPass& stage : input_stages) m = stage.process(m);
    // Tank lines through damping, DC blocking and the modulated all-passes.
    std::array<float, 4> y{};
    const float depth = static_cast<float>(modulation_depth);
    for (std::size_t k = 0; k < 4; ++k) {
      const float t = tank[k].data[tank[k].write];
      damp_state[k] = flush_tiny(damp_state[k] + (t - damp_state[k]) * damping_coefficient);
      // Follows the slow average of the damped signal; subtracting it keeps an offset from
      // circulating in the loop.
      dc_state[k] = flush_tiny(dc_state[k] + (damp_state[k] - dc_state[k]) * dc_coefficient);
      const float h = damp_state[k] - dc_state[k];
      const float s = lfo_sine(lfo_phase[k]);
      lfo_phase[k] += lfo_increment[k];
      if (lfo_phase[k] > 6.2831855f) lfo_phase[k] -= 6.2831855f;
      ReverbModulatedAllPass& stage = modulated[k];
      // Maps the sine to 0 .. depth whole frames: with depth 8, s = 0 gives 4. The min bounds the
      // read if the approximated sine overshoots 1.
      const auto mod = static_cast<std::uint64_t>(std::min(depth, round_positive((s + 1.0f) * 0.5f * depth)));
      const float d = stage.ring.at(static_cast<std::size_t>(stage.base_delay + mod));
      y[k] = d - stage.coefficient * h;
      stage.ring.data[stage.ring.write] = flush_tiny(stage.coefficient * y[k] + h);
      stage.ring.advance();
    }
    // The feedback matrix.
    const float f = decay * 0.5f;
    // With decay 1 and m 0, y = (1, 0, 0, 0) gives (-0.5, 0.5, 0.5, 0.5), the same sum of squares,
    // so a decay below 1 shrinks what recirculates.
    const float into[4] = {(-y[0] + y[1] + y[2] + y[3]) * f + m, (y[0] - y[1] + y[2] + y[3]) * f,
                           (y[0] + y[1] - y[2] + y[3]) * f + m, (y[0] + y[1] + y[2] - y[3]) * f};
    for (std::size_t k = 0; k < 4; ++k) {
      tank[k].data[tank[k].write] = flush_tiny(into[k]);
      tank[k].advance();
    }
    // Output all-passes, processed 1, 2, 3, 4.
    const float a = output_stages[0].process(0.7f * (y[0] + y[1]));
    const float b = output_stages[1].process(0.7f * (y[2] + y[3]));
    const float wet_left = output_stages[2].process(a);
    const float wet_right = output_stages[3].process(b);
    return {wet_left * mix + in_left * (1.0f - mix), wet_right * mix + in_right * (1.0f - mix)};
  }
};

}  // namespace tambrelo
