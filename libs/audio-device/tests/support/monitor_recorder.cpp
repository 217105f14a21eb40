/*
 * Opens a named input device through RtAudio's PulseAudio backend and appends each captured block
 * to one growing vector, which the library's callback fills and samples() copies out under the
 * same mutex.
 */
#include "support/monitor_recorder.hpp"

#include <RtAudio.h>

#include <mutex>

namespace tambrelo::test {

struct MonitorRecorder::State {
  RtAudio audio{RtAudio::LINUX_PULSE};
  mutable std::mutex mutex;
  std::vector<float> samples;

  static int on_input(void*, void* input, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    auto* self = static_cast<State*>(user);
    const auto* in = static_cast<const float*>(input);
    std::lock_guard lock(self->mutex);
    self->samples.insert(self->samples.end(), in, in + frames);
    return 0;
  }
};

MonitorRecorder::MonitorRecorder() : state_(std::make_unique<State>()) { state_->audio.showWarnings(false); }

MonitorRecorder::~MonitorRecorder() {
  // Closing the stream ends the callbacks, which hold a raw pointer to the State, before the State
  // itself is freed.
  if (state_->audio.isStreamOpen()) state_->audio.closeStream();
}

bool MonitorRecorder::open(const std::string& monitor_name) {
  RtAudio& audio = state_->audio;
  for (unsigned int id = 0; id < audio.getDeviceCount(); ++id) {
    if (audio.getDeviceInfo(id).name != monitor_name) continue;
    RtAudio::StreamParameters input;
    input.deviceId = id;
    input.nChannels = 1;
    // The library may change this to the block size it really uses; on_input copies whatever count
    // it is handed.
    unsigned int frames = 512;
    audio.openStream(nullptr, &input, RTAUDIO_FLOAT32, kSampleRate, &frames, &State::on_input, state_.get());
    audio.startStream();
    return true;
  }
  return false;
}

std::vector<float> MonitorRecorder::samples() const {
  std::lock_guard lock(state_->mutex);
  return state_->samples;
}

}  // namespace tambrelo::test
