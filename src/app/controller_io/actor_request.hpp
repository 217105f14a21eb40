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
};
struct RetryAudio {};
struct RefreshOutputs {};
struct SelectOutput {
  std::optional<std::string> device;  // none: the system default output
};
struct SetBufferFrames {
  std::uint32_t frames;
};
struct RefreshMidi {};
struct SelectMidiPort {
  std::optional<std::string> selector;  // none: no MIDI port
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
