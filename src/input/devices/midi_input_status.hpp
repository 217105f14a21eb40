#pragma once
// The state of the MIDI input as the interface sees it.

#include <cstdint>
#include <string>

namespace tambrelo {

struct MidiInputStatus {
  enum class Tag : std::uint8_t {
    Disconnected = 0,
    Connecting = 1,   // text: the selector
    Connected = 2,    // text: the port's name
    Interrupted = 3,  // text: an error message
  };

  Tag tag = Tag::Disconnected;
  std::string text;

  static MidiInputStatus disconnected() { return {}; }
  static MidiInputStatus connecting(std::string selector) { return {Tag::Connecting, std::move(selector)}; }
  static MidiInputStatus connected(std::string name) { return {Tag::Connected, std::move(name)}; }
  static MidiInputStatus interrupted(std::string message) { return {Tag::Interrupted, std::move(message)}; }

  friend bool operator==(const MidiInputStatus&, const MidiInputStatus&) = default;
};

}  // namespace tambrelo
