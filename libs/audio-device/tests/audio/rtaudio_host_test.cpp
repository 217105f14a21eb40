// The real audio host on the machine's sound server (scripts/test.sh starts a
// PulseAudio server with a null sink as the default output).
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/monitor_recorder.hpp"
#include "tambrelo/audio-device/backend_rtaudio.hpp"
#include "tambrelo/audio-device/device_callback.hpp"
#include "tambrelo/audio-device/output_devices.hpp"
#include "tone_playback.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

TEST(RtAudioHost, ListsTheDefaultOutputFirst) {
  RtAudioHost host;
  auto list = list_output_devices(host);
  ASSERT_TRUE(list.has_value()) << display(list.error());
  ASSERT_FALSE(list->empty()) << "no output device: is the sound server of scripts/test.sh running?";
  EXPECT_TRUE(list->front().is_default) << list->front().name;
  // The order checked is the default first, then the others sorted by name. The name comparison
  // starts at index 2 because entry 1 follows the default, which stands outside the sorting. The
  // strict comparison also rules out two equal names among the others.
  for (std::size_t i = 1; i < list->size(); ++i) {
    EXPECT_FALSE((*list)[i].is_default);
    if (i >= 2) {
      EXPECT_LT((*list)[i - 1].name, (*list)[i].name);
    }
  }
  // The default is found again by its exact name.
  auto by_name = select_output_device(host, list->front().name);
  ASSERT_TRUE(by_name.has_value()) << display(by_name.error());
  EXPECT_EQ((*by_name)->name(), list->front().name);
}

TEST(RtAudioHost, OpensAndPlaysTheDefaultOutput) {
  RtAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  auto format = output_stream_format(**device, std::nullopt);
  ASSERT_TRUE(format.has_value()) << display(format.error());
  EXPECT_EQ(format->sample_format, SampleFormat::F32);
  EXPECT_GE(format->channels, 1);
  EXPECT_LE(format->channels, 2);
  EXPECT_GT(format->sample_rate, 0u);
  // This host reports no range of buffer sizes with its format.
  EXPECT_FALSE(format->buffer_range.has_value());

  // The last argument is the least playing time accepted: at 48000 Hz, 0.25 s asks for at least
  // 12000 rendered frames.
  test::expect_played_cleanly(test::play_tone(**device, *format), *format, 0.25);
}

TEST(RtAudioHost, PlaysIntoThePulseAudioNullSink) {
  // With no JACK server to find, the library's own choice falls to PulseAudio.
  // This test runs in a process of its own, so the setting stays here.
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  // The host is created after the variable is set, so that the library's choice of sound server
  // sees it.
  RtAudioHost host;
  auto list = list_output_devices(host);
  ASSERT_TRUE(list.has_value()) << display(list.error());
  ASSERT_FALSE(list->empty());
  // Compares the whole entry, so the sink must be first, carry this exact name and be marked as
  // the default.
  EXPECT_EQ(list->front(), (AudioDeviceEntry{"CI", true}));
  for (const auto& entry : *list) EXPECT_NE(entry.name, "Monitor of CI");  // an input only

  // Selects the sink by name here, where the other tests take the default.
  auto device = select_output_device(host, std::string("CI"));
  ASSERT_TRUE(device.has_value()) << display(device.error());
  auto format = output_stream_format(**device, std::nullopt);
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, (StreamFormat{2, 48000, std::nullopt, SampleFormat::F32}));

  // Opened before the tone plays, so the recording covers all of it.
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI"));
  // Half a second at 48000 Hz is 24000 frames. Wherever the tone begins in the recording, it fills
  // at least four whole 0.1 s windows, and expect_tone_heard needs one.
  test::expect_played_cleanly(test::play_tone(**device, *format, {256, 0.5, {}}), *format, 0.5);
  std::this_thread::sleep_for(100ms);
  test::expect_tone_heard(monitor.samples());
}

// The refusal comes as an error value when the stream is built, so nothing is started and the
// handoff can stay without a runtime. All five formats share that handoff, but each attempt gets a
// callback of its own.
TEST(RtAudioHost, RefusesFormatsTheLibraryLacks) {
  RtAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  auto handoff = std::make_shared<RendererHandoff>(std::nullopt);
  for (SampleFormat format :
       {SampleFormat::I64, SampleFormat::U8, SampleFormat::U16, SampleFormat::U32, SampleFormat::U64}) {
    auto stream = (*device)->build_output_stream(StreamConfig{2, 48000, 256}, format,
                                                 make_device_data_callback(format, handoff, 48000),
                                                 std::make_shared<StreamStatusCell>());
    ASSERT_FALSE(stream.has_value());
    // The message must name the refused format, so a failure for some other reason does not pass.
    EXPECT_EQ(stream.error().message,
              std::string("the audio library has no ") + sample_format_name(format) + " sample format");
  }
}

}  // namespace
}  // namespace tambrelo
