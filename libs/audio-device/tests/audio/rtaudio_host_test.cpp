// The real audio host on the machine's sound server (scripts/test.sh starts a
// PulseAudio server with a null sink as the default output).
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/monitor_recorder.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/audio-device/backend_rtaudio.hpp"
#include "tambrelo/audio-device/buffer_policy.hpp"
#include "tambrelo/audio-device/device_callback.hpp"
#include "tambrelo/audio-device/output_devices.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// A 440 Hz tone; counts renders and frames, allocation-free.
class ToneRenderer final : public CallbackRenderer {
 public:
  struct Counters {
    std::atomic<std::uint64_t> renders{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> largest{0};
    std::atomic<std::uint64_t> with_instant{0};
  };

  ToneRenderer(std::shared_ptr<Counters> counters, std::uint32_t rate) : counters_(std::move(counters)), rate_(rate) {}

  void set_playback_instant(std::optional<PlaybackTime> instant) noexcept override {
    if (instant) counters_->with_instant.fetch_add(1);
  }

  void render_stereo(std::span<float> left, std::span<float> right) noexcept override {
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = right[i] = 0.25f * static_cast<float>(std::sin(phase_));
      phase_ += 2.0 * M_PI * 440.0 / rate_;
    }
    counters_->renders.fetch_add(1);
    counters_->frames.fetch_add(left.size());
    if (left.size() > counters_->largest.load()) counters_->largest.store(left.size());
  }

 private:
  std::shared_ptr<Counters> counters_;
  double rate_;
  double phase_ = 0.0;
};

// Arms the allocation guard around every callback on the library's thread.
class GuardedCallback final : public OutputCallback {
 public:
  GuardedCallback(std::unique_ptr<OutputCallback> inner, std::shared_ptr<std::atomic<std::uint64_t>> allocations,
                  std::shared_ptr<std::atomic<std::thread::id>> thread)
      : inner_(std::move(inner)), allocations_(std::move(allocations)), thread_(std::move(thread)) {}

  void on_buffer(DeviceBuffer buffer, const CallbackInfo& info) noexcept override {
    thread_->store(std::this_thread::get_id());
    test::RealtimeGuard guard;
    inner_->on_buffer(buffer, info);
    guard.disarm();
    allocations_->fetch_add(guard.allocations() + guard.frees());
  }

 private:
  std::unique_ptr<OutputCallback> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> allocations_;
  std::shared_ptr<std::atomic<std::thread::id>> thread_;
};

TEST(RtAudioHost, ListsTheDefaultOutputFirst) {
  auto list = list_output_devices();
  ASSERT_TRUE(list.has_value()) << display(list.error());
  ASSERT_FALSE(list->empty()) << "no output device: is the sound server of scripts/test.sh running?";
  EXPECT_TRUE(list->front().is_default) << list->front().name;
  for (std::size_t i = 1; i < list->size(); ++i) {
    EXPECT_FALSE((*list)[i].is_default);
    if (i >= 2) {
      EXPECT_LT((*list)[i - 1].name, (*list)[i].name);
    }
  }
  // The default is found again by its exact name.
  auto by_name = select_output_device(list->front().name);
  ASSERT_TRUE(by_name.has_value()) << display(by_name.error());
  EXPECT_EQ((*by_name)->name(), list->front().name);
}

struct Played {
  std::uint64_t frames = 0;
  std::uint64_t largest_render = 0;
  std::uint64_t renders_with_instant = 0;
  std::uint64_t renders = 0;
  std::uint64_t callback_allocations = 0;
  std::thread::id callback_thread;
  std::uint8_t status = 0;
  std::uint32_t buffer_frames = 0;
};

// Plays the tone on the device through the real callback for `seconds`.
Played play_tone(AudioDevice& device, const StreamFormat& format, double seconds) {
  Played played;
  played.buffer_frames = resolve_buffer_frames(256, format.buffer_range);
  auto counters = std::make_shared<ToneRenderer::Counters>();
  auto handoff = std::make_shared<RendererHandoff>(
      CallbackRuntime(CallbackEnginePart{std::make_unique<ToneRenderer>(counters, format.sample_rate), nullptr,
                                         format.sample_rate},
                      format.channels, played.buffer_frames,
                      PromotionState::pending_for(played.buffer_frames, format.sample_rate)));
  auto allocations = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto thread = std::make_shared<std::atomic<std::thread::id>>();
  auto status = std::make_shared<StreamStatusCell>();

  auto stream = device.build_output_stream(
      StreamConfig{format.channels, format.sample_rate, played.buffer_frames}, format.sample_format,
      std::make_unique<GuardedCallback>(make_device_data_callback(format.sample_format, handoff, format.sample_rate),
                                        allocations, thread),
      status);
  EXPECT_TRUE(stream.has_value()) << stream.error().message;
  if (!stream) return played;
  handoff.reset();
  auto started = (*stream)->start();
  EXPECT_TRUE(started.has_value()) << started.error().message;
  if (!started) return played;

  const auto wanted = static_cast<std::uint64_t>(format.sample_rate * seconds);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (counters->frames.load() < wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  stream->reset();

  played.frames = counters->frames.load();
  played.largest_render = counters->largest.load();
  played.renders = counters->renders.load();
  played.renders_with_instant = counters->with_instant.load();
  played.callback_allocations = allocations->load();
  played.callback_thread = thread->load();
  played.status = status->code();
  return played;
}

void expect_played_cleanly(const Played& played, const StreamFormat& format, double seconds) {
  EXPECT_GE(played.frames, static_cast<std::uint64_t>(format.sample_rate * seconds));
  EXPECT_LE(played.largest_render, played.buffer_frames);
  EXPECT_EQ(played.renders_with_instant, played.renders);
  EXPECT_EQ(played.callback_allocations, 0u);
  EXPECT_NE(played.callback_thread, std::this_thread::get_id());
  EXPECT_EQ(played.status, 0);
}

TEST(RtAudioHost, OpensAndPlaysTheDefaultOutput) {
  auto device = select_output_device(std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  auto format = output_stream_format(**device, std::nullopt);
  ASSERT_TRUE(format.has_value()) << display(format.error());
  EXPECT_EQ(format->sample_format, SampleFormat::F32);
  EXPECT_GE(format->channels, 1);
  EXPECT_LE(format->channels, 2);
  EXPECT_GT(format->sample_rate, 0u);
  EXPECT_FALSE(format->buffer_range.has_value());

  expect_played_cleanly(play_tone(**device, *format, 0.25), *format, 0.25);
}

TEST(RtAudioHost, PlaysIntoThePulseAudioNullSink) {
  // With no JACK server to find, the library's own choice falls to PulseAudio.
  // This test runs in a process of its own, so the setting stays here.
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  auto list = list_output_devices();
  ASSERT_TRUE(list.has_value()) << display(list.error());
  ASSERT_FALSE(list->empty());
  EXPECT_EQ(list->front(), (AudioDeviceEntry{"CI", true}));
  for (const auto& entry : *list) EXPECT_NE(entry.name, "Monitor of CI");  // an input only

  auto device = select_output_device(std::string("CI"));
  ASSERT_TRUE(device.has_value()) << display(device.error());
  auto format = output_stream_format(**device, std::nullopt);
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, (StreamFormat{2, 48000, std::nullopt, SampleFormat::F32}));

  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI"));
  expect_played_cleanly(play_tone(**device, *format, 0.5), *format, 0.5);
  std::this_thread::sleep_for(100ms);
  const std::vector<float> heard = monitor.samples();

  // The tone came out: 440 Hz at amplitude 0.25 somewhere in the recording.
  std::size_t loudest_start = 0;
  double loudest = 0.0;
  const std::size_t window = 4800;
  for (std::size_t start = 0; start + window <= heard.size(); start += window) {
    double energy = 0.0;
    for (std::size_t i = start; i < start + window; ++i) energy += static_cast<double>(heard[i]) * heard[i];
    if (energy > loudest) {
      loudest = energy;
      loudest_start = start;
    }
  }
  ASSERT_GT(loudest, 0.0) << heard.size() << " samples recorded, all silent";
  const double rms = std::sqrt(loudest / window);
  EXPECT_NEAR(rms, 0.25 / std::sqrt(2.0), 0.02);
  std::size_t crossings = 0;
  for (std::size_t i = loudest_start + 1; i < loudest_start + window; ++i) {
    if ((heard[i - 1] < 0.0f) != (heard[i] < 0.0f)) ++crossings;
  }
  // 0.1 s of 440 Hz crosses zero about 88 times.
  EXPECT_NEAR(static_cast<double>(crossings), 88.0, 3.0);
}

TEST(RtAudioHost, RefusesFormatsTheLibraryLacks) {
  auto device = select_output_device(std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  auto handoff = std::make_shared<RendererHandoff>(std::nullopt);
  for (SampleFormat format : {SampleFormat::I64, SampleFormat::U8, SampleFormat::U16, SampleFormat::U32, SampleFormat::U64}) {
    auto stream = (*device)->build_output_stream(StreamConfig{2, 48000, 256}, format,
                                                 make_device_data_callback(format, handoff, 48000),
                                                 std::make_shared<StreamStatusCell>());
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().message, std::string("the audio library has no ") + sample_format_name(format) + " sample format");
  }
}

}  // namespace
}  // namespace tambrelo
