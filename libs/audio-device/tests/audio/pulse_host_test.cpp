// The PulseAudio host on the sound server that scripts/test.sh starts (null
// sink "CI" as the default output), and on servers of the tests' own for
// sinks and servers that go away.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/monitor_recorder.hpp"
#include "support/private_sound_server.hpp"
#include "tambrelo/audio-device/backend_pulse.hpp"
#include "tambrelo/audio-device/device_callback.hpp"
#include "tambrelo/audio-device/output_devices.hpp"
#include "tambrelo/audio-device/system_audio_host.hpp"
#include "tone_playback.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::eventually;

// An environment variable set for one test, then as it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer that getenv returned. A variable that
    // was unset leaves old_ empty, and the destructor then unsets it instead of leaving an empty
    // value behind.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Field `n` (from 0) of the first line of tab-separated text.
std::string field(const std::string& text, std::size_t n) {
  // Text without a newline is taken whole, because substr accepts npos as its length. For
  // "7\t2\tx" field 1 is "2".
  std::istringstream line(text.substr(0, text.find('\n')));
  std::string value;
  for (std::size_t i = 0; i <= n; ++i) {
    // A line with too few fields gives an empty string, the same as an empty listing.
    if (!std::getline(line, value, '\t')) return {};
  }
  return value;
}

std::chrono::microseconds period(std::uint32_t frames) {
  // The LL constant makes the product 64 bits wide before the division. At 48000 Hz, 256 frames
  // give 5333 us and 1024 frames 21333 us, with the fraction dropped.
  return std::chrono::microseconds(frames * 1'000'000LL / 48000);
}

TEST(PulseAudioHost, ListsSinksByDescriptionWithTheServersDefaultFirst) {
  // Checked first, so that a run without a server fails with this hint and not on an empty or
  // wrong device list.
  ASSERT_TRUE(pulse_server_answers()) << "no sound server: is the server of scripts/test.sh running?";
  PulseAudioHost host;
  auto list = list_output_devices(host);
  ASSERT_TRUE(list.has_value()) << display(list.error());
  EXPECT_EQ(*list, (AudioDeviceList{{"CI", true}}));  // the monitor is an input only

  auto by_name = select_output_device(host, std::string("CI"));
  ASSERT_TRUE(by_name.has_value()) << display(by_name.error());
  EXPECT_EQ((*by_name)->name(), "CI");
  auto by_default = select_output_device(host, std::nullopt);
  ASSERT_TRUE(by_default.has_value()) << display(by_default.error());
  EXPECT_EQ((*by_default)->name(), "CI");
  auto format = output_stream_format(**by_default, std::nullopt);
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, (StreamFormat{2, 48000, std::nullopt, SampleFormat::F32}));
  // The server converts: another rate keeps the format.
  EXPECT_EQ(*output_stream_format(**by_default, 44100u), (StreamFormat{2, 44100, std::nullopt, SampleFormat::F32}));

  // Names are matched with their case, so "ci" does not find "CI". The error repeats the name
  // asked for and lists the names that would have worked.
  auto missing = select_output_device(host, std::string("ci"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display(missing.error()), "audio device error: output device not found: ci; available output devices: CI");
}

TEST(SystemAudioHost, ListsJackOutputsBesideTheSinks) {
  const char* jack = getenv("TAMBRELO_JACK_SERVER");
  ASSERT_NE(jack, nullptr) << "no JACK server: run under the servers of scripts/test.sh";
  // The JACK library takes its server's name from this variable, so it has to be set before the
  // host lists anything. It stays set after the test.
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", jack, 1), 0);
  auto list = list_output_devices(system_audio_host());
  ASSERT_TRUE(list.has_value()) << display(list.error());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (AudioDeviceEntry{"CI", true}));
  // JACK's outputs are appended after the sinks and do not take over the default.
  EXPECT_EQ((*list)[1], (AudioDeviceEntry{"system", false}));
  auto device = select_output_device(system_audio_host(), std::string("system"));
  ASSERT_TRUE(device.has_value()) << display(device.error());
  auto format = output_stream_format(**device, std::nullopt);
  ASSERT_TRUE(format.has_value());
  // A listed device could still fail to open, so a quarter of a second is played through it as
  // well.
  test::expect_played_cleanly(test::play_tone(**device, *format), *format, 0.25);
}

TEST(SystemAudioHost, WithoutASoundServerRtAudioChooses) {
  const char* jack = getenv("TAMBRELO_JACK_SERVER");
  ASSERT_NE(jack, nullptr) << "no JACK server: run under the servers of scripts/test.sh";
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", jack, 1), 0);
  // Sends PulseAudio clients to a socket that does not exist. The guard puts the variable back
  // even when an ASSERT leaves the test early, so later tests reach their server again.
  ScopedEnv no_server("PULSE_SERVER", "unix:/nonexistent/tambrelo/native");
  ASSERT_FALSE(pulse_server_answers());
  auto list = list_output_devices(system_audio_host());
  ASSERT_TRUE(list.has_value()) << display(list.error());
  // When listing the sinks fails, RtAudio's list is returned alone. "system" is therefore the
  // default here, while beside a sink it is not.
  EXPECT_EQ(*list, (AudioDeviceList{{"system", true}}));
  auto device = select_output_device(system_audio_host(), std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  EXPECT_EQ((*device)->name(), "system");
}

// The buffer the user picks is what the server holds of our stream.
TEST(PulseAudioHost, TheServerHoldsAtMostThreeBuffersOfTheStream) {
  PulseAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  const StreamFormat format = *output_stream_format(**device, std::nullopt);
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI"));

  std::vector<std::chrono::microseconds> own;
  // Two sizes are played: each is held to its own limit, and the pair shows below that the latency
  // depends on the size asked for.
  for (std::uint32_t frames : {256u, 1024u}) {
    SCOPED_TRACE(frames);
    // The most the server held of it over 0.3 s of timing updates.
    std::chrono::microseconds most{0};
    std::chrono::microseconds sink{0};
    bool reported = false;
    const auto played =
        test::play_tone(**device, format, {frames, 0.3, [&](const OutputStream& stream) {
                                             // Thirty readings 10 ms apart span about the 0.3 s
                                             // that the tone lasts.
                                             for (int i = 0; i < 30; ++i) {
                                               const auto timing = pulse_stream_timing(stream);
                                               reported = reported || timing->reported;
                                               // The sink's latency is taken off to leave the
                                               // stream's own share. The largest reading counts,
                                               // because the limit has to hold throughout and not
                                               // just on average.
                                               most = std::max(most, timing->stream_latency - timing->sink_latency);
                                               sink = timing->sink_latency;
                                               std::this_thread::sleep_for(10ms);
                                             }
                                           }});
    test::expect_played_cleanly(played, format, 0.3);
    // Without a timing report the latencies could stay at zero and meet the limit without having
    // measured anything.
    ASSERT_TRUE(reported);
    std::printf("%u frames: the stream's own latency at most %lld us; the sink's %lld us\n", frames,
                static_cast<long long>(most.count()), static_cast<long long>(sink.count()));
    // The limit is 15999 us for 256 frames and 63999 us for 1024.
    EXPECT_LE(most, 3 * period(frames));
    own.push_back(most);
  }
  // The larger buffer must add more than 5333 us, which a server holding a fixed amount for both
  // sizes would not show.
  EXPECT_GT(own[1], own[0] + period(256));  // it follows the preset
  std::this_thread::sleep_for(100ms);
  test::expect_tone_heard(monitor.samples());
}

// Silence, with every 16th buffer rendered 30 ms late: far past the two
// periods of 256 frames (10.7 ms) that the server holds.
class LateRender final : public OutputCallback {
 public:
  explicit LateRender(std::atomic<std::uint64_t>& calls) : calls_(calls) {}
  void on_buffer(DeviceBuffer buffer, const CallbackInfo&) noexcept override {
    for (float& sample : buffer.as<float>()) sample = 0.0f;
    // fetch_add returns the count before this call, so the first sleep comes when it returns 15,
    // in the sixteenth buffer. Sleeping here holds back the return, and with it the delivery of
    // the buffer.
    if (calls_.fetch_add(1) % 16 == 15) std::this_thread::sleep_for(30ms);
  }

 private:
  std::atomic<std::uint64_t>& calls_;
};

TEST(PulseAudioHost, AStreamRenderedLateCountsTheServersUnderrunsInItsStatus) {
  PulseAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  // Declared before the stream, and so destroyed after it: the callback keeps a reference to this
  // counter.
  std::atomic<std::uint64_t> calls{0};
  auto status = std::make_shared<StreamStatusCell>();
  auto stream = (*device)->build_output_stream(StreamConfig{2, 48000, 256}, SampleFormat::F32,
                                               std::make_unique<LateRender>(calls), status);
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  ASSERT_TRUE((*stream)->start().has_value());
  EXPECT_TRUE(eventually([&] { return status->device_underruns() >= 3; }))
      << status->device_underruns() << " underruns in " << calls.load() << " buffers";
  // An underrun is no fault: the stream plays on.
  const std::uint64_t before = calls.load();
  // More than 32 further buffers include at least two late ones, so the stream has to outlast new
  // underruns and not merely the earlier ones.
  EXPECT_TRUE(eventually([&] { return calls.load() > before + 32; }));
  EXPECT_EQ(status->code(), 0);
  EXPECT_EQ(pulse_stream_timing(**stream)->underruns, status->device_underruns());
  std::printf("%llu underruns counted over %llu buffers\n", static_cast<unsigned long long>(status->device_underruns()),
              static_cast<unsigned long long>(calls.load()));
}

TEST(PulseAudioHost, PlaysTheServersFormatsAndRefusesTheRest) {
  PulseAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  for (SampleFormat format : {SampleFormat::U8, SampleFormat::I16, SampleFormat::I32}) {
    SCOPED_TRACE(sample_format_name(format));
    const StreamFormat stream_format{2, 48000, std::nullopt, format};
    test::expect_played_cleanly(test::play_tone(**device, stream_format, {256, 0.1, {}}), stream_format, 0.1);
  }
  // Holds no renderer, as each of these builds is expected to be refused before a callback could
  // ask for one.
  auto handoff = std::make_shared<RendererHandoff>(std::nullopt);
  for (SampleFormat format : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U16, SampleFormat::U32,
                              SampleFormat::U64, SampleFormat::F64}) {
    auto stream = (*device)->build_output_stream(StreamConfig{2, 48000, 256}, format,
                                                 make_device_data_callback(format, handoff, 48000),
                                                 std::make_shared<StreamStatusCell>());
    ASSERT_FALSE(stream.has_value());
    // The message names the format through sample_format_name(), for example "the audio library
    // has no u16 sample format".
    EXPECT_EQ(stream.error().message,
              std::string("the audio library has no ") + sample_format_name(format) + " sample format");
  }
}

// The tone on the default device; nothing waits when it is dropped after its
// device went away, and no callback allocated, fault or not.
std::unique_ptr<test::ToneStream> tone_on_default(AudioHost& host) {
  auto device = select_output_device(host, std::nullopt);
  // EXPECT with a null return, because gtest's ASSERT macros work only in functions that return
  // void. The caller has to check for null.
  EXPECT_TRUE(device.has_value()) << display(device.error());
  if (!device) return nullptr;
  auto tone = std::make_unique<test::ToneStream>(**device, *output_stream_format(**device, std::nullopt), 256);
  // Waits until audio is really flowing, so that a test does not pull the device from under a
  // stream that is still starting; 4800 frames are 0.1 s at 48000 Hz.
  EXPECT_TRUE(eventually([&] { return tone->frames() > 4800; }));
  return tone;
}

// Meant for a tone whose device has already gone: it expects status 1, which a healthy stream
// would not have.
void expect_quick_clean_drop(test::ToneStream& tone) {
  const auto before = Clock::now();
  const test::Played played = tone.stop();
  // The clock runs around stop() alone, so a stop that waits for a dead device to take more audio
  // shows up here.
  EXPECT_LT(Clock::now() - before, 500ms);
  EXPECT_EQ(played.callback_allocations, 0u);
  EXPECT_EQ(played.status, 1);
}

// A tone playing on the default sink of a server of the test's own.
class PulseAudioHostOnItsOwnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start()) << "could not start a sound server of our own";
    tone = tone_on_default(host);
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use the
    // tone without checking it for null.
    ASSERT_TRUE(tone && tone->playing());
    EXPECT_EQ(tone->status(), 0);
  }

  // Members are destroyed in reverse order: the tone goes first, then the host, and the server
  // last.
  test::PrivateSoundServer server;
  PulseAudioHost host;
  std::unique_ptr<test::ToneStream> tone;
};

TEST_F(PulseAudioHostOnItsOwnServer, ASinkRemovedWhilePlayingIsADeviceNoLongerAvailable) {
  // "own" is the sink's internal name, which pactl uses; devices are selected by the description,
  // "Own".
  ASSERT_TRUE(server.remove_null_sink("own"));
  EXPECT_TRUE(eventually([&] { return tone->status() == 1; })) << int{tone->status()};
  EXPECT_EQ(stream_status_message(tone->status()), "audio output device is no longer available");
  expect_quick_clean_drop(*tone);
  // That was the server's one sink, so asking for the default must now give an error.
  EXPECT_FALSE(select_output_device(host, std::nullopt).has_value());

  // A new sink made the default is where the next stream goes.
  ASSERT_GE(server.add_null_sink("spare", "Spare"), 0);
  ASSERT_TRUE(server.pactl({"set-default-sink", "spare"}));
  auto spare = select_output_device(host, std::nullopt);
  ASSERT_TRUE(spare.has_value()) << display(spare.error());
  EXPECT_EQ((*spare)->name(), "Spare");
  const StreamFormat format = *output_stream_format(**spare, std::nullopt);
  test::expect_played_cleanly(test::play_tone(**spare, format, {256, 0.2, {}}), format, 0.2);
}

// The default device is the server's default, wherever that moves.
TEST_F(PulseAudioHostOnItsOwnServer, TheDefaultDeviceFollowsTheServersDefaultSink) {
  const int spare = server.add_null_sink("spare", "Spare");
  ASSERT_GE(spare, 0);
  // pactl's short listings: "<input>\t<sink index>\t..." and "<sink index>\t<name>\t...".
  auto sink_of_our_stream = [&] {
    // Joins the two listings on the sink's index: an input line "5\t1\t..." and a sink line
    // "1\town\t..." give "own". Only the first input is read, which is enough while the tone is
    // the one stream on this server.
    std::string inputs;
    std::string sinks;
    // A failed pactl run gives an empty name, which equals no sink's, so the polling below simply
    // tries again.
    if (!server.pactl({"list", "short", "sink-inputs"}, &inputs) || !server.pactl({"list", "short", "sinks"}, &sinks))
      return std::string();
    const std::string sink = field(inputs, 1);
    std::istringstream rows(sinks);
    for (std::string row; std::getline(rows, row);) {
      if (field(row, 0) == sink) return field(row, 1);
    }
    return std::string();
  };
  EXPECT_EQ(sink_of_our_stream(), "own");
  ASSERT_TRUE(server.pactl({"set-default-sink", "spare"}));
  EXPECT_TRUE(eventually([&] { return sink_of_our_stream() == "spare"; })) << sink_of_our_stream();
  // Counted from after the move, so that frames rendered on the old sink cannot pass for playback
  // on the new one.
  const std::uint64_t frames = tone->frames();
  EXPECT_TRUE(eventually([&] { return tone->frames() > frames + 4800; }));
  EXPECT_EQ(tone->status(), 0);
}

// Where the server rescues streams (a desktop's does), it moves a stream on
// the default device to another sink and keeps it playing; a stream on a sink
// chosen by name ends with it.
TEST_F(PulseAudioHostOnItsOwnServer, ARemovedSinkEndsOnlyTheStreamThatChoseItByName) {
  ASSERT_TRUE(server.pactl({"load-module", "module-rescue-streams"}));
  // Gives the rescue module somewhere to move the default stream once "own" is gone.
  ASSERT_GE(server.add_null_sink("spare", "Spare"), 0);
  auto own = select_output_device(host, std::string("Own"));
  ASSERT_TRUE(own.has_value()) << display(own.error());
  // Plays beside the fixture's tone on the same sink. The two differ in how their device was
  // chosen, by name here and by default there.
  test::ToneStream chosen(**own, *output_stream_format(**own, std::nullopt), 256);
  ASSERT_TRUE(chosen.playing());
  ASSERT_TRUE(eventually([&] { return chosen.frames() > 4800; }));

  ASSERT_TRUE(server.remove_null_sink("own"));
  EXPECT_TRUE(eventually([&] { return chosen.status() == 1; })) << int{chosen.status()};
  // Read once the chosen stream has ended, so the frames awaited next are rendered after the
  // sink's removal.
  const std::uint64_t frames = tone->frames();
  EXPECT_TRUE(eventually([&] { return tone->frames() > frames + 4800; }));
  EXPECT_EQ(tone->status(), 0);
}

TEST_F(PulseAudioHostOnItsOwnServer, AServerThatGoesAwayIsADeviceNoLongerAvailableAndOneThatComesBackIsFound) {
  // Takes down the whole server and not just a sink; the stream must report the same status 1 for
  // both.
  server.stop();
  EXPECT_TRUE(eventually([&] { return tone->status() == 1; })) << int{tone->status()};
  expect_quick_clean_drop(*tone);
  EXPECT_FALSE(pulse_server_answers());
  // With no server the default is a null device, while listing gives an error and not an empty
  // list.
  EXPECT_EQ(host.default_output_device(), nullptr);
  ASSERT_FALSE(host.output_devices().has_value());

  // The same host object is used before and after the restart, so it must find the new server
  // without being rebuilt.
  ASSERT_TRUE(server.start());
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  EXPECT_EQ((*device)->name(), "Own");
  const StreamFormat format = *output_stream_format(**device, std::nullopt);
  test::expect_played_cleanly(test::play_tone(**device, format, {256, 0.2, {}}), format, 0.2);
}

}  // namespace
}  // namespace tambrelo
