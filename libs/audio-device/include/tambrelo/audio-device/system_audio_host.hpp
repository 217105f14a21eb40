#pragma once
// The host the program plays through. When a PulseAudio server (or
// PipeWire's PulseAudio service) answers, its sinks, with the default sink as
// the default device, and beside them the outputs of a JACK server when one
// runs; otherwise RtAudio's own choice (ALSA or JACK). Asked afresh on every
// call, so a server that comes or goes is followed.

#include <memory>
#include <vector>

#include "tambrelo/audio-device/audio_host.hpp"

namespace tambrelo {

class SystemAudioHost final : public AudioHost {
 public:
  std::shared_ptr<AudioDevice> default_output_device() override;
  Result<std::vector<std::shared_ptr<AudioDevice>>> output_devices() override;
};

// The process's host; stateless, usable from any owner thread.
AudioHost& system_audio_host();

}  // namespace tambrelo
