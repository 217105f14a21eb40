/*
 * Puts an audio output error into words in two forms: display gives a readable sentence, debug a
 * constructor-like form with the text quoted and escaped. In both, the two kinds that carry text
 * return from the switch, and the timeout falls through to print its milliseconds.
 */
#include "tambrelo/audio-device/audio_output_error.hpp"

#include <fmt/format.h>

namespace tambrelo {

std::string display(const AudioOutputError& error) {
  switch (error.kind) {
    case AudioOutputError::Kind::Device: return fmt::format("audio device error: {}", error.text);
    case AudioOutputError::Kind::Stream: return fmt::format("audio stream error: {}", error.text);
    case AudioOutputError::Kind::StartTimeout: break;
  }
  return fmt::format("audio stream start timed out after {} ms", error.milliseconds);
}

std::string debug(const AudioOutputError& error) {
  switch (error.kind) {
    case AudioOutputError::Kind::Device: return fmt::format("AudioOutputError::Device({:?})", error.text);
    case AudioOutputError::Kind::Stream: return fmt::format("AudioOutputError::Stream({:?})", error.text);
    case AudioOutputError::Kind::StartTimeout: break;
  }
  return fmt::format("AudioOutputError::StartTimeout({})", error.milliseconds);
}

}  // namespace tambrelo
