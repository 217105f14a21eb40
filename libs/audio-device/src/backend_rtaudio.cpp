// The audio host over RtAudio 5.2.
#include "tambrelo/audio-device/backend_rtaudio.hpp"

#include <RtAudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "jack_server_watch.hpp"
#include "tambrelo/audio-device/stream_fault_route.hpp"

namespace tambrelo {
namespace {

// Set on the owner thread while it opens or starts a stream: errors reported
// through the error callback there are build or start failures, kept as text
// for the caller, not faults of a running stream.
struct OwnerErrorCapture {
  bool failed = false;
  std::string text;
};
thread_local OwnerErrorCapture* t_owner_capture = nullptr;

void on_rtaudio_error(std::size_t route, RtAudioError::Type type, const std::string& text) {
  // Warnings (underruns among them) are not stream faults. A JACK server
  // that shuts the stream down is told by the stream's server watch.
  if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
  if (OwnerErrorCapture* capture = t_owner_capture) {
    capture->failed = true;
    capture->text = text;
    return;
  }
  const bool gone = type == RtAudioError::INVALID_DEVICE || type == RtAudioError::NO_DEVICES_FOUND;
  report_stream_fault(route, gone ? StreamErrorKind::DeviceNotAvailable : StreamErrorKind::BackendSpecific);
}

// RtAudio's error callback carries no user data: each fault route gets an
// entry point of its own, which the stream holding the route installs.
template <std::size_t Route>
void on_rtaudio_error_at(RtAudioError::Type type, const std::string& text) {
  on_rtaudio_error(Route, type, text);
}

template <std::size_t... Routes>
constexpr std::array<RtAudioErrorCallback, sizeof...(Routes)> error_entries(std::index_sequence<Routes...>) {
  return {&on_rtaudio_error_at<Routes>...};
}

constexpr auto kErrorEntries = error_entries(std::make_index_sequence<kStreamFaultRoutes>{});

class CaptureScope {
 public:
  explicit CaptureScope(OwnerErrorCapture& capture) : previous_(t_owner_capture) { t_owner_capture = &capture; }
  ~CaptureScope() { t_owner_capture = previous_; }
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  OwnerErrorCapture* previous_;
};

// RtAudio's PulseAudio layer collects device information through one
// process-wide mainloop pointer, so two threads probing devices at once (a
// device scan while an output opens) leave one of them waiting forever.
// Everything that probes devices (creating the library, listing, opening a
// stream) takes this lock; only owner threads do, never the audio thread.
// Never destroyed: a detached output worker may still open a stream.
std::mutex& device_probe_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::unique_ptr<RtAudio> open_library(RtAudio::Api api) {
  auto audio = std::make_unique<RtAudio>(api);
  audio->showWarnings(false);
  return audio;
}

// None when the library lacks the API: it would fall back to another one.
std::unique_ptr<RtAudio> open_library(RtAudioApi api) {
  const RtAudio::Api wanted = api == RtAudioApi::Jack ? RtAudio::UNIX_JACK : RtAudio::UNSPECIFIED;
  auto audio = open_library(wanted);
  if (wanted != RtAudio::UNSPECIFIED && audio->getCurrentApi() != wanted) return nullptr;
  return audio;
}

std::optional<RtAudioFormat> rtaudio_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return RTAUDIO_SINT8;
    case SampleFormat::I16: return RTAUDIO_SINT16;
    case SampleFormat::I32: return RTAUDIO_SINT32;
    case SampleFormat::F32: return RTAUDIO_FLOAT32;
    case SampleFormat::F64: return RTAUDIO_FLOAT64;
    default: return std::nullopt;
  }
}

class RtAudioOutputStream final : public OutputStream {
 public:
  RtAudioOutputStream(std::unique_ptr<RtAudio> audio, std::unique_ptr<OutputCallback> callback, StreamFaultRoute route,
                      SampleFormat format, std::uint16_t channels, std::uint32_t sample_rate)
      : route_(std::move(route)),
        audio_(std::move(audio)),
        callback_(std::move(callback)),
        format_(format),
        channels_(channels),
        sample_rate_(sample_rate) {}

  ~RtAudioOutputStream() override {
    // A JACK server that went away made the library close the stream on a
    // thread of its own: that close is let finish before the stream is
    // touched.
    if (watch_ && watch_->server_gone()) {
      for (int i = 0; i < 200 && audio_->isStreamOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    watch_.reset();
    // Closing waits until the callback thread has ended. The owner has faded
    // the stream to silence first, so what a non-draining stop drops is
    // silence; JACK gets one, since the library's draining stop there waits
    // on a condition variable without holding its mutex.
    try {
      if (audio_->isStreamRunning()) {
        if (audio_->getCurrentApi() == RtAudio::UNIX_JACK) {
          audio_->abortStream();
        } else {
          audio_->stopStream();
        }
      }
    } catch (const std::exception&) {
    }
    try {
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const std::exception&) {
    }
    // The route goes last, once the library can no longer report.
  }

  // The library's callback; audio thread.
  static int on_buffer(void* output, void*, unsigned int frames, double stream_time, RtAudioStreamStatus status,
                       void* user) {
    auto* self = static_cast<RtAudioOutputStream*>(user);
    if ((status & RTAUDIO_OUTPUT_UNDERFLOW) != 0) self->route_.cell().count_device_underrun();
    const auto callback = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(stream_time * 1e9)));
    const CallbackInfo info{callback,
                            callback + std::chrono::nanoseconds(self->latency_ns_.load(std::memory_order_relaxed))};
    self->callback_->on_buffer(DeviceBuffer(self->format_, output, std::size_t{frames} * self->channels_), info);
    return 0;
  }

  RtAudio& library() noexcept { return *audio_; }
  // JACK's shutdown of the stream reaches the status as a lost device.
  void watch_jack_server() { watch_ = JackServerWatch::start(route_.slot()); }
  RtAudioErrorCallback error_entry() const noexcept { return kErrorEntries[route_.slot()]; }

  Status start() override {
    OwnerErrorCapture capture;
    try {
      CaptureScope scope(capture);
      audio_->startStream();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    if (capture.failed) return fail(capture.text);
    if (!audio_->isStreamRunning()) return fail("the stream did not start");
    // The playback instant is the callback instant plus this latency.
    long latency_frames = 0;
    try {
      latency_frames = audio_->getStreamLatency();
    } catch (const std::exception&) {
    }
    const double seconds = static_cast<double>(std::max(latency_frames, 0L)) /
                           static_cast<double>(std::max<std::uint32_t>(sample_rate_, 1));
    latency_ns_.store(static_cast<std::int64_t>(std::llround(seconds * 1e9)), std::memory_order_relaxed);
    return {};
  }

 private:
  StreamFaultRoute route_;  // declared first, so destroyed after the library
  std::unique_ptr<RtAudio> audio_;
  std::unique_ptr<OutputCallback> callback_;
  const SampleFormat format_;
  const std::uint16_t channels_;
  const std::uint32_t sample_rate_;
  std::atomic<std::int64_t> latency_ns_{0};
  std::unique_ptr<JackServerWatch> watch_;  // JACK streams only
};

class RtAudioDevice final : public AudioDevice {
 public:
  RtAudioDevice(RtAudio::Api api, unsigned int id, RtAudio::DeviceInfo info)
      : api_(api), id_(id), info_(std::move(info)) {}

  std::optional<std::string> name() const override {
    if (!info_.probed) return std::nullopt;
    return info_.name;
  }

  Result<StreamFormat> default_output_format() const override {
    const auto rate = default_rate();
    if (!rate) return fail("the device reports no sample rate");
    return StreamFormat{default_channels(), *rate, std::nullopt, SampleFormat::F32};
  }

  Result<std::vector<StreamFormatRange>> supported_output_formats() const override {
    std::vector<StreamFormatRange> ranges;
    ranges.reserve(info_.sampleRates.size());
    for (unsigned int rate : info_.sampleRates)
      ranges.push_back({default_channels(), rate, rate, std::nullopt, SampleFormat::F32});
    return ranges;
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            std::unique_ptr<OutputCallback> callback,
                                                            std::shared_ptr<StreamStatusCell> status) override {
    const auto rt_format = rtaudio_format(format);
    if (!rt_format) return fail(fmt::format("the audio library has no {} sample format", sample_format_name(format)));
    try {
      std::lock_guard probing(device_probe_mutex());
      auto audio = open_library(api_);
      const auto id = current_id(*audio);
      if (!id) return fail(fmt::format("output device {} is no longer available", info_.name));

      RtAudio::StreamParameters parameters;
      parameters.deviceId = *id;
      parameters.nChannels = config.channels;
      parameters.firstChannel = 0;
      RtAudio::StreamOptions options;
      options.streamName = "tambrelo";
      // 0 lets the library choose its default buffer size.
      unsigned int frames = config.fixed_buffer_frames.value_or(0);

      auto route = StreamFaultRoute::claim(std::move(status));
      if (!route) return fail(kNoStreamFaultRoute);
      auto stream = std::make_unique<RtAudioOutputStream>(std::move(audio), std::move(callback), std::move(*route),
                                                          format, config.channels, config.sample_rate);
      OwnerErrorCapture capture;
      {
        CaptureScope scope(capture);
        stream->library().openStream(&parameters, nullptr, *rt_format, config.sample_rate, &frames,
                                     &RtAudioOutputStream::on_buffer, stream.get(), &options, stream->error_entry());
      }
      if (capture.failed) return fail(capture.text);
      if (!stream->library().isStreamOpen()) return fail("the stream could not be opened");
      if (api_ == RtAudio::UNIX_JACK) stream->watch_jack_server();
      return std::unique_ptr<OutputStream>(std::move(stream));
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }

 private:
  std::uint16_t default_channels() const {
    return static_cast<std::uint16_t>(std::clamp<unsigned int>(info_.outputChannels, 1, 2));
  }

  std::optional<std::uint32_t> default_rate() const {
    if (info_.preferredSampleRate != 0) return info_.preferredSampleRate;
    if (info_.sampleRates.empty()) return std::nullopt;
    const auto& rates = info_.sampleRates;
    if (std::find(rates.begin(), rates.end(), 48000u) != rates.end()) return 48000u;
    return rates.front();
  }

  // Ids shift when devices come and go: open by id only while the name still matches.
  std::optional<unsigned int> current_id(RtAudio& audio) const {
    const unsigned int count = audio.getDeviceCount();
    auto matches = [&](unsigned int id) {
      const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
      return info.probed && info.name == info_.name && info.outputChannels > 0;
    };
    if (id_ < count && matches(id_)) return id_;
    for (unsigned int id = 0; id < count; ++id) {
      if (matches(id)) return id;
    }
    return std::nullopt;
  }

  RtAudio::Api api_;
  unsigned int id_;
  RtAudio::DeviceInfo info_;
};

}  // namespace

std::shared_ptr<AudioDevice> RtAudioHost::default_output_device() {
  try {
    std::lock_guard probing(device_probe_mutex());
    auto audio = open_library(api_);
    if (!audio || audio->getDeviceCount() == 0) return nullptr;
    const unsigned int id = audio->getDefaultOutputDevice();
    RtAudio::DeviceInfo info = audio->getDeviceInfo(id);
    if (!info.probed || info.outputChannels == 0) return nullptr;
    return std::make_shared<RtAudioDevice>(audio->getCurrentApi(), id, std::move(info));
  } catch (const std::exception&) {
    return nullptr;
  }
}

Result<std::vector<std::shared_ptr<AudioDevice>>> RtAudioHost::output_devices() {
  try {
    std::lock_guard probing(device_probe_mutex());
    auto audio = open_library(api_);
    if (!audio) return std::vector<std::shared_ptr<AudioDevice>>{};
    const RtAudio::Api api = audio->getCurrentApi();
    const unsigned int count = audio->getDeviceCount();
    std::vector<std::shared_ptr<AudioDevice>> devices;
    for (unsigned int id = 0; id < count; ++id) {
      RtAudio::DeviceInfo info;
      try {
        info = audio->getDeviceInfo(id);
      } catch (const RtAudioError&) {
        continue;  // a device that cannot be probed offers nothing we can use
      }
      if (!info.probed || info.outputChannels == 0) continue;
      devices.push_back(std::make_shared<RtAudioDevice>(api, id, std::move(info)));
    }
    return devices;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tambrelo
