/*
 * Builds an engine for a device rate and follows it from the build to the sound. The build returns
 * the part that goes into the device callback, and sends the control handle and the optional scope
 * reader through a channel; a test has to take that handoff before it can send notes. The part is
 * then moved into a callback runtime and played, by calling the callback directly or through two
 * virtual streams that compete for it. Checks on the renderer therefore come before the move.
 */
#include "tambrelo/audio-device/output_runtime.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "callback_test_support.hpp"
#include "support/realtime_guard.hpp"
#include "support/virtual_audio_host.hpp"
#include "tambrelo/audio-device/device_callback.hpp"
#include "tambrelo/audio-device/output_devices.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::VirtualAudioHost;
using test::VirtualDeviceSpec;

// The product's track layout: two pianos (the built-in modal piano here), an
// FM and an additive instrument; track 0 selected.
EngineConfig four_track_config() {
  EngineConfig config;
  config.tracks.resize(4);
  config.tracks[0].instrument.value = InstrumentSpec::Piano{PianoSource{}, 48, PianoTone{}};
  config.tracks[1].instrument.value = InstrumentSpec::Piano{PianoSource{}, 48, PianoTone{}};
  config.tracks[2].instrument.value = InstrumentSpec::Fm{32, FmPatch{}};
  config.tracks[3].instrument.value = InstrumentSpec::Additive{AdditiveSpec{}, 24};
  // Track 0 is the one audible track. The tests rely on this: a note on track 1 has to give exact
  // silence, and a note on track 0 has to be heard.
  for (std::size_t i = 0; i < 4; ++i) config.tracks[i].gain = i == 0 ? 1.0f : 0.0f;
  config.master_gain = 0.72f;
  return config;
}

struct Built {
  tl::expected<CallbackEnginePart, PcmError> part;
  Receiver<EngineHandoff> handoffs;
};

// Keeps the receiving end next to the result, so a test can look at both the part and what was
// sent during the build. The sender is moved into the build, which lets a failed build show up as
// a closed channel.
Built build(std::uint32_t rate, bool scope = false, std::uint64_t capacity = 2048) {
  auto [sender, receiver] = unbounded_channel<EngineHandoff>();
  auto part = build_output_runtime(four_track_config(), capacity, rate, scope, std::move(sender));
  return {std::move(part), std::move(receiver)};
}

// Looks the renderer up through part.renderer, so call it before the part is moved into a
// CallbackRuntime. The reference is borrowed and must not be used after the renderer is destroyed.
EngineRenderer& renderer_of(CallbackEnginePart& part) {
  auto* handle = dynamic_cast<EngineRenderHandle*>(part.renderer.get());
  EXPECT_NE(handle, nullptr);
  EXPECT_NE(handle->renderer(), nullptr);
  return *handle->renderer();
}

double peak(const std::vector<float>& samples) {
  double p = 0.0;
  for (float v : samples) p = std::max(p, static_cast<double>(std::fabs(v)));
  return p;
}

TEST(LiveRingCapacity, FollowsTheCommandCapacity) {
  struct Case {
    std::uint64_t requested, slots;
  };
  // 0 stands for a default of 1024. Other values go up to a power of two, with 2 as the smallest
  // and 16384 as the largest: 1 gives 2, 2049 gives 4096, and 100000 would need 131072 but is held
  // at 16384.
  const Case cases[] = {{0, 1024}, {1, 2}, {2, 2}, {3, 4}, {2048, 2048}, {2049, 4096}, {16384, 16384}, {100000, 16384}};
  for (const Case& c : cases) EXPECT_EQ(live_ring_capacity(c.requested), c.slots) << c.requested;
}

TEST(BuildOutputRuntime, BuildsTheEngineAtTheDevicesRateAndQueuesTheHandoff) {
  struct Case {
    std::uint32_t device_rate;
    float engine_rate;
  };
  // The engine rate is held between 8000 and 384000, so 1000 becomes 8000 and 500000 becomes
  // 384000. The part still reports the unchanged device rate.
  for (const Case c : {Case{44100, 44100.0f}, Case{48000, 48000.0f}, Case{1000, 8000.0f}, Case{500000, 384000.0f}}) {
    auto built = build(c.device_rate);
    ASSERT_TRUE(built.part.has_value()) << c.device_rate;
    EXPECT_EQ(built.part->sample_rate, c.device_rate);
    EngineRenderer& renderer = renderer_of(*built.part);
    EXPECT_EQ(renderer.engine().sample_rate(), c.engine_rate) << c.device_rate;
    EXPECT_EQ(renderer.engine().tracks().size(), 4u);
    EXPECT_NE(renderer.diagnostics(), nullptr);
    EXPECT_EQ(built.part->scope, nullptr);

    // Already queued when the build returns.
    auto handoff = built.handoffs.try_recv();
    ASSERT_TRUE(handoff.has_value()) << c.device_rate;
    EXPECT_FALSE(handoff->engine_handle.released());
    EXPECT_EQ(handoff->engine_handle.live_ring().capacity(), 2048u);
    EXPECT_NE(handoff->engine_handle.diagnostics(), nullptr);
    EXPECT_EQ(handoff->engine_handle.shared(), renderer.shared());
    EXPECT_FALSE(handoff->scope_reader.has_value());
    EXPECT_EQ(handoff->engine_handle.failure_message(), std::nullopt);
  }
}

TEST(BuildOutputRuntime, LiveRingFollowsTheRequestedCapacity) {
  auto built = build(48000, false, 0);
  ASSERT_TRUE(built.part.has_value());
  auto handoff = built.handoffs.try_recv();
  ASSERT_TRUE(handoff.has_value());
  EXPECT_EQ(handoff->engine_handle.live_ring().capacity(), 1024u);
}

TEST(BuildOutputRuntime, ASpawnerThatHasGoneStillGetsABuiltRuntime) {
  auto [sender, receiver] = unbounded_channel<EngineHandoff>();
  { auto gone = std::move(receiver); }
  // The receiver was destroyed in the block above, so the handoff can reach nobody. The build must
  // still succeed, because the callback part is returned and not sent.
  auto part = build_output_runtime(four_track_config(), 2048, 48000, false, std::move(sender));
  ASSERT_TRUE(part.has_value());
  EXPECT_NE(part->renderer, nullptr);
}

TEST(BuildOutputRuntime, ScopeOnlyWhenAskedForAndOnlyAtAValidRate) {
  auto with_scope = build(48000, true);
  ASSERT_TRUE(with_scope.part.has_value());
  ASSERT_NE(with_scope.part->scope, nullptr);
  EXPECT_EQ(with_scope.part->scope->sample_rate(), 48000u);
  auto handoff = with_scope.handoffs.try_recv();
  ASSERT_TRUE(handoff.has_value());
  ASSERT_TRUE(handoff->scope_reader.has_value());

  // The callback feeds the scope with what it rendered.
  CallbackRuntime runtime(std::move(*with_scope.part), 2, 256, PromotionState::done());
  std::vector<float> device(2 * 512);
  // 512 frames through a runtime made for 256 frames take two renders, which matches the two
  // entries the reader then holds.
  fill_device_buffer<float>(device, runtime, std::nullopt, 48000);
  EXPECT_EQ(handoff->scope_reader->size(), 2u);

  // Out of range: the build fails, and nothing reaches the spawner.
  auto refused = build(500000, true);
  ASSERT_FALSE(refused.part.has_value());
  EXPECT_EQ(display(refused.part.error()), "invalid input: output scope requires an 8..=384 kHz sample rate");
  // The error is Closed and not an empty queue: the sender went away with the failed build and
  // nothing had been sent. Without a scope the same rate is accepted and the engine runs at
  // 384000.
  EXPECT_EQ(refused.handoffs.try_recv().error(), RecvError::Closed);
}

TEST(BuildOutputRuntime, PlaysThroughTheDeviceCallbackWithoutAllocating) {
  auto built = build(48000);
  ASSERT_TRUE(built.part.has_value());
  auto handoff = built.handoffs.try_recv();
  ASSERT_TRUE(handoff.has_value());
  EngineHandle& engine = handoff->engine_handle;

  auto runtime_handoff =
      std::make_shared<RendererHandoff>(CallbackRuntime(std::move(*built.part), 2, 256, PromotionState::done()));
  DeviceDataCallback<float> callback(runtime_handoff, 48000);
  std::vector<float> device(2 * 1000);

  // Ten device buffers, each under the allocation guard.
  std::uint64_t allocations = 0;
  auto play = [&] {
    std::vector<float> heard;
    for (int i = 0; i < 10; ++i) {
      const auto at = std::chrono::milliseconds(i * 20);
      // The guard covers the callback alone. It is disarmed before heard grows, since that insert
      // can allocate and would be counted against the callback.
      test::RealtimeGuard guard;
      callback.device_data_callback(device, CallbackInfo{at, at + 5ms});
      guard.disarm();
      allocations += guard.allocations() + guard.frees();
      heard.insert(heard.end(), device.begin(), device.end());
    }
    return heard;
  };

  // A note on a track at gain 0 stays silent.
  ASSERT_TRUE(engine.try_send(EngineCommand::track_event(1, TrackEvent::note_on(60, 0.0f, 0.9f))));
  EXPECT_EQ(peak(play()), 0.0);

  // The selected patch's track sounds.
  ASSERT_TRUE(engine.try_send(EngineCommand::track_event(0, TrackEvent::note_on(60, 0.0f, 0.9f))));
  const auto heard = play();
  // The counter has run through both calls of play, so this covers 20 buffers, the silent ones and
  // the sounding ones.
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(peak(heard), 0.01);
  EXPECT_LE(peak(heard), 1.0);
  EXPECT_GT(engine.shared()->blocks_rendered(), 0u);
  EXPECT_EQ(engine.failure_message(), std::nullopt);
}

TEST(BuildOutputRuntime, TheEngineReachesOneOfTwoStreamsOnTheDevicesClock) {
  // As the output worker does it: device, format, engine at the device's rate,
  // then a fixed-buffer stream and a second one built from the same handoff.
  VirtualDeviceSpec spec;
  spec.default_format = {2, 44100, std::nullopt, SampleFormat::I16};
  spec.clock_speed = 10.0;
  VirtualAudioHost host({{spec}, 0, std::nullopt});
  auto device = *select_output_device(host, std::nullopt);
  const StreamFormat format = *output_stream_format(*device, std::nullopt);

  auto built = build(format.sample_rate);
  ASSERT_TRUE(built.part.has_value());
  auto handoff = built.handoffs.try_recv();
  ASSERT_TRUE(handoff.has_value());
  EXPECT_EQ(renderer_of(*built.part).engine().sample_rate(), 44100.0f);
  ASSERT_TRUE(handoff->engine_handle.try_send(EngineCommand::track_event(0, TrackEvent::note_on(69, 0.0f, 1.0f))));

  auto runtime = std::make_shared<RendererHandoff>(
      CallbackRuntime(std::move(*built.part), format.channels, 256, PromotionState::done()));
  auto status = std::make_shared<StreamStatusCell>();
  const StreamConfig config{format.channels, format.sample_rate, 256};
  auto first =
      device->build_output_stream(config, format.sample_format,
                                  make_device_data_callback(format.sample_format, runtime, format.sample_rate), status);
  auto second =
      device->build_output_stream(config, format.sample_format,
                                  make_device_data_callback(format.sample_format, runtime, format.sample_rate), status);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Drops the test's own share. From here the callbacks are the owners, so resetting the first
  // stream can destroy the engine.
  runtime.reset();
  ASSERT_TRUE((*first)->start().has_value());
  auto logs = host.streams(0);
  // The first stream must have run a callback before the second starts; that settles which of them
  // takes the runtime. Started together, either could win, and the checks on logs[0] and logs[1]
  // would depend on timing.
  ASSERT_TRUE(logs[0]->wait_for_callbacks(1, 5s));
  ASSERT_TRUE((*second)->start().has_value());
  ASSERT_TRUE(logs[0]->wait_for_callbacks(20, 5s));
  ASSERT_TRUE(logs[1]->wait_for_callbacks(20, 5s));
  first->reset();  // the engine goes with the winning callback, on this thread
  second->reset();

  // The peak is taken over the kept buffers. The limit of 300 out of 32767 is about 0.9 percent of
  // full scale, enough to tell a note from a few units of rounding.
  std::int16_t loudest = 0;
  for (std::size_t b = 0; b < logs[0]->kept_buffers(); ++b) {
    for (std::int16_t v : logs[0]->samples<std::int16_t>(b))
      loudest = std::max<std::int16_t>(loudest, static_cast<std::int16_t>(std::abs(v)));
  }
  EXPECT_GT(loudest, 300);
  for (std::size_t b = 0; b < logs[1]->kept_buffers(); ++b) {
    for (std::int16_t v : logs[1]->samples<std::int16_t>(b)) ASSERT_EQ(v, 0) << "buffer " << b;
  }
  EXPECT_EQ(logs[0]->callback_allocations() + logs[0]->callback_frees(), 0u);
  EXPECT_EQ(logs[1]->callback_allocations() + logs[1]->callback_frees(), 0u);
  EXPECT_EQ(status->code(), 0);
}

TEST(EnginePlaybackInstant, CarriesSecondsAndNanosecondsOfTheMonotonicClock) {
  // Nanoseconds split into whole seconds and a rest: 12'345'678'901 becomes 12 and 345'678'901.
  // Zero is a real instant and differs from none, while a negative time counts as not present.
  EXPECT_EQ(engine_playback_instant(std::nullopt), PlaybackInstant::none());
  EXPECT_EQ(engine_playback_instant(PlaybackTime(std::chrono::nanoseconds(12'345'678'901))),
            PlaybackInstant::at(12, 345'678'901));
  EXPECT_EQ(engine_playback_instant(PlaybackTime(std::chrono::seconds(0))), PlaybackInstant::at(0, 0));
  EXPECT_FALSE(engine_playback_instant(PlaybackTime(-std::chrono::seconds(1))).present());
}

}  // namespace
}  // namespace tambrelo
