#pragma once
// MIDI channel voice messages: parsing, and their meaning for the key state.
// Everything else (system messages, running status, malformed bytes) is
// invalid and ignored.

#include <cstdint>
#include <span>

#include "tambrelo/midi/input/state/input_event.hpp"

namespace tambrelo {

enum class ChannelMessageKind : std::uint8_t {
  NoteOff = 0,
  NoteOn = 1,
  PolyPressure = 2,
  ControlChange = 3,
  ProgramChange = 4,
  ChannelPressure = 5,
  PitchBend = 6,
  Invalid = 7,
};

struct ChannelMessage {
  ChannelMessageKind kind = ChannelMessageKind::Invalid;
  std::uint8_t channel = 0;  // 0..15
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;  // 0 for the two-byte kinds
  std::uint16_t bend = 0;  // pitch bend only: data2 * 128 + data1

  friend bool operator==(const ChannelMessage&, const ChannelMessage&) = default;
};

ChannelMessage parse_channel_message(std::span<const std::uint8_t> bytes) noexcept;

// The key-state event of a message from MIDI input `input` (source id
// input * 16 + channel + 2), or an event of kind None.
InputEvent classify_midi_message(std::uint32_t input, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace tambrelo
