#pragma once
// A virtual audio host for tests: scripted devices (names, formats, buffer
// ranges, failures, slowness, disappearance) whose streams run the real data
// callback from a clock thread, guard every callback with the allocation
// counter, and record what was written.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tambrelo/audio-device/audio_host.hpp"

namespace tambrelo::test {

// Which of the device's slow answers is being given.
enum class DeviceAnswer { Format, Ranges, Build, Start };

struct VirtualDeviceSpec {
  std::optional<std::string> name = std::string("Virtual Output");  // none: the name cannot be read
  StreamFormat default_format{2, 48000, std::nullopt, SampleFormat::F32};
  std::optional<std::string> format_error;  // reading the default format fails with this text
  std::vector<StreamFormatRange> ranges;
  std::optional<std::string> ranges_error;
  std::optional<std::string> fixed_buffer_error;    // building with a fixed buffer fails
  std::optional<std::string> default_buffer_error;  // building with the default buffer fails
  std::optional<std::string> start_error;
  std::uint32_t default_buffer_frames = 480;                         // frames per callback with the default buffer
  std::uint32_t callback_frames = 0;                                 // frames per callback; 0: the stream's buffer
  std::chrono::nanoseconds latency = std::chrono::milliseconds(10);  // playback - callback; may be negative
  std::chrono::milliseconds answer_delay{0};  // every query and build of the device waits this long
  // Runs after the delay at every query, build and start of the device: a
  // test moves its own clock here, or holds the answer until its cue.
  std::function<void(DeviceAnswer)> on_answer;
  double clock_speed = 1.0;          // callbacks come this many times faster than real time
  std::size_t kept_buffers = 64;     // recorded buffers per stream (the first ones)
  std::uint32_t underrun_every = 0;  // every n-th callback the device reports it ran dry; 0: never
};

struct VirtualHostSpec {
  std::vector<VirtualDeviceSpec> devices;
  std::optional<std::size_t> default_device;  // index into devices
  std::optional<std::string> enumeration_error;
};

// What one built stream saw and wrote; shared between the stream and the test.
class VirtualStreamLog {
 public:
  VirtualStreamLog(StreamConfig config, SampleFormat format) : config_(config), format_(format) {}

  const StreamConfig& config() const { return config_; }
  SampleFormat format() const { return format_; }
  bool started() const;
  bool stopped() const;
  std::uint64_t callbacks() const;
  std::uint64_t callback_allocations() const;  // heap allocations inside callbacks
  std::uint64_t callback_frees() const;
  std::thread::id callback_thread() const;
  // Waits until at least n callbacks ran; false on timeout.
  bool wait_for_callbacks(std::uint64_t n, std::chrono::milliseconds timeout) const;

  std::size_t kept_buffers() const;
  template <DeviceSample T>
  std::vector<T> samples(std::size_t buffer) const {
    std::lock_guard lock(mutex_);
    const auto& bytes = buffers_.at(buffer);
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }

  // Clock side.
  void mark_started(std::thread::id thread);
  void mark_stopped();
  void record(std::vector<std::byte> bytes, std::uint64_t allocations, std::uint64_t frees, std::size_t keep);

 private:
  const StreamConfig config_;
  const SampleFormat format_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool started_ = false;
  bool stopped_ = false;
  std::thread::id thread_;
  std::uint64_t callbacks_ = 0;
  std::uint64_t allocations_ = 0;
  std::uint64_t frees_ = 0;
  std::vector<std::vector<std::byte>> buffers_;
};

class VirtualAudioHost final : public AudioHost {
 public:
  explicit VirtualAudioHost(VirtualHostSpec spec);
  ~VirtualAudioHost() override;

  std::shared_ptr<AudioDevice> default_output_device() override;
  Result<std::vector<std::shared_ptr<AudioDevice>>> output_devices() override;

  // Every stream built on the device so far, in build order.
  std::vector<std::shared_ptr<VirtualStreamLog>> streams(std::size_t device) const;
  // The device goes away: it is no longer listed, builds fail, and its running
  // streams report the device as gone and stop calling back.
  void remove_device(std::size_t device);

  struct DeviceState;

 private:
  std::vector<std::shared_ptr<DeviceState>> devices_;
  std::optional<std::size_t> default_device_;
  std::optional<std::string> enumeration_error_;
};

// Samples a fresh virtual buffer holds before the callback writes: a byte
// pattern no conversion produces by accident.
inline constexpr std::byte kUnwrittenByte{0xA5};

}  // namespace tambrelo::test
