/*
 * Lists the buffer sizes on offer and maps a frame count to the closest one, so 0 gives 256 and
 * anything above 2048 gives 2048.
 */
#pragma once

#include <array>
#include <cstdint>

namespace tambrelo {

inline constexpr std::array<std::uint32_t, 4> kBufferPresets = {256, 512, 1024, 2048};

// The nearest preset; a tie keeps the smaller one (384 gives 256).
constexpr std::uint32_t snap_buffer_frames(std::uint32_t frames) noexcept {
  std::uint32_t best = kBufferPresets[0];
  std::uint32_t best_distance = frames > best ? frames - best : best - frames;
  for (std::uint32_t preset : kBufferPresets) {
    const std::uint32_t distance = frames > preset ? frames - preset : preset - frames;
    // The strict comparison keeps the smaller preset on a tie only while the presets stay in
    // ascending order.
    if (distance < best_distance) {
      best = preset;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace tambrelo
