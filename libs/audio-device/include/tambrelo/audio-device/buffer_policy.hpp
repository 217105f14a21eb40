#pragma once
// Which device buffer size a stream is opened with.

#include <array>
#include <cstdint>
#include <optional>

#include "tambrelo/audio-device/stream_format.hpp"

namespace tambrelo {

inline constexpr std::array<std::uint32_t, 4> kBufferPresets = {256, 512, 1024, 2048};

// The nearest preset; a tie keeps the smaller one.
std::uint32_t snap_buffer_frames(std::uint32_t frames) noexcept;

// 0 asks for 512; otherwise 16..16384, then into the device's range when it
// reports one. A range whose larger bound is 0 says nothing and is ignored.
std::uint32_t resolve_buffer_frames(std::uint32_t requested, std::optional<BufferSizeRange> range) noexcept;

}  // namespace tambrelo
