/*
 * Runs an engine split into an owner side, which sends commands and reads status, and an audio
 * side, which renders. The audio side is called directly or handed to a render-ahead worker that
 * fills blocks before the callback asks for them. The two sides meet in shared records: the frame
 * clock block, the worker's watch and the engine's published status. Tests take their handles on
 * those records before the renderer or clock is moved away, and read an instrument's calls after
 * the thread that rendered it has been joined.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "runtime_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/mpe/mpe_receiver.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::always_rendering;
using test::make_engine;
using test::make_runtime;
using test::Script;
using test::Slot;

// Moves the renderer to the heap because the render-ahead slot takes ownership of it. The reset
// leaves the runtime without a renderer, so work that goes through runtime.audio(), such as
// installing a frame clock, has to come first.
std::unique_ptr<EngineRenderer> boxed(test::Runtime& runtime) {
  auto renderer = std::make_unique<EngineRenderer>(std::move(*runtime.renderer));
  runtime.renderer.reset();
  return renderer;
}

TEST(EngineFrameClock, EachBlockPublishesItsHostFrameAndPlaybackInstant) {
  auto rig = make_engine({always_rendering()});
  auto runtime = make_runtime(std::move(*rig.engine));
  FrameClockPublisher clock = make_frame_clock(std::chrono::steady_clock::now() - 1s);
  // The block is fetched before the publisher moves into the renderer; it is the reader's end of
  // the clock from then on.
  auto block = clock.block();
  runtime.audio().install_frame_clock(std::move(clock));
  test::Stereo out(256);
  runtime.audio().render_stereo(out.left, out.right);
  auto anchor = read_frame_clock(*block);
  ASSERT_TRUE(anchor && anchor->valid);
  EXPECT_EQ(anchor->frame_position, 0u);
  EXPECT_EQ(anchor->frames, 256u);
  EXPECT_FALSE(anchor->has_driver_time);

  const auto heard = std::chrono::steady_clock::now() + 20ms;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(heard.time_since_epoch()).count();
  // The instant is given as whole seconds and the nanoseconds left over, so the 64-bit count is
  // split by division and remainder.
  runtime.audio().set_playback_instant(PlaybackInstant::at(static_cast<std::uint64_t>(ns / 1'000'000'000),
                                                           static_cast<std::uint32_t>(ns % 1'000'000'000)));
  runtime.audio().render_stereo(out.left, out.right);
  anchor = read_frame_clock(*block);
  EXPECT_EQ(anchor->frame_position, 256u);
  EXPECT_TRUE(anchor->has_driver_time);
  // The gap comes out a little under 20 ms, because time passes between taking heard and the
  // callback's own reading. The limit of 15 ms leaves 5 ms for that.
  EXPECT_EQ(anchor->driver_ns - anchor->callback_ns > 15'000'000u, true);
  // Taken by the block: the next one has none.
  runtime.audio().render_stereo(out.left, out.right);
  EXPECT_FALSE(read_frame_clock(*block)->has_driver_time);
}

TEST(EngineRenderAhead, WithoutAConfigurationTheSlotRendersDirectly) {
  auto rig = make_engine({always_rendering()});
  auto runtime = make_runtime(std::move(*rig.engine));
  // With no configuration there is no worker: the slot holds the renderer and each call runs the
  // engine on the calling thread.
  auto slot = spawn_render_ahead(boxed(runtime), std::nullopt);
  ASSERT_TRUE(slot);
  ASSERT_NE(slot->direct(), nullptr);
  EXPECT_EQ(slot->render_ahead(), nullptr);
  test::Stereo out(128, 96);
  slot->render_stereo(out.left, out.right);
  // The channels are 128 and 96 frames long and the shorter one sets the count, so frame 100 of
  // the left channel lies beyond what was rendered.
  EXPECT_EQ(rig.track(0).frames_rendered(), 96u);
  EXPECT_EQ(out.left[100], 0.0f);
}

TEST(EngineRenderAhead, ABadConfigurationClosesTheRenderersFrameClock) {
  auto rig = make_engine({always_rendering()});
  auto runtime = make_runtime(std::move(*rig.engine));
  FrameClockPublisher clock = make_frame_clock();
  auto block = clock.block();
  runtime.audio().install_frame_clock(std::move(clock));
  // 17 ahead blocks is one above the limit. The renderer has already been handed over by then, so
  // the failure path has to dispose of it.
  auto slot = spawn_render_ahead(boxed(runtime), RenderAheadConfig{256, 17});
  ASSERT_FALSE(slot);
  EXPECT_EQ(display(slot.error()),
            "invalid input: render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks");
  // The test's handle keeps the block readable after the renderer is gone, and the flag tells a
  // clock reader to expect no more frames.
  EXPECT_EQ(block->closed.load(), 1);
}

TEST(EngineRenderAhead, AWorkerRendersTheEngineAheadOfTheCallback) {
  auto rig = make_engine({always_rendering()});
  test::ScriptedInstrument& instrument = rig.track(0);
  auto runtime = make_runtime(std::move(*rig.engine));
  FrameClockPublisher clock = make_frame_clock();
  auto block = clock.block();
  runtime.audio().install_frame_clock(std::move(clock));
  auto slot = spawn_render_ahead(boxed(runtime), RenderAheadConfig{256, 4});
  ASSERT_TRUE(slot) << display(slot.error());
  ASSERT_NE(slot->render_ahead(), nullptr);
  // The owner learns of the worker through this watch; its state, its failure message and the stop
  // on release are all checked through the owner.
  runtime.owner().watch_render_ahead(slot->render_ahead()->watch());
  EXPECT_EQ(runtime.owner().render_ahead().state(), WorkerState::Prepared);
  EXPECT_FALSE(runtime.owner().failure_message());

  // The worker owns the renderer now; the note goes in from this thread and is
  // heard once the worker's look-ahead reaches it.
  ASSERT_TRUE(runtime.owner().try_send(EngineCommand::track_event(0, TrackEvent::note_on(60, 0.0f, 1.0f))));
  test::Stereo out(256);
  bool heard = false;
  test::RealtimeGuard guard;
  // The note passes through the command queue and the blocks already rendered ahead, so it takes
  // several callbacks to be heard. The sleep gives the worker time to refill, and the bound of 40
  // ends the test if the note does not come.
  for (int b = 0; b < 40 && !heard; ++b) {
    slot->render_stereo(out.left, out.right);
    heard = out.left[255] == 0.25f;
    std::this_thread::sleep_for(1ms);
  }
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_TRUE(heard);
  // The handle publishes the callback's frame, not the worker's.
  const auto anchor = read_frame_clock(*block);
  ASSERT_TRUE(anchor && anchor->valid);
  // Callbacks take whole blocks of 256 frames, and at most 40 of them ran, so the last one started
  // before frame 10240.
  EXPECT_EQ(anchor->frame_position % 256, 0u);
  EXPECT_LT(anchor->frame_position, 40u * 256u);

  // Release stops and joins the worker first.
  const RenderAheadWatch watch = runtime.owner().render_ahead();
  runtime.owner().release();
  EXPECT_EQ(watch.state(), WorkerState::EndedOnRequest);
  (void)instrument;  // dropped with the renderer by the worker
}

// Over-reports its frames: the worker ends with an error after preparing.
class OverReporting final : public RenderAheadSource {
 public:
  // Claims one frame more than it was asked for, a count the worker cannot accept.
  SourceRender render_for_source(std::span<float>, std::span<float>, std::uint64_t frames) override {
    return {frames + 1, false};
  }
};

TEST(EngineRenderAhead, TheHandleReportsAFailedWorker) {
  auto rig = make_engine({always_rendering()});
  auto runtime = make_runtime(std::move(*rig.engine));
  auto started = start_render_ahead(std::make_unique<OverReporting>(), {8, 2}, std::nullopt, std::nullopt);
  // Starting succeeds even with this source, because the fault lies in rendering and not in the
  // setup; it shows up through the watch afterwards.
  ASSERT_TRUE(started);
  runtime.owner().watch_render_ahead((*started)->watch());
  EXPECT_EQ(runtime.owner().failure_message(), "render-ahead source failed");
  const RenderReceipt receipt = runtime.owner().render_ahead().receipt();
  EXPECT_EQ(receipt.state, 3);
}

// The source is the index of the receiver in the engine options, so 0 reaches the first entry of
// mpe_receivers and 1 the second.
EngineCommand mpe(std::uint8_t source, std::uint32_t message) {
  return EngineCommand::make(static_cast<std::uint32_t>(EngineCommandTag::MpeMessage),
                             MpeMessagePayload{message, source});
}

TEST(EngineMpe, TwoReceiversDriveTheirTracksThroughARunningEngine) {
  Script identified = always_rendering();
  // Lets notes arrive as identified events, which carry the identity that the checks at the end
  // compare.
  identified.accepts_identified = true;
  EngineOptions options;
  // The first receiver splits its channels into two zones of seven members, on tracks 0 and 1. The
  // second has a single zone of fifteen on track 2. Their identity tags differ so that notes from
  // both can be told apart.
  options.mpe_receivers = {
      {.lower_track = 0, .upper_track = 1, .lower_members = 7, .upper_members = 7, .identity_tag = 1},
      {.lower_track = 2, .upper_track = 2, .lower_members = 15, .upper_members = 0, .identity_tag = 2}};
  auto rig = make_engine({identified, identified, identified}, {}, options);
  auto runtime = make_runtime(std::move(*rig.engine));
  const std::shared_ptr<EngineShared> shared = runtime.owner().shared();

  std::atomic<bool> done{false};
  std::uint64_t allocations = 0;
  // This thread alone touches the audio side while it runs; the test thread keeps to the owner and
  // the shared status. The allocation count needs no atomic, because it is read after the join.
  std::thread callback([&] {
    test::Stereo out(256);
    test::RealtimeGuard guard;
    while (!done.load()) {
      runtime.audio().render_stereo(out.left, out.right);
      std::this_thread::sleep_for(200us);
    }
    guard.disarm();
    allocations = guard.allocations();
  });
  // The first column is the receiver, the second the packed message. Channel 1 lies in the first
  // receiver's lower zone and channel 9 in its upper zone. The last note-off repeats the one
  // before it, so it matches no note and marks the end of the list.
  const std::uint32_t messages[][2] = {
      {0, pack_mpe(MpeKind::NoteOn, 1, 60, 100)}, {0, pack_mpe(MpeKind::NoteOn, 9, 64, 100)},
      {1, pack_mpe(MpeKind::NoteOn, 3, 67, 100)}, {0, pack_mpe_bend(1, 12000)},
      {1, pack_mpe(MpeKind::Control, 3, 74, 20)}, {0, pack_mpe(MpeKind::NoteOff, 1, 60)},
      {1, pack_mpe(MpeKind::NoteOff, 3, 67)},     {1, pack_mpe(MpeKind::NoteOff, 3, 67)},
  };
  // A full queue refuses the command; retrying until the callback has drained it keeps the
  // messages complete and in order.
  for (const auto& m : messages) {
    while (!runtime.owner().try_send(mpe(static_cast<std::uint8_t>(m[0]), m[1]))) std::this_thread::yield();
  }
  // The records follow every command: wait until the last one shows.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // Waits for the unmatched note-off that the final message causes. The deadline turns a lost
  // message into a failed check and not an endless loop.
  while (shared->mpe_status(1)->unmatched_note_offs != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  done = true;
  // The instruments' call records are written by the callback thread, so they may be read only
  // after this join.
  callback.join();
  EXPECT_EQ(allocations, 0u);

  const MpeStatus first = *shared->mpe_status(0);
  const MpeStatus second = *shared->mpe_status(1);
  EXPECT_EQ(first.routed_notes, 1u);  // the upper-zone note still sounds
  EXPECT_EQ(second.routed_notes, 0u);
  EXPECT_EQ(second.unmatched_note_offs, 1u);

  // Picks out the identified events; the renders and transport updates recorded between them would
  // upset the counts.
  auto identified_calls = [&](std::size_t track) {
    std::vector<test::Call> out;
    for (const test::Call& c : rig.track(track).calls()) {
      if (c.slot == Slot::IdentifiedEvent) out.push_back(c);
    }
    return out;
  };
  const auto lower = identified_calls(0), upper = identified_calls(1), other = identified_calls(2);
  ASSERT_EQ(lower.size(), 3u);  // start, bend update, end
  ASSERT_EQ(upper.size(), 1u);
  ASSERT_EQ(other.size(), 3u);  // start, timbre update, end
  // The top byte is 0x80 plus the receiver's tag: 0x81 for tag 1 and 0x82 for tag 2. The lower 56
  // bits are 0 for the first note of either receiver, so without the tag the two notes would share
  // an identity.
  EXPECT_EQ(lower[0].identity >> 56, 0x81u);
  EXPECT_EQ(other[0].identity >> 56, 0x82u);
  EXPECT_EQ(lower[0].identity & 0xffffffffffffffu, 0u);
  EXPECT_EQ(other[0].identity & 0xffffffffffffffu, 0u);
  EXPECT_NE(lower[0].identity, other[0].identity);
  // The end must carry the identity of the start, or the instrument could not tell which note to
  // release.
  EXPECT_EQ(lower[2].identity, lower[0].identity);
  EXPECT_EQ(other[2].identity, other[0].identity);
}

}  // namespace
}  // namespace tambrelo
