#pragma once
// The device callback: takes the runtime over on its first call, promotes its
// thread once, renders the engine in chunks of at most buffer frames into the
// scratch buffers, and writes the stereo result in the device's layout and
// sample format. Silence until it owns a runtime. Never locks, allocates or
// waits. audio thread, all of it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tambrelo/audio-device/audio_host.hpp"
#include "tambrelo/audio-device/callback_runtime.hpp"
#include "tambrelo/audio-device/sample_format.hpp"
#include "tambrelo/audio-device/stop_fade.hpp"

namespace tambrelo {

// Latencies above this leave the playback instant unknown.
inline constexpr std::chrono::nanoseconds kMaxPlaybackLatency = std::chrono::seconds(2);

// When the buffer of `info` will be heard on the local clock (`now`), or none
// when the library's playback instant lies before its callback instant or
// more than 2 s after it.
std::optional<PlaybackTime> playback_instant_for(PlaybackTime now, const CallbackInfo& info) noexcept;

// Fills the whole slice (interleaved frames of runtime.channels).
template <DeviceSample T>
void fill_device_buffer(std::span<T> slice, CallbackRuntime& runtime, std::optional<PlaybackTime> instant,
                        std::uint32_t sample_rate) noexcept;

// One data callback per sample format, holding a share of the handoff, the
// stream's sample rate and, when its owner fades the stream out before
// stopping it, a share of the stop signal.
template <DeviceSample T>
class DeviceDataCallback final : public OutputCallback {
 public:
  DeviceDataCallback(std::shared_ptr<RendererHandoff> handoff, std::uint32_t sample_rate,
                     std::shared_ptr<StopFadeSignal> fade = nullptr) noexcept
      : handoff_(std::move(handoff)), fade_(std::move(fade)), sample_rate_(sample_rate) {}

  void device_data_callback(std::span<T> slice, const CallbackInfo& info) noexcept;

  void on_buffer(DeviceBuffer buffer, const CallbackInfo& info) noexcept override {
    device_data_callback(buffer.as<T>(), info);
  }

  bool owns_runtime() const noexcept { return runtime_.has_value(); }

 private:
  std::shared_ptr<RendererHandoff> handoff_;
  std::shared_ptr<StopFadeSignal> fade_;
  std::optional<CallbackRuntime> runtime_;
  std::uint32_t sample_rate_;
  std::chrono::nanoseconds heard_at_{0};  // on the stream's clock, once the fade has ended
};

// The data callback for a stream of the given sample format.
std::unique_ptr<OutputCallback> make_device_data_callback(SampleFormat format, std::shared_ptr<RendererHandoff> handoff,
                                                          std::uint32_t sample_rate,
                                                          std::shared_ptr<StopFadeSignal> fade = nullptr);

#define TAMBRELO_DEVICE_SAMPLE_TYPES(X) \
  X(std::int8_t)                        \
  X(std::int16_t)                       \
  X(std::int32_t)                       \
  X(std::int64_t)                       \
  X(std::uint8_t)                       \
  X(std::uint16_t)                      \
  X(std::uint32_t)                      \
  X(std::uint64_t)                      \
  X(float)                              \
  X(double)

#define TAMBRELO_DECLARE_DEVICE_CALLBACK(T)                                                               \
  extern template void fill_device_buffer<T>(std::span<T>, CallbackRuntime&, std::optional<PlaybackTime>, \
                                             std::uint32_t) noexcept;                                     \
  extern template class DeviceDataCallback<T>;
TAMBRELO_DEVICE_SAMPLE_TYPES(TAMBRELO_DECLARE_DEVICE_CALLBACK)
#undef TAMBRELO_DECLARE_DEVICE_CALLBACK

}  // namespace tambrelo
