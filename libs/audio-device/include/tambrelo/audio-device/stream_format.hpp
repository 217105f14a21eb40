#pragma once
// Formats a device stream can be opened with.

#include <cstdint>
#include <optional>

#include "tambrelo/audio-device/sample_format.hpp"

namespace tambrelo {

// The buffer sizes a device accepts, in frames; as reported (either order).
struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
  friend bool operator==(const BufferSizeRange&, const BufferSizeRange&) = default;
};

// What a stream will be opened with.
struct StreamFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<BufferSizeRange> buffer_range;  // none: not reported
  SampleFormat sample_format = SampleFormat::F32;
  friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

// One supported output configuration of a device: a rate range at a channel
// count and sample format.
struct StreamFormatRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::optional<BufferSizeRange> buffer_range;
  SampleFormat sample_format = SampleFormat::F32;
  friend bool operator==(const StreamFormatRange&, const StreamFormatRange&) = default;
};

}  // namespace tambrelo
