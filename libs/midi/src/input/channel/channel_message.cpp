/*
 * Turns the bytes of one MIDI channel message into an input event in two stateless steps. Parsing
 * checks the status byte, the exact length and the data bytes, and answers any failure with a
 * default message. Classification then joins the input number and channel into a source id and
 * picks the event, or an empty one for messages it does not use. Running status and real-time
 * bytes must be resolved before the call, since either one makes the parse fail.
 */
#include "tambrelo/midi/input/channel/channel_message.hpp"

namespace tambrelo {
namespace {

constexpr std::uint8_t kLowestPianoNote = 21;    // A0
constexpr std::uint8_t kHighestPianoNote = 108;  // C8
constexpr std::uint8_t kSustainController = 64;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;

constexpr std::size_t message_length(ChannelMessageKind kind) noexcept {
  return kind == ChannelMessageKind::ProgramChange || kind == ChannelMessageKind::ChannelPressure ? 2 : 3;
}

constexpr bool on_piano(std::uint8_t note) noexcept { return note >= kLowestPianoNote && note <= kHighestPianoNote; }

}  // namespace

ChannelMessage parse_channel_message(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty() || bytes[0] < 0x80 || bytes[0] > 0xEF) {
    return {};
  }
  // Status nibbles 8 to 14 become kinds 0 to 6, so the enumerators must keep the MIDI order: 0x9F
  // gives 9 - 8 = 1, note-on.
  const auto kind = static_cast<ChannelMessageKind>((bytes[0] >> 4) - 8);
  if (bytes.size() != message_length(kind)) {
    return {};
  }
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] & 0x80) {
      return {};
    }
  }
  ChannelMessage message;
  message.kind = kind;
  message.channel = bytes[0] & 0x0F;
  message.data1 = bytes[1];
  message.data2 = bytes.size() > 2 ? bytes[2] : 0;
  if (kind == ChannelMessageKind::PitchBend) {
    // The low seven bits come first: 0x00, 0x40 gives 64 * 128 + 0 = 8192, the centre.
    message.bend = static_cast<std::uint16_t>(message.data2 * 128 + message.data1);
  }
  return message;
}

InputEvent classify_midi_message(std::uint32_t input, std::span<const std::uint8_t> bytes) noexcept {
  const ChannelMessage message = parse_channel_message(bytes);
  if (message.kind == ChannelMessageKind::Invalid || input >= 15 || message.channel >= 16) {
    return {};
  }
  // Input 14, channel 15 gives 14 * 16 + 15 + 2 = 241; from input 15 on the id could pass 255 and
  // wrap.
  const auto source = static_cast<std::uint8_t>(input * 16 + message.channel + 2);
  switch (message.kind) {
    case ChannelMessageKind::NoteOn:
      if (!on_piano(message.data1)) break;
      if (message.data2 == 0) {
        return InputEvent::of(InputEventKind::NoteOff, source, message.data1);
      }
      return InputEvent::of(InputEventKind::NoteOn, source, message.data1, static_cast<float>(message.data2) / 127.0f);
    case ChannelMessageKind::NoteOff:
      if (!on_piano(message.data1)) break;
      return InputEvent::of(InputEventKind::NoteOff, source, message.data1);
    case ChannelMessageKind::ControlChange:
      if (message.data1 == kSustainController) {
        return InputEvent::of(InputEventKind::Sustain, source, message.data2 >= 64 ? 1 : 0);
      }
      if (message.data1 == kAllSoundOff || message.data1 == kAllNotesOff) {
        return InputEvent::of(InputEventKind::ReleaseSource, source);
      }
      break;
    default: break;
  }
  return {};
}

}  // namespace tambrelo
