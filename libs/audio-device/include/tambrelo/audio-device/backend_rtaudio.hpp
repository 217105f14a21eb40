#pragma once
// The audio host over RtAudio (ALSA, PulseAudio, JACK), with RtAudio's own
// choice of API and its device names. Devices offer f32 (RtAudio converts for
// the hardware) at their preferred rate with up to two channels, and report no
// buffer-size range. Of the ten sample formats, streams can be built in i8,
// i16, i32, f32 and f64. One stream plays at a time: RtAudio's error callback
// carries no user data, so the open stream's status cell is found through one
// process-wide pointer.

#include <memory>
#include <vector>

#include "tambrelo/audio-device/audio_host.hpp"

namespace tambrelo {

// Which of RtAudio's APIs a host uses.
enum class RtAudioApi {
  Any,   // RtAudio's own choice: the first API that has devices
  Jack,  // only a running JACK server's outputs
};

class RtAudioHost final : public AudioHost {
 public:
  explicit RtAudioHost(RtAudioApi api = RtAudioApi::Any) noexcept : api_(api) {}

  std::shared_ptr<AudioDevice> default_output_device() override;
  Result<std::vector<std::shared_ptr<AudioDevice>>> output_devices() override;

 private:
  RtAudioApi api_;
};

}  // namespace tambrelo
