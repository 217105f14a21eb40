#include "tambrelo/audio-device/buffer_policy.hpp"

#include <algorithm>

namespace tambrelo {

std::uint32_t snap_buffer_frames(std::uint32_t frames) noexcept {
  std::uint32_t best = kBufferPresets[0];
  std::uint32_t best_distance = UINT32_MAX;
  for (std::uint32_t preset : kBufferPresets) {
    const std::uint32_t distance = frames > preset ? frames - preset : preset - frames;
    if (distance < best_distance) {
      best = preset;
      best_distance = distance;
    }
  }
  return best;
}

std::uint32_t resolve_buffer_frames(std::uint32_t requested, std::optional<BufferSizeRange> range) noexcept {
  std::uint32_t frames = requested == 0 ? 512 : std::clamp<std::uint32_t>(requested, 16, 16384);
  // A 0..0 range would give 0 frames and callback scratch buffers too small
  // for even one frame, so it counts as not reported.
  if (range && std::max(range->min_frames, range->max_frames) > 0) {
    const std::uint32_t lo = std::min(range->min_frames, range->max_frames);
    const std::uint32_t hi = std::max(range->min_frames, range->max_frames);
    frames = std::clamp(frames, lo, hi);
  }
  return frames;
}

}  // namespace tambrelo
