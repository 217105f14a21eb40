#pragma once
// The stereo delay node: a fractional tap that glides by at most half a frame
// per frame, damped feedback and a ping-pong mode. Audio thread only.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "tambrelo/effects/effect_kind.hpp"
#include "tambrelo/effects/kernel_block.hpp"

namespace tambrelo {

// Feedback and mix glide one pole each; a coefficient of exactly 1 jumps.
inline double glide_toward(double current, double target, double coefficient) noexcept {
  if (coefficient == 1.0) return target;
  const double diff = target - current;
  if (std::isfinite(diff)) return current + diff * coefficient;
  return current * (1.0 - coefficient) + coefficient * target;
}

struct DelayKernel {
  static constexpr EffectKind kind = EffectKind::Delay;

  std::size_t write = 0;
  double sample_rate = 48000.0;
  double current_delay = 1.0;  // frames
  double target_delay = 1.0;
  double glide = 1.0;
  double feedback = 0.0;
  double target_feedback = 0.0;
  double feedback_coefficient = 1.0;
  double mix = 0.0;
  double target_mix = 0.0;
  double mix_coefficient = 1.0;
  double damping = 1.0;
  std::array<double, 2> damp{};
  std::span<float> left;
  std::span<float> right;
  std::uint8_t ping_pong = 0;
  std::uint8_t started = 0;
  SlotValues applied{};  // the first six are the last applied slot values

  // Both rings of `ring_length` frames in the same block.
  static DelayKernel* carve(BlockCarver& carver, std::size_t ring_length) noexcept;

  // The six slot values, bit for bit against the last applied ones.
  void step_slots(const SlotValues& slots) noexcept;
  void apply(const SlotValues& slots) noexcept;
  void reset() noexcept;

  EffectFrame process(float in_left, float in_right) noexcept {
    started = 1;
    // Glide, at most half a frame per frame.
    if (glide >= 1.0) {
      current_delay = target_delay;
    } else {
      current_delay += std::clamp((target_delay - current_delay) * glide, -0.5, 0.5);
    }
    // Taps between frames D and D + 1 back.
    const std::size_t length = left.size();
    const double whole = std::floor(current_delay);
    const double f = current_delay - whole;
    const auto d = static_cast<std::size_t>(whole);
    const std::size_t i0 = write >= d ? write - d : write + length - d;
    const std::size_t i1 = i0 == 0 ? length - 1 : i0 - 1;
    const double tap_left = (1.0 - f) * left[i0] + f * left[i1];
    const double tap_right = (1.0 - f) * right[i0] + f * right[i1];
    feedback = glide_toward(feedback, target_feedback, feedback_coefficient);
    // Damped feedback; the right line always hears the left line's tap.
    damp[0] = flush_tiny(damp[0] + (tap_left - damp[0]) * damping);
    damp[1] = flush_tiny(damp[1] + (tap_right - damp[1]) * damping);
    left[write] = static_cast<float>(in_left + (ping_pong != 0 ? damp[1] : damp[0]) * feedback);
    right[write] = static_cast<float>(in_right + damp[0] * feedback);
    write = write + 1 == length ? 0 : write + 1;
    mix = glide_toward(mix, target_mix, mix_coefficient);
    return {tap_left * mix + in_left * (1.0 - mix), tap_right * mix + in_right * (1.0 - mix)};
  }
};

}  // namespace tambrelo
