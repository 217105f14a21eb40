#pragma once
// The error of every audio-device operation.

#include <cstdint>
#include <string>

namespace tambrelo {

struct AudioOutputError {
  enum class Kind : std::uint8_t { Device = 0, Stream = 1, StartTimeout = 2 };

  Kind kind = Kind::Device;
  std::string text;                // Device and Stream
  std::uint64_t milliseconds = 0;  // StartTimeout

  static AudioOutputError device(std::string text) { return {Kind::Device, std::move(text), 0}; }
  static AudioOutputError stream(std::string text) { return {Kind::Stream, std::move(text), 0}; }
  static AudioOutputError start_timeout(std::uint64_t milliseconds) { return {Kind::StartTimeout, {}, milliseconds}; }

  friend bool operator==(const AudioOutputError&, const AudioOutputError&) = default;
};

// "audio device error: {}", "audio stream error: {}",
// "audio stream start timed out after {} ms".
std::string display(const AudioOutputError& error);
std::string debug(const AudioOutputError& error);

}  // namespace tambrelo
