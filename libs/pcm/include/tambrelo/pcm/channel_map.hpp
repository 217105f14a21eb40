#pragma once
// How one stereo frame of the engine is spread over a device frame. Pure and
// per sample; the device callback calls it for every sample it writes.

#include <cmath>
#include <cstdint>

namespace tambrelo {

// audio thread. Mono devices get the average, channel 0 left, 1 right, every
// further channel silence; a non-finite value becomes 0, then -1..1 clamp.
inline float map_device_channels(float left, float right, std::uint64_t channel, std::uint64_t channels) noexcept {
  float value;
  if (channels < 2) {
    value = (left + right) * 0.5f;
  } else if (channel == 0) {
    value = left;
  } else if (channel == 1) {
    value = right;
  } else {
    value = 0.0f;
  }
  if (!std::isfinite(value)) return 0.0f;
  return value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
}

}  // namespace tambrelo
