#pragma once
// One raw MIDI message as the library's callback received it: a fixed-size
// copy, so the callback never allocates.

#include <array>
#include <cstdint>
#include <span>

namespace tambrelo {

struct MidiRecord {
  std::uint64_t timestamp = 0;          // microseconds since the connection opened
  std::uint32_t tag = 0;                // connection generation of the receiving connection
  std::array<std::uint8_t, 3> bytes{};  // the first three bytes, 0 past the length
  std::uint8_t length = 0;              // min(message length, 3)

  std::span<const std::uint8_t> message() const noexcept { return {bytes.data(), length > 3 ? 3u : length}; }
};

static_assert(sizeof(MidiRecord) == 16);

}  // namespace tambrelo
