#pragma once
// The Slew node: one SlewLimiter (rate or time-constant law by the kind's
// mode) following input 0, with rise and fall settings offset by inputs 4 and
// 5, a reset gate (input 1), a jump gate (input 2) and a hold gate (input 3).
// Taps: 0 gain x value + offset, 1 value, 2 rising, 3 falling, 4 moving.
// Audio thread.

#include <cstddef>
#include <span>

#include "tambrelo/synth/voice/slew_limiter.hpp"

namespace tambrelo {

inline constexpr std::size_t kSlewInputs = 6;
inline constexpr std::size_t kSlewTaps = 5;

struct SlewNode {
  // Binary32 inputs and controls; tap 0 in binary32.
  static void tick(SlewLimiter& slew, std::span<const float> inputs, std::span<const float> controls,
                   std::span<float> taps) noexcept;
  // The binary64 domain's precise slew, with binary64 or binary32 controls.
  static void tick_wide(SlewLimiter& slew, std::span<const double> inputs, std::span<const double> controls,
                        std::span<double> taps) noexcept;
  static void tick_wide(SlewLimiter& slew, std::span<const double> inputs, std::span<const float> controls,
                        std::span<double> taps) noexcept;

  // The note start with "Reset on note" on, and the voice reset: the settings
  // given again, the value at the reset value with no rounding carry and the
  // reset gate taken as low.
  static void restart(SlewLimiter& slew, const SlewSettings& settings) noexcept;
};

}  // namespace tambrelo
