#pragma once
// The drive node: a gain into one of four curves, then an output level.
// Audio thread only.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tambrelo/effects/effect_kind.hpp"
#include "tambrelo/effects/kernel_block.hpp"

namespace tambrelo {

enum class DriveCurve : std::uint8_t { Cubic = 0, Tanh = 1, HardClip = 2, Exponential = 3 };

struct DriveChannel {
  float factor = 1.0f;  // 10^(drive dB / 20)
  float level = 1.0f;
  std::uint8_t curve = 0;

  float process(float x) const noexcept {
    const float u = std::clamp(x * factor, -3.0f, 3.0f);
    float y;
    switch (static_cast<DriveCurve>(curve)) {
      // Over the whole range: it folds back past |u| = 1 by design.
      case DriveCurve::Cubic: y = u - u * u * u / 3.0f; break;
      case DriveCurve::Tanh: y = std::tanh(u); break;
      case DriveCurve::HardClip: y = std::clamp(u, -1.0f, 1.0f); break;
      default: y = u > 0.0f ? 1.0f - std::exp(-2.0f * u) : std::exp(2.0f * u) - 1.0f; break;
    }
    return y * level;
  }
};

struct DriveKernel {
  static constexpr EffectKind kind = EffectKind::Drive;

  std::array<float, 2> applied{};  // drive dB, level
  std::array<DriveChannel, 2> channels;

  static DriveKernel* carve(BlockCarver& carver, std::uint8_t curve) noexcept;

  void step_slots(const SlotValues& slots) noexcept {
    const float drive = static_cast<float>(slots[0]);
    const float level = static_cast<float>(slots[1]);
    if (drive == applied[0] && level == applied[1]) return;
    for (DriveChannel& c : channels) {
      c.factor = std::pow(10.0f, drive / 20.0f);
      c.level = level;
    }
    applied = {drive, level};
  }

  EffectFrame process(float in_left, float in_right) const noexcept {
    return {channels[0].process(in_left), channels[1].process(in_right)};
  }
};

}  // namespace tambrelo
