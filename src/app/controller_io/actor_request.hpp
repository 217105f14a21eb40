#pragma once
// The control requests the interface posts to the performance actor, and the
// start record the actor is spawned with.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "performance/patch_id.hpp"

namespace tambrelo {

struct SelectPatch {
  PatchId patch;
  friend bool operator==(const SelectPatch&, const SelectPatch&) = default;
};
struct RetryAudio {
  friend bool operator==(const RetryAudio&, const RetryAudio&) = default;
};
struct RefreshOutputs {
  friend bool operator==(const RefreshOutputs&, const RefreshOutputs&) = default;
};
struct SelectOutput {
  std::optional<std::string> device;  // none: the system default output
  friend bool operator==(const SelectOutput&, const SelectOutput&) = default;
};
struct SetBufferFrames {
  std::uint32_t frames;
  friend bool operator==(const SetBufferFrames&, const SetBufferFrames&) = default;
};
struct RefreshMidi {
  friend bool operator==(const RefreshMidi&, const RefreshMidi&) = default;
};
struct SelectMidiPort {
  std::optional<std::string> selector;  // none: no MIDI port
  friend bool operator==(const SelectMidiPort&, const SelectMidiPort&) = default;
};

// The variant's index is the request's tag.
using ActorRequest =
    std::variant<SelectPatch, RetryAudio, RefreshOutputs, SelectOutput, SetBufferFrames, RefreshMidi, SelectMidiPort>;

struct ActorStartConfig {
  std::optional<std::string> preferred_audio_output;  // none: the system default
  std::optional<std::string> preferred_midi_port;     // none: no port
  std::uint32_t audio_buffer_frames = 512;
};

}  // namespace tambrelo
