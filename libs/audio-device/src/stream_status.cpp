/*
 * Turns a stream's status code into text for the user, with no text for 0 and 4.
 * record_stream_error() reduces a backend's error to code 1 for a lost device and 2 for every
 * other kind.
 */
#include "tambrelo/audio-device/stream_status.hpp"

namespace tambrelo {

std::optional<std::string> stream_status_message(std::uint8_t code) {
  switch (code) {
    case 0:
    case 4: return std::nullopt;
    case 1: return "audio output device is no longer available";
    case 2: return "audio output backend reported a stream error";
    case 3: return "audio output device is consuming samples without a playback clock";
    default: return "audio output stream reported an unknown error";
  }
}

void record_stream_error(StreamStatusCell& cell, StreamErrorKind kind) noexcept {
  cell.set_code(kind == StreamErrorKind::DeviceNotAvailable ? 1 : 2);
}

std::optional<std::string> read_stream_status_text(const StreamStatusCell&) { return std::nullopt; }

}  // namespace tambrelo
