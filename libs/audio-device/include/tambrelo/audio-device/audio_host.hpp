#pragma once
// Our interface to the audio-output library: a host that enumerates output
// devices, devices that report their formats and build streams, and streams
// that run a data callback on the library's thread. PulseAudioHost and
// RtAudioHost are the real ones (SystemAudioHost picks between them); the
// tests have a virtual host behind the same interface.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tambrelo/audio-device/sample_format.hpp"
#include "tambrelo/audio-device/stream_format.hpp"
#include "tambrelo/audio-device/stream_status.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/result.hpp"

namespace tambrelo {

// Both instants on the stream's own clock.
struct CallbackInfo {
  std::chrono::nanoseconds callback{0};  // when the library called
  std::chrono::nanoseconds playback{0};  // when this buffer will be heard
};

// The device's samples for one callback: interleaved frames in the stream's
// sample format.
class DeviceBuffer {
 public:
  DeviceBuffer(SampleFormat format, void* data, std::size_t samples) noexcept
      : format_(format), data_(data), samples_(samples) {}

  SampleFormat format() const noexcept { return format_; }
  std::size_t samples() const noexcept { return samples_; }

  template <DeviceSample T>
  std::span<T> as() const noexcept {
    TAMBRELO_INVARIANT(kSampleFormatOf<T> == format_, "device buffer read in its stream's sample format");
    return {static_cast<T*>(data_), samples_};
  }

 private:
  SampleFormat format_;
  void* data_;
  std::size_t samples_;
};

// The stream's data callback. audio thread: never allocates, locks or waits.
class OutputCallback {
 public:
  virtual ~OutputCallback() = default;
  virtual void on_buffer(DeviceBuffer buffer, const CallbackInfo& info) noexcept = 0;
};

// How a device stream is built.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> fixed_buffer_frames;  // none: the device's default buffer size
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// A built stream. Dropping it stops the device and waits until no callback
// runs; the callback is dropped with it, on the dropping thread.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Error: the library's text.
  virtual Status start() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // None when the device cannot report its name.
  virtual std::optional<std::string> name() const = 0;
  // Errors carry the library's text.
  virtual Result<StreamFormat> default_output_format() const = 0;
  virtual Result<std::vector<StreamFormatRange>> supported_output_formats() const = 0;
  // The stream's errors go to the status cell (record_stream_error); build
  // errors carry the library's text.
  virtual Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                    std::unique_ptr<OutputCallback> callback,
                                                                    std::shared_ptr<StreamStatusCell> status) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // None when the system has no default output device.
  virtual std::shared_ptr<AudioDevice> default_output_device() = 0;
  // Every device that offers at least one output configuration, in the
  // library's order. Error: the library's text.
  virtual Result<std::vector<std::shared_ptr<AudioDevice>>> output_devices() = 0;
};

}  // namespace tambrelo
