#include "tambrelo/audio-device/system_audio_host.hpp"

#include "tambrelo/audio-device/backend_pulse.hpp"
#include "tambrelo/audio-device/backend_rtaudio.hpp"

namespace tambrelo {

std::shared_ptr<AudioDevice> SystemAudioHost::default_output_device() {
  if (auto device = PulseAudioHost().default_output_device()) return device;
  // A server without sinks leaves JACK's outputs, when a JACK server runs.
  if (pulse_server_answers()) return RtAudioHost(RtAudioApi::Jack).default_output_device();
  return RtAudioHost().default_output_device();
}

Result<std::vector<std::shared_ptr<AudioDevice>>> SystemAudioHost::output_devices() {
  auto sinks = PulseAudioHost().output_devices();
  if (!sinks) return RtAudioHost().output_devices();
  // Without a JACK server there is nothing to add.
  if (auto jack = RtAudioHost(RtAudioApi::Jack).output_devices()) {
    for (auto& device : *jack) sinks->push_back(std::move(device));
  }
  return sinks;
}

AudioHost& system_audio_host() {
  // Never destroyed: threads that outlive main may still list devices.
  static auto* host = new SystemAudioHost();
  return *host;
}

}  // namespace tambrelo
