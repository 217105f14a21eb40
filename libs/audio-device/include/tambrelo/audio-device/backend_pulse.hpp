#pragma once
// The audio host over the PulseAudio client library (also PipeWire's
// PulseAudio service). Devices are the server's sinks, named by their
// descriptions; the default device follows the server's default sink. Streams
// ask the server for a buffer of two periods, refilled one period at a time,
// so the buffer size the user picks is the latency the server keeps. Each
// stream runs its own mainloop on a thread of ours, which renders straight
// into the server's buffer. Of the ten sample formats, streams are built in
// u8, i16, i32 and f32.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tambrelo/audio-device/audio_host.hpp"

namespace tambrelo {

class PulseAudioHost final : public AudioHost {
 public:
  // None when no server answers or it has no default sink.
  std::shared_ptr<AudioDevice> default_output_device() override;
  // Error when no server answers.
  Result<std::vector<std::shared_ptr<AudioDevice>>> output_devices() override;
};

// True when a server answers on the client library's usual address
// (PULSE_SERVER, the user's runtime folder). Owner threads only.
bool pulse_server_answers();

// What the server reports of a running stream, as of its last timing update.
struct PulseStreamTiming {
  std::chrono::microseconds stream_latency{0};  // from a written frame to it being heard, sink included
  std::chrono::microseconds sink_latency{0};    // the sink's own part of it
  std::uint64_t underruns = 0;
  bool reported = false;  // false until the first timing update
};

// None when the stream is not one of this host's.
std::optional<PulseStreamTiming> pulse_stream_timing(const OutputStream& stream);

}  // namespace tambrelo
