/*
 * Exercises the path of a device buffer from the callback down to the renderer. A callback takes
 * the runtime out of a shared handoff, turns the device's times into a playback instant and has
 * the buffer filled: rendered in chunks, mapped from stereo onto the device's channels and
 * converted to its sample format. The first tests call the fill step directly with a scripted
 * renderer and compare its log and the samples. The later ones go through the handoff and the
 * callback, and cover promotion, racing takers and the fade at a stop.
 */
#include "tambrelo/audio-device/device_callback.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "callback_test_support.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/audio-device/promotion.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::make_runtime;
using test::RenderLog;
using test::TestRenderer;
using Promotions = test::RecordingPromoter;

// Goes in as a level and has to come out as silence. A NaN that got through would fail the
// equality checks, since it equals nothing.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The renderer moves into the runtime and is out of the test's reach from then on, so the test
// keeps its own share of the log to read the calls from.
std::unique_ptr<TestRenderer> constant(std::shared_ptr<RenderLog> log, float left, float right) {
  return std::make_unique<TestRenderer>(std::move(log), left, right);
}

TEST(FillDeviceBuffer, RendersInChunksOfTheBufferSizeWithTheirInstants) {
  auto log = std::make_shared<RenderLog>();
  CallbackRuntime runtime = make_runtime(constant(log, 0.5f, -0.5f), 2, 256, 48000);
  // 1000 frames in chunks of at most 256 make three full chunks and one of 232, as 3 * 256 = 768.
  std::vector<float> device(1000 * 2);
  const PlaybackTime at = PlaybackTime(std::chrono::seconds(100));

  // Armed once the log, runtime and buffer exist and disarmed before the first check, so that only
  // the fill itself is counted.
  test::RealtimeGuard guard;
  fill_device_buffer<float>(device, runtime, at, 48000);
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);

  ASSERT_EQ(log->size(), 4u);
  const std::size_t frames[] = {256, 256, 256, 232};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(log->calls[k].frames, frames[k]) << k;
    ASSERT_TRUE(log->calls[k].instant.has_value()) << k;
    // Chunk k starts k * 256 frames after the buffer does, so the second is due 256 / 48000 s,
    // about 5.33 ms, after the first. The tolerance of 1 ns covers rounding to clock ticks.
    const auto expected = std::chrono::duration<double>(static_cast<double>(k) * 256.0 / 48000.0);
    const auto got = std::chrono::duration<double>(*log->calls[k].instant - at);
    EXPECT_NEAR(got.count(), expected.count(), 1e-9) << k;
  }
  for (std::size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(device[2 * i], 0.5f) << i;
    ASSERT_EQ(device[2 * i + 1], -0.5f) << i;
  }
}

TEST(FillDeviceBuffer, WithoutAnInstantEveryChunkGetsNone) {
  auto log = std::make_shared<RenderLog>();
  CallbackRuntime runtime = make_runtime(constant(log, 0.0f, 0.0f), 1, 100, 48000);
  // 250 mono samples at 100 frames a chunk give 100, 100 and 50.
  std::vector<std::int16_t> device(250);
  fill_device_buffer<std::int16_t>(device, runtime, std::nullopt, 48000);
  ASSERT_EQ(log->size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_FALSE(log->calls[k].instant.has_value()) << k;
  EXPECT_EQ(log->calls[2].frames, 50u);
}

TEST(FillDeviceBuffer, TrailingPartialFramesAreSilence) {
  auto log = std::make_shared<RenderLog>();
  // Stereo slice of odd length: 3 full frames, then one lone sample.
  CallbackRuntime runtime = make_runtime(constant(log, 1.0f, 1.0f), 2, 256, 48000);
  // In this format 0 is the lowest level and silence is 128, so a last sample that was skipped
  // would still read 0 and fail.
  std::vector<std::uint8_t> odd(7, 0);
  fill_device_buffer<std::uint8_t>(odd, runtime, std::nullopt, 48000);
  EXPECT_EQ(odd, (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 255, 128}));
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ(log->calls[0].frames, 3u);

  // A 6-channel device with buffer frames 2: chunks of 12 samples; the last
  // chunk of 4 samples holds no whole frame and renders nothing.
  auto log6 = std::make_shared<RenderLog>();
  CallbackRuntime wide = make_runtime(constant(log6, 1.0f, 1.0f), 6, 2, 48000);
  // Filled with 0, which is not silence for unsigned samples: the 32768 expected at the end proves
  // that the four leftover samples were written.
  std::vector<std::uint16_t> device(28, 0);
  fill_device_buffer<std::uint16_t>(device, wide, std::nullopt, 48000);
  ASSERT_EQ(log6->size(), 2u);
  for (std::size_t i = 24; i < 28; ++i) EXPECT_EQ(device[i], 32768u) << i;
}

TEST(FillDeviceBuffer, MapsStereoOntoTheDeviceLayout) {
  struct Case {
    std::uint64_t channels;
    float left, right;
    std::vector<float> frame;
  };
  // Mono is the mean of both sides, (0.5 - 0.25) / 2 = 0.125, and channels beyond the second stay
  // at zero. Finite levels out of range are clamped to 1 or -1, but infinity becomes 0 just as NaN
  // does.
  const Case cases[] = {
      {1, 0.5f, -0.25f, {0.125f}},
      {2, 0.5f, -0.25f, {0.5f, -0.25f}},
      {6, 0.5f, -0.25f, {0.5f, -0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
      {2, 1.7f, -3.0f, {1.0f, -1.0f}},
      {2, kNaN, std::numeric_limits<float>::infinity(), {0.0f, 0.0f}},
      // a runtime reporting 0 channels writes mono
      {0, 0.5f, 0.0f, {0.25f}},
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<RenderLog>();
    CallbackRuntime runtime = make_runtime(constant(log, c.left, c.right), c.channels, 64, 48000);
    const std::size_t width = c.frame.size();
    // 99 is no expected result, so a sample left unwritten shows up. Ten frames fit into one chunk
    // of 64.
    std::vector<float> device(width * 10, 99.0f);
    fill_device_buffer<float>(device, runtime, std::nullopt, 48000);
    for (std::size_t i = 0; i < device.size(); ++i)
      ASSERT_EQ(device[i], c.frame[i % width]) << c.channels << " at " << i;
  }
}

// +1, -1, 0 and NaN through the whole path, per format.
template <class T>
void expect_levels(T plus_one, T minus_one, T zero) {
  for (auto [level, expected] : {std::pair{1.0f, plus_one}, {-1.0f, minus_one}, {0.0f, zero}, {kNaN, zero}}) {
    auto log = std::make_shared<RenderLog>();
    CallbackRuntime runtime = make_runtime(constant(log, level, level), 2, 16, 48000);
    // 40 samples are 20 stereo frames, rendered as a chunk of 16 and one of 4, so the conversion
    // is checked in a full and in a partial chunk.
    std::vector<T> device(40);
    fill_device_buffer<T>(device, runtime, std::nullopt, 48000);
    for (std::size_t i = 0; i < device.size(); ++i) ASSERT_EQ(device[i], expected) << level << " at " << i;
  }
}

TEST(FillDeviceBuffer, ConvertsLevelsInEveryFormat) {
  // Full scale reaches both ends of the integer range: -1 gives -128, not -127, while +1 stops at
  // 127. The unsigned formats put silence at their midpoint, 128 for 8 bits.
  expect_levels<std::int8_t>(127, -128, 0);
  expect_levels<std::int16_t>(32767, -32768, 0);
  // A float cannot hold 2147483647; the nearest value is 2147483648, one past the range. Expecting
  // the exact maximum therefore checks that the conversion saturates. The 64-bit formats have the
  // same edge.
  expect_levels<std::int32_t>(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0);
  expect_levels<std::int64_t>(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0);
  expect_levels<std::uint8_t>(255, 0, 128);
  expect_levels<std::uint16_t>(65535, 0, 32768);
  expect_levels<std::uint32_t>(std::numeric_limits<std::uint32_t>::max(), 0, 2147483648u);
  expect_levels<std::uint64_t>(std::numeric_limits<std::uint64_t>::max(), 0, 9223372036854775808ULL);
  expect_levels<float>(1.0f, -1.0f, 0.0f);
  expect_levels<double>(1.0, -1.0, 0.0);
}

TEST(FillDeviceBuffer, ZeroBufferFramesRendersOneFrameChunksInBounds) {
  // A runtime built for 0 buffer frames still has one frame of scratch.
  auto log = std::make_shared<RenderLog>();
  // A chunk size of 0 could not advance through the buffer, so it counts as 1: ten stereo samples
  // give five renders, the fifth starting 4 frames after the first.
  CallbackRuntime runtime = make_runtime(constant(log, 0.25f, 0.25f), 2, 0, 48000);
  EXPECT_EQ(runtime.left.size(), 1u);
  EXPECT_EQ(runtime.right.size(), 1u);
  std::vector<float> device(10);
  fill_device_buffer<float>(device, runtime, PlaybackTime(1s), 48000);
  ASSERT_EQ(log->size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(log->calls[k].frames, 1u);
  EXPECT_NEAR(std::chrono::duration<double>(*log->calls[4].instant - PlaybackTime(1s)).count(), 4.0 / 48000.0, 1e-9);
  for (float v : device) EXPECT_EQ(v, 0.25f);
}

TEST(FillDeviceBuffer, ChunkInstantsUseAtLeastOneHertz) {
  auto log = std::make_shared<RenderLog>();
  // With a rate of 0 the chunk offset would be a division by zero. Counted as 1 Hz, the second
  // chunk, 2 frames in, is due 2 s later.
  CallbackRuntime runtime = make_runtime(constant(log, 0.0f, 0.0f), 1, 2, 0);
  std::vector<float> device(4);
  fill_device_buffer<float>(device, runtime, PlaybackTime(0s), 0);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ(*log->calls[1].instant - PlaybackTime(0s), std::chrono::seconds(2));
}

// Only the difference between the device's two times matters: 1 s and 1.01 s give now + 10 ms. The
// device's clock therefore need not share an origin with the local one.
TEST(PlaybackTime, FromTheCallbackInformation) {
  const PlaybackTime now = PlaybackTime(std::chrono::seconds(50));
  struct Case {
    std::chrono::nanoseconds callback, playback;
    std::optional<std::chrono::nanoseconds> after_now;
  };
  const Case cases[] = {
      {1s, 1s + 10ms, 10ms},        {0ns, 0ns, 0ns}, {5s, 7s, 2s},  // exactly 2 s is still known
      {5s, 7s + 1ns, std::nullopt},                                 // longer is not
      {5s, 5s - 1ns, std::nullopt},                                 // played before it was asked for
  };
  for (const Case& c : cases) {
    auto instant = playback_instant_for(now, CallbackInfo{c.callback, c.playback});
    if (c.after_now) {
      ASSERT_TRUE(instant.has_value()) << c.playback.count();
      EXPECT_EQ(*instant - now, *c.after_now);
    } else {
      EXPECT_FALSE(instant.has_value()) << c.playback.count();
    }
  }
}

class CallbackPromotion : public test::WithRecordingPromoter {
 protected:
  // The base has to come first, because it sets the promoter to succeed and would undo the failure
  // scripted here.
  void SetUp() override {
    WithRecordingPromoter::SetUp();
    Promotions::succeed = false;  // as in a container without rights
  }
};

TEST_F(CallbackPromotion, OncePerRuntimeOnTheFirstRenderedBuffer) {
  auto log = std::make_shared<RenderLog>();
  // The wish to be promoted travels in the runtime, here as pending for 512 frames at 44100 Hz,
  // and the fill step acts on it.
  CallbackRuntime runtime =
      make_runtime(constant(log, 0.1f, 0.1f), 2, 512, 44100, PromotionState::pending_for(512, 44100));
  std::vector<float> device(1024);
  fill_device_buffer<float>(device, runtime, std::nullopt, 44100);
  EXPECT_EQ(Promotions::calls.load(), 1);
  EXPECT_EQ(Promotions::frames.load(), 512u);
  EXPECT_EQ(Promotions::rate.load(), 44100u);
  // Cleared although the promoter answered false. Were it kept after a failure, the two fills
  // below would ask again.
  EXPECT_FALSE(runtime.promotion.pending);
  // The failed promotion changes nothing for later buffers.
  fill_device_buffer<float>(device, runtime, std::nullopt, 44100);
  fill_device_buffer<float>(device, runtime, std::nullopt, 44100);
  EXPECT_EQ(Promotions::calls.load(), 1);
  EXPECT_EQ(log->size(), 3u);
  EXPECT_EQ(device[0], 0.1f);
}

TEST_F(CallbackPromotion, NotAskedForMeansNotTried) {
  auto log = std::make_shared<RenderLog>();
  // With the state already done, the buffer is rendered as usual and the promoter is not called.
  CallbackRuntime runtime = make_runtime(constant(log, 0.1f, 0.1f), 2, 512, 44100, PromotionState::done());
  std::vector<float> device(1024);
  fill_device_buffer<float>(device, runtime, std::nullopt, 44100);
  EXPECT_EQ(Promotions::calls.load(), 0);
}

TEST_F(CallbackPromotion, ACallbackWithoutTheRuntimeNeverPromotes) {
  auto log = std::make_shared<RenderLog>();
  auto handoff = std::make_shared<RendererHandoff>(
      make_runtime(constant(log, 0.1f, 0.1f), 2, 64, 48000, PromotionState::pending_for(64, 48000)));
  // The runtime taken here is dropped at once and the pending promotion goes with it, so the
  // callback below finds the slot empty.
  ASSERT_TRUE(handoff->take().has_value());  // someone else won it
  DeviceDataCallback<float> loser(handoff, 48000);
  std::vector<float> device(128, 7.0f);
  loser.device_data_callback(device, CallbackInfo{});
  EXPECT_EQ(Promotions::calls.load(), 0);
  EXPECT_FALSE(loser.owns_runtime());
}

TEST(RendererHandoff, GivesTheRuntimeToExactlyOneTaker) {
  auto log = std::make_shared<RenderLog>();
  RendererHandoff handoff(make_runtime(constant(log, 0.0f, 0.0f), 2, 64, 48000));
  EXPECT_FALSE(handoff.taken());
  auto first = handoff.take();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->buffer_frames, 64u);
  EXPECT_TRUE(handoff.taken());
  EXPECT_FALSE(handoff.take().has_value());

  // A handoff may start out empty. A failed take still sets the flag, so taken() says that
  // somebody has tried, not that somebody received a runtime.
  RendererHandoff empty(std::nullopt);
  EXPECT_FALSE(empty.take().has_value());
  EXPECT_TRUE(empty.taken());
}

TEST(RendererHandoff, RacingTakersNeverBothWin) {
  // A slot can be won only once, so a new handoff is made for each round; many rounds give the two
  // threads more chances to collide.
  for (int round = 0; round < 200; ++round) {
    auto log = std::make_shared<RenderLog>();
    RendererHandoff handoff(make_runtime(constant(log, 0.0f, 0.0f), 2, 16, 48000));
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    // Both threads spin on the flag so that their takes fall close together. The count must be
    // exactly 1, which also rules out that both come away empty.
    auto take = [&] {
      while (!go.load()) {
      }
      if (handoff.take()) ++winners;
    };
    std::thread a(take), b(take);
    go = true;
    a.join();
    b.join();
    ASSERT_EQ(winners.load(), 1) << round;
  }
}

// Holds nothing itself; it lets the typed test below run once for each of the ten sample types.
template <class T>
class DeviceDataCallbackTyped : public ::testing::Test {};
using AllSampleTypes = ::testing::Types<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                                        std::uint16_t, std::uint32_t, std::uint64_t, float, double>;
TYPED_TEST_SUITE(DeviceDataCallbackTyped, AllSampleTypes);

TYPED_TEST(DeviceDataCallbackTyped, SilentUntilItOwnsARuntimeThenRendersWithoutAllocating) {
  using T = TypeParam;
  auto log = std::make_shared<RenderLog>();
  auto handoff = std::make_shared<RendererHandoff>(make_runtime(constant(log, 1.0f, -1.0f), 2, 128, 48000));
  std::vector<T> device(2 * 300);

  // An empty slot: silence, and the flag is spent.
  {
    auto empty = std::make_shared<RendererHandoff>(std::nullopt);
    DeviceDataCallback<T> callback(empty, 48000);
    // Half level is written first, so that the silence found afterwards must come from the
    // callback and not from an untouched buffer.
    std::fill(device.begin(), device.end(), convert_sample<T>(0.5f));
    callback.device_data_callback(device, CallbackInfo{});
    for (T v : device) ASSERT_EQ(v, silence_value<T>());
  }

  // Both share one handoff, and nothing but the order of the calls decides who wins: the runtime
  // is taken in the first device callback, not in the constructor.
  DeviceDataCallback<T> winner(handoff, 48000);
  DeviceDataCallback<T> loser(handoff, 48000);
  // This first call also takes the runtime over, so the handoff is held to the same rule as the
  // rendering: no allocation and no release.
  test::RealtimeGuard guard;
  winner.device_data_callback(device, CallbackInfo{1s, 1s + 5ms});
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_TRUE(winner.owns_runtime());
  ASSERT_EQ(log->size(), 3u);  // 128, 128, 44
  EXPECT_EQ(log->calls[2].frames, 44u);
  for (std::size_t i = 0; i < device.size(); i += 2) {
    ASSERT_EQ(device[i], convert_sample<T>(1.0f));
    ASSERT_EQ(device[i + 1], convert_sample<T>(-1.0f));
  }

  // The loser stays silent for the life of its stream.
  for (int call = 0; call < 3; ++call) {
    std::fill(device.begin(), device.end(), convert_sample<T>(0.5f));
    loser.device_data_callback(device, CallbackInfo{});
    for (T v : device) ASSERT_EQ(v, silence_value<T>());
  }
  EXPECT_FALSE(loser.owns_runtime());
  // Still the winner's three renders: the loser's calls wrote silence without reaching the
  // renderer.
  EXPECT_EQ(log->size(), 3u);
}

TEST(DeviceDataCallback, PlaybackInstantIsTheLocalClockPlusTheLatency) {
  auto log = std::make_shared<RenderLog>();
  auto handoff = std::make_shared<RendererHandoff>(make_runtime(constant(log, 0.0f, 0.0f), 1, 256, 48000));
  DeviceDataCallback<float> callback(handoff, 48000);
  std::vector<float> device(512);

  // The callback reads the local clock somewhere between these two readings, so the instant must
  // lie between them once the 20 ms of latency are added. The device's own 3 s must not show up in
  // it.
  const auto before = std::chrono::steady_clock::now();
  callback.device_data_callback(device, CallbackInfo{3s, 3s + 20ms});
  const auto after = std::chrono::steady_clock::now();
  ASSERT_EQ(log->size(), 2u);
  ASSERT_TRUE(log->calls[0].instant && log->calls[1].instant);
  EXPECT_GE(*log->calls[0].instant, before + 20ms);
  EXPECT_LE(*log->calls[0].instant, after + 20ms);
  EXPECT_NEAR(std::chrono::duration<double>(*log->calls[1].instant - *log->calls[0].instant).count(), 256.0 / 48000.0,
              1e-9);

  // Played before asked for, or later than 2 s: no instant for any chunk.
  callback.device_data_callback(device, CallbackInfo{3s, 2s});
  // The latencies are -1 s and 3 s, both outside 0..2 s. Two calls of two chunks each bring the
  // log from 2 to 6.
  callback.device_data_callback(device, CallbackInfo{3s, 6s});
  ASSERT_EQ(log->size(), 6u);
  for (std::size_t k = 2; k < 6; ++k) EXPECT_FALSE(log->calls[k].instant.has_value()) << k;
}

TEST(DeviceDataCallback, MadeForEachFormat) {
  for (SampleFormat format : kSampleFormats) {
    auto log = std::make_shared<RenderLog>();
    auto handoff = std::make_shared<RendererHandoff>(make_runtime(constant(log, 1.0f, 1.0f), 1, 8, 48000));
    auto callback = make_device_data_callback(format, handoff, 48000);
    // The format is a runtime value, and the visitor turns it into the matching sample type. The
    // vector must have exactly that type, since the buffer receives a bare pointer and a count
    // along with the format.
    visit_sample_format(format, [&](auto sample) {
      using T = decltype(sample);
      std::vector<T> device(8);
      callback->on_buffer(DeviceBuffer(format, device.data(), device.size()), CallbackInfo{});
      for (T v : device) EXPECT_EQ(v, convert_sample<T>(1.0f)) << sample_format_name(format);
    });
    EXPECT_TRUE(handoff->taken()) << sample_format_name(format);
  }
}

// A stop: the owner asks, the callback fades to silence over 10 ms (480
// frames at 48 kHz) without allocating, keeps playing silence and says the
// stream is quiet only once its clock has passed the instant at which the end
// of the fade is heard.
TEST(DeviceDataCallback, FadesToSilenceWhenAskedAndIsQuietOnceTheFadeWasHeard) {
  auto log = std::make_shared<RenderLog>();
  auto handoff = std::make_shared<RendererHandoff>(make_runtime(constant(log, 1.0f, -1.0f), 2, 256, 48000));
  auto fade = std::make_shared<StopFadeSignal>();
  DeviceDataCallback<float> callback(handoff, 48000, fade);
  std::vector<float> device(256 * 2);
  std::vector<float> heard;
  std::chrono::nanoseconds clock{0};
  const auto latency = 40ms;  // about 7.5 buffers still on their way to the device
  // Plays one buffer and moves a simulated clock on by its length, 256 frames or 5,333,333 ns, so
  // the 40 ms of latency pass without real waiting. Only the left channel is kept, and it is
  // stored after the guard is disarmed because growing the vector may allocate.
  const auto play = [&] {
    test::RealtimeGuard guard;
    callback.device_data_callback(device, CallbackInfo{clock, clock + latency});
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    for (std::size_t i = 0; i < 256; ++i) heard.push_back(device[2 * i]);
    clock += std::chrono::nanoseconds(256 * 1'000'000'000ll / 48000);
  };

  play();
  play();
  EXPECT_FALSE(fade->quiet());
  // Index of the first faded frame, 512 after two buffers. It holds because no buffer is played
  // between here and the moment the request is seen.
  const std::size_t fade_from = heard.size();
  // The wait blocks until the callback reports quiet, so it needs a thread of its own while this
  // one goes on playing buffers.
  std::thread owner([&] { EXPECT_TRUE(fade->fade_and_wait(5s)); });
  while (!fade->requested()) std::this_thread::yield();
  // The fade's buffers (480 frames: two), then silence until the end of the
  // fade has been heard 40 ms later.
  int buffers_to_quiet = 0;
  // The cap of 100 buffers ends the loop if quiet is never reported, so the test fails instead of
  // hanging.
  while (!fade->quiet() && buffers_to_quiet < 100) {
    play();
    ++buffers_to_quiet;
  }
  owner.join();
  // The fade ends 10 ms after it starts and is heard 40 ms later. 50 ms are about 9.4 buffers of
  // 5.33 ms, so 9 to 11 are accepted.
  EXPECT_GE(buffers_to_quiet, 2 + 7);
  EXPECT_LE(buffers_to_quiet, 2 + 9);

  // Full level before, a falling gain with no step larger than the steepest
  // part of the curve allows, below -60 dBFS in its last millisecond, and
  // exact silence after.
  for (std::size_t i = 0; i < fade_from; ++i) ASSERT_EQ(heard[i], 1.0f) << i;
  // The first comparison reaches back to the last sample at full level, so a jump where the fade
  // begins counts too. An even fall would take steps of 1 / 480, about 0.002.
  float largest_step = 0.0f;
  for (std::size_t i = fade_from; i < fade_from + 480; ++i) {
    ASSERT_LE(heard[i], heard[i - 1]) << i;
    largest_step = std::max(largest_step, heard[i - 1] - heard[i]);
  }
  EXPECT_LT(largest_step, 0.005f);  // a hard cut would be 1.0
  for (std::size_t i = fade_from + 480 - 48; i < fade_from + 480; ++i) EXPECT_LT(heard[i], 1e-3f) << i;
  // The fade ends 32 frames before the end of its second buffer, so silence has to begin in the
  // middle of a buffer.
  for (std::size_t i = fade_from + 480; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f) << i;
}

TEST(DeviceDataCallback, AStopBeforeTheRuntimeArrivedIsQuietAtOnce) {
  auto empty = std::make_shared<RendererHandoff>(std::nullopt);
  auto fade = std::make_shared<StopFadeSignal>();
  DeviceDataCallback<float> callback(empty, 48000, fade);
  // Starts at half level, so the zeros checked at the end must have been written by the callback.
  std::vector<float> device(64, 0.5f);
  std::thread owner([&] { EXPECT_TRUE(fade->fade_and_wait(5s)); });
  while (!fade->requested()) std::this_thread::yield();
  // Without a runtime there is no sound to fade, so this single call must release the owner. If it
  // did not, the wait would run into its 5 s limit and return false.
  callback.device_data_callback(device, CallbackInfo{});
  owner.join();
  for (float v : device) EXPECT_EQ(v, 0.0f);
}

TEST(DeviceDataCallback, AStreamThatStoppedCallingBackIsGivenUpOnAfterTheLimit) {
  // No callback ever runs here, so nothing can report quiet and the wait must return false after
  // its limit. The request stays set even so.
  StopFadeSignal fade;
  EXPECT_FALSE(fade.fade_and_wait(20ms));
  EXPECT_TRUE(fade.requested());
}

}  // namespace
}  // namespace tambrelo
