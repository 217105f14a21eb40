#pragma once
// The stateless stereo kernels (gain, gain with balance) and the width node,
// whose one state value is its width. Audio thread only.

#include <algorithm>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/effects/effect_kind.hpp"
#include "tambrelo/effects/kernel_block.hpp"

namespace tambrelo {

inline EffectFrame gain_kernel(float left, float right, const SlotValues& slots) noexcept {
  const double g = slots[0];
  return {left * g, right * g};
}

// Balance -1 keeps only the left channel, +1 only the right.
inline EffectFrame gain_balance_kernel(float left, float right, const SlotValues& slots) noexcept {
  const double g = slots[0];
  const double b = slots[1];
  return {left * g * (1.0 - std::max(b, 0.0)), right * g * (1.0 + std::min(b, 0.0))};
}

struct WidthKernel {
  static constexpr EffectKind kind = EffectKind::StereoWidth;

  float width = 1.0f;  // 1 leaves the stereo picture unchanged

  static WidthKernel* carve(BlockCarver& carver) noexcept {
    WidthKernel* k = carver.object<WidthKernel>();
    return k != nullptr ? new (k) WidthKernel{} : nullptr;
  }
  void step_slots(const SlotValues& slots) noexcept { width = static_cast<float>(sanitize(slots[0], 1.0, 0.0, 2.0)); }
  EffectFrame process(float left, float right) const noexcept {
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f * width;
    return {mid + side, mid - side};
  }
};

}  // namespace tambrelo
