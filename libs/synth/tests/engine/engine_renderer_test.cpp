/*
 * Checks how a runtime's audio side and its owner side work together, block by block. Live
 * commands enter through the owner handle and scheduled ones through the sender with a host frame;
 * a call to render_stereo then takes them in, drives the instruments and fills the buffers.
 * Results are read back from the scripted instruments' call logs, the shared figures, and the
 * recording and diagnostics readers. Apart from one test with a callback thread of its own, both
 * sides run on the test's thread, so whatever was sent before a render is already waiting when
 * that block begins.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime_rig.hpp"
#include "staged_rig.hpp"
#include "support/realtime_guard.hpp"
#include "support/voice_law_instrument.hpp"

namespace tambrelo {
namespace {

using test::always_rendering;
using test::make_engine;
using test::make_runtime;
using test::Runtime;
using test::RuntimeOptions;
using test::Script;
using test::Slot;
using test::Stereo;

EngineCommand note_on(std::uint8_t key, std::uint8_t track = 0, float velocity = 0.8f) {
  return EngineCommand::track_event(track, TrackEvent::note_on(key, 0.0f, velocity));
}
EngineCommand note_off(std::uint8_t key, std::uint8_t track = 0) {
  return EngineCommand::track_event(track, TrackEvent::note_off(key));
}
// Tag 1 (an instrument event) reaches apply_event, which the scripted
// instrument logs: a command count that admission cannot refuse.
EngineCommand counted(std::uint8_t n) {
  return EngineCommand::instrument(0, InstrumentEvent::make(InstrumentEventKind::Subtractive, n));
}

std::size_t calls_of(const test::ScriptedInstrument& instrument, Slot slot) {
  // count_if returns a signed difference; the cast lets the result be compared with unsigned
  // literals without a sign mismatch.
  return static_cast<std::size_t>(std::count_if(instrument.calls().begin(), instrument.calls().end(),
                                                [&](const test::Call& c) { return c.slot == slot; }));
}

// The call log with positions, transport syncs left out.
std::string log_of(const test::ScriptedInstrument& instrument) {
  std::string out;
  for (const auto& c : instrument.calls()) {
    std::string entry;
    switch (c.slot) {
      case Slot::NoteOn: entry = fmt::format("on {}", c.key); break;
      case Slot::NoteOff: entry = fmt::format("off {}", c.key); break;
      case Slot::Render: entry = fmt::format("render {}", c.frames); break;
      // Leaves the switch and the rest of the loop body, so a skipped call adds neither an entry
      // nor a separator.
      case Slot::SyncTransport: continue;
      // An unlisted call still leaves a mark, so an unexpected one breaks an exact comparison
      // instead of vanishing.
      default: entry = "other"; break;
    }
    if (!out.empty()) out += ", ";
    out += fmt::format("{}@{}", entry, c.position);
  }
  return out;
}

Runtime runtime_of(test::EngineRig& rig, RuntimeOptions options = {}) {
  // Moves the engine out of the rig, so rig.engine must not be used afterwards. The rig's raw
  // instrument pointers still work, because the instruments live on the heap and only their
  // ownership moves; they are valid as long as the Runtime lives.
  return make_runtime(std::move(*rig.engine), options);
}

TEST(EngineRenderer, LivePassesFollowTheRingCapacity) {
  struct Case {
    std::uint64_t capacity, passes;
  };
  // The expected values fit the capacity divided by 64, rounded up and limited to 4: 100 needs two
  // passes, 256 needs exactly four, and 1024 stays at four instead of sixteen.
  for (const Case c : {Case{2, 1}, Case{8, 1}, Case{100, 2}, Case{256, 4}, Case{1024, 4}, Case{2048, 4}}) {
    auto rig = make_engine({Script{}});
    Runtime rt = runtime_of(rig, {.live_capacity = c.capacity});
    EXPECT_EQ(rt.audio().live_passes(), c.passes) << c.capacity;
  }
}

TEST(EngineRenderer, TakesAtMost256LiveCommandsPerBlockInPassesOf64) {
  auto rig = make_engine({Script{}});
  auto& instrument = rig.track(0);
  Runtime rt = runtime_of(rig, {.live_capacity = 1024});
  // The cast wraps from command 256 on, which does no harm, since only the number of calls is
  // checked. Four passes of 64 take 256 of the 300, and the other 44 wait in the ring for the
  // second block.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(rt.owner().try_send(counted(static_cast<std::uint8_t>(i))));
  Stereo out(256);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(calls_of(instrument, Slot::ApplyEvent), 256u);
  EXPECT_EQ(rt.owner().live_ring().size(), 44u);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(calls_of(instrument, Slot::ApplyEvent), 300u);
  EXPECT_EQ(rt.owner().live_ring().size(), 0u);
}

TEST(EngineRenderer, ARingOfOnePassTakesAtMost64) {
  auto rig = make_engine({Script{}});
  auto& instrument = rig.track(0);
  Runtime rt = runtime_of(rig, {.live_capacity = 64});
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(rt.owner().try_send(counted(1)));
  Stereo out(64);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(calls_of(instrument, Slot::ApplyEvent), 64u);
}

// Hand-overs, then live commands, then scheduled commands at their frames in
// one render of the whole block, then the reports.
TEST(RenderBlock, RunsItsStepsInOrder) {
  // The script must render even without a sounding voice, or the log would lack the render entries
  // that show where the block was split.
  auto rig = make_engine({always_rendering()});
  auto& instrument = rig.track(0);
  Runtime rt = runtime_of(rig);
  auto [writer, reader] = *recording_channel(64, 48000.0);
  rt.audio().attach_recording(std::move(writer));

  // A batch that installs a sequence note at frame 0 and starts playback ...
  auto batch = std::make_unique<SequenceBatch>();
  // Key 50 is due at frame 0 but is missing from the expected log: the live stop runs after the
  // batch has started playback and before anything is rendered. The sequence itself stays
  // installed, which the check on notes() shows.
  batch->replacements.push_back({0, std::vector<SequenceNote>{{0, 50, 0.0f, 0.8f, 50}}, 50});
  batch->play_state = SequenceBatch::PlayState::Play;
  // Null means the mailbox took the batch; anything else would be a batch handed back.
  ASSERT_EQ(rt.owner().batches().deposit(std::move(batch)), nullptr);
  // ... a live stop that must come after it, and a live note-off that must
  // come before the scheduled note-on of the same key at frame 0.
  ASSERT_TRUE(rt.owner().try_send(EngineCommand::playback(PlaybackCommand::stop())));
  // Uses the same key as the scheduled note-on, so the log tells the order apart: were scheduled
  // commands run first, it would start with "on 62, off 62".
  ASSERT_TRUE(rt.owner().try_send(note_off(62)));
  ASSERT_TRUE(rt.sender.send(0, note_on(62)));
  // Frame 100 lies inside the block and splits it into renders of 100 and 156 frames, together
  // 256.
  ASSERT_TRUE(rt.sender.send(100, note_on(63)));

  Stereo out(256);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(log_of(instrument), "off 62@0, on 62@0, render 100@0, on 63@100, render 156@100");
  // Shows that the stop came after the batch's play; the other way round, playback would still be
  // running.
  EXPECT_EQ(rt.audio().engine().playback().playing, 0);
  EXPECT_EQ(rt.audio().engine().tracks()[0].sequence.notes().size(), 1u);
  // The batch went back; the recording saw it applied, then the live
  // commands at the block's frame and the scheduled ones at theirs.
  EXPECT_EQ(rt.owner().batches().ring().size(), 1u);
  EXPECT_EQ(reader.status(), kRecordingBatchApplied);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> recorded;
  while (auto r = reader.try_pop()) recorded.emplace_back(r->command.tag, r->host_frame);
  // The first record is the stop, with tag 17; the three note commands share tag 12. Only the
  // note-on for key 63 carries frame 100. The batch has no record of its own and shows only in the
  // status.
  EXPECT_EQ(recorded, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{17, 0}, {12, 0}, {12, 0}, {12, 100}}));
  // Reports: the plain block shows in the diagnostics status, then the timing.
  EXPECT_EQ(rt.owner().diagnostics()->status(), 0u);
  // 256 frames at 48000 Hz last 5333.3 microseconds.
  EXPECT_EQ(rt.shared().block_budget_us(), 5333u);
  EXPECT_EQ(rt.sender.figures().host_frame, 256u);
  // Counts the two scheduled note-ons only; the two live commands are not part of this figure.
  EXPECT_EQ(rt.sender.figures().executed, 2u);
}

TEST(RenderBlock, ScheduledCommandsGetTheBudgetTheLiveOnesLeft) {
  auto rig = make_engine({Script{}});
  auto& instrument = rig.track(0);
  Runtime rt = runtime_of(rig);
  // Live and scheduled commands share 256 places per block. After 250 live ones, 6 are left, too
  // few for the group of 10, which is not split but waits as a whole.
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(rt.owner().try_send(counted(1)));
  std::vector<EngineCommand> group(10, counted(2));
  ASSERT_TRUE(rt.sender.send_group(0, group));
  Stereo out(256);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(calls_of(instrument, Slot::ApplyEvent), 250u);  // 6 left: the group waits
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(calls_of(instrument, Slot::ApplyEvent), 260u);
  // The group was meant for frame 0 but ran in the block that starts at frame 256, so each of its
  // ten commands counts as late.
  EXPECT_EQ(rt.sender.figures().late, 10u);
}

TEST(EngineRenderer, RenderStereoRendersTheShorterBufferAndPadsTheOther) {
  Script loud = always_rendering();
  auto rig = make_engine({loud});
  // Plays the note on the instrument itself, before the engine moves into the runtime, so no
  // command has to be sent.
  rig.track(0).note_on(60, 0.0f, 1.0f);
  Runtime rt = runtime_of(rig);
  // With 128 left and 96 right frames, the block is 96 frames long. The host frame and the budget
  // follow that length too: 96 / 48000 s is 2000 microseconds.
  Stereo out(128, 96);
  rt.audio().render_stereo(out.left, out.right);
  for (std::size_t i = 0; i < 96; ++i) {
    ASSERT_EQ(out.left[i], 0.25f) << i;
    ASSERT_EQ(out.right[i], 0.25f) << i;
  }
  for (std::size_t i = 96; i < 128; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
  EXPECT_EQ(rig.track(0).frames_rendered(), 96u);
  EXPECT_EQ(rt.sender.figures().host_frame, 96u);
  EXPECT_EQ(rt.shared().block_budget_us(), 2000u);
}

TEST(EngineRenderer, EveryBlockPublishesItsTimingAgainstTheBudget) {
  struct Case {
    std::uint64_t frames;
    float rate;
    std::uint32_t budget;
  };
  // Budgets are rounded to the nearest microsecond, not cut off: 512 frames at 48000 Hz last
  // 10666.7 and give 10667. An empty block has a budget of 0.
  for (const Case c : {Case{256, 48000.0f, 5333}, Case{512, 48000.0f, 10667}, Case{2048, 48000.0f, 42667},
                       Case{256, 44100.0f, 5805}, Case{0, 48000.0f, 0}}) {
    EXPECT_EQ(block_budget_us(c.frames, c.rate), c.budget) << c.frames << " " << c.rate;
  }
  // 2^40 frames at 8000 Hz last about 1.4e14 microseconds, far beyond 32 bits, so the result stops
  // at the largest value instead of wrapping.
  EXPECT_EQ(block_budget_us(std::uint64_t{1} << 40, 8000.0f), 4294967295u);
  auto rig = make_engine({Script{}});
  Runtime rt = runtime_of(rig);
  Stereo out(256);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(rt.shared().block_budget_us(), 5333u);
  EXPECT_EQ(rt.shared().blocks_rendered(), 1u);
}

// Spins in every render for longer than a short block lasts.
class SlowInstrument final : public Instrument {
 public:
  void note_on(std::uint8_t, float, float) noexcept override {}
  void note_off(std::uint8_t) noexcept override {}
  void all_notes_off() noexcept override {}
  void all_sound_off() noexcept override {}
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float>, std::span<float>) noexcept override {
    // A busy wait on a monotonic clock guarantees at least 400 microseconds per call; a fast
    // machine cannot shorten it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(400);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  // No note is ever sent to this instrument, so it must not report silence, or the engine could
  // leave out the render and with it the delay.
  bool is_silent() const noexcept override { return false; }
  std::uint64_t active_voice_count() const noexcept override { return 0; }
  bool is_key_sounding(std::uint8_t) const noexcept override { return false; }
  void reset() noexcept override {}
};

TEST(EngineRenderer, ABlockRenderedSlowerThanItLastsCountsAnOverrun) {
  EngineConfig config;
  config.tracks.resize(1);
  EngineOptions options;
  // The rig can only build scripted instruments, so this engine gets a builder of its own.
  options.instrument_builder = [](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                  bool) -> InstrumentResult { return std::make_unique<SlowInstrument>(); };
  Runtime rt = make_runtime(*build_engine(48000.0f, std::move(config), nullptr, std::move(options)));
  Stereo out(8);  // 167 microseconds
  rt.audio().render_stereo(out.left, out.right);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(rt.shared().block_budget_us(), 167u);
  // Only a lower bound can be checked, as the scheduler may make a render longer. 400 microseconds
  // against a budget of 167 is an overrun in either case, once for each of the two blocks.
  EXPECT_GE(rt.shared().last_render_us(), 400u);
  EXPECT_EQ(rt.shared().overrun_count(), 2u);
}

TEST(EngineHandle, AFullRingRefusesAndStaysUnchanged) {
  auto rig = make_engine({Script{}});
  auto& instrument = rig.track(0);
  Runtime rt = runtime_of(rig, {.live_capacity = 8});
  for (std::uint8_t i = 0; i < 8; ++i) ASSERT_TRUE(rt.owner().try_send(counted(i)));
  EXPECT_FALSE(rt.owner().try_send(counted(99)));
  EXPECT_EQ(rt.owner().live_ring().size(), 8u);
  Stereo out(64);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(calls_of(instrument, Slot::ApplyEvent), 8u);
  // A taken producer flag refuses too, even with room.
  auto& ring = const_cast<LiveCommandRing::Producer&>(rt.owner().live_ring());
  // The render above emptied the ring, so the refusal that follows can only come from the held
  // flag, not from lack of room.
  ASSERT_TRUE(ring.hold_flag_for_test());
  EXPECT_FALSE(rt.owner().try_send(counted(1)));
  ring.release_flag_for_test();
  EXPECT_TRUE(rt.owner().try_send(counted(1)));
}

TEST(EngineHandle, TrySendFreesRetiredBatchesFirstEvenWhenRefusing) {
  auto rig = make_engine({Script{}});
  Runtime rt = runtime_of(rig, {.live_capacity = 2});
  ASSERT_EQ(rt.owner().batches().deposit(std::make_unique<SequenceBatch>()), nullptr);
  Stereo out(64);
  rt.audio().render_stereo(out.left, out.right);
  // The render has taken the batch and put it in the return ring, where it stays until the owner's
  // side collects it.
  EXPECT_EQ(rt.owner().batches().ring().size(), 1u);
  // Another producer has filled the live ring meanwhile.
  auto& ring = const_cast<LiveCommandRing::Producer&>(rt.owner().live_ring());
  // Pushes straight into the ring, because try_send would itself free the returned batch and spoil
  // the check below.
  ASSERT_TRUE(ring.try_push(counted(1)));
  ASSERT_TRUE(ring.try_push(counted(2)));
  EXPECT_FALSE(rt.owner().try_send(counted(3)));
  EXPECT_EQ(rt.owner().batches().ring().size(), 0u);
}

TEST(EngineRenderer, APendingReturnedBatchGoesBackFirst) {
  auto rig = make_engine({Script{}});
  auto [producer, consumer] = LiveCommandRing::with_capacity(8);
  auto [slot, owner] = make_retire_ring<SequenceBatch>(8);
  auto [sender, receiver] = command_queue(0);
  EngineRenderer renderer(std::move(*rig.engine), std::move(consumer), std::move(slot),
                          std::make_unique<SequenceBatch>(), std::move(receiver));
  // The batch passed to the constructor is already in the return ring, before any block has been
  // rendered.
  EXPECT_EQ(owner.ring().size(), 1u);
}

TEST(EngineHandle, FailureMessageIsNoneOnAPlainEngine) {
  auto rig = make_engine({Script{}});
  Runtime rt = runtime_of(rig);
  Stereo out(256);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(rt.owner().failure_message(), std::nullopt);
}

TEST(EngineRenderer, AShortRenderIsPaddedReportedAndRecorded) {
  test::StagedRig rig = test::staged_engine("s");
  // The fault comes at the 100th attempt, so 99 frames are good and the other 157 of the block
  // must be zero.
  rig.staged[0]->fault_on_attempt = 100;
  Runtime rt = make_runtime(std::move(*rig.engine));
  auto [writer, reader] = *recording_channel(64, 48000.0);
  rt.audio().attach_recording(std::move(writer));
  Stereo out(256);
  rt.audio().render_stereo(out.left, out.right);
  for (std::size_t i = 0; i < 99; ++i) ASSERT_EQ(out.left[i], 0.25f) << i;
  for (std::size_t i = 99; i < 256; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
  EXPECT_EQ(reader.status(), kRecordingWrongTarget);
  EXPECT_EQ(rt.owner().failure_message(), std::optional<std::string>("source rendering failed"));
  // The diagnostics carry the stopped outcome.
  auto record = rt.owner().diagnostics()->try_pop();
  ASSERT_TRUE(record);
  // The record keeps the length asked for, while the outcome below holds the 99 frames that were
  // really rendered.
  EXPECT_EQ(record->frames, 256u);
  EXPECT_EQ(record->host_frame, 0u);
  EXPECT_EQ(record->payload.outcome.kind, SegmentOutcome::Kind::Stopped);
  EXPECT_EQ(record->payload.outcome.frames_rendered, 99u);
  EXPECT_EQ(rt.owner().diagnostics()->status(), 3u);
  // The next block starts where the short one stopped.
  rt.audio().render_stereo(out.left, out.right);
  // The host frame moves on by the rendered 99 frames, not by the 256 of the buffer.
  EXPECT_EQ(rt.owner().diagnostics()->try_pop()->host_frame, 99u);
}

TEST(EngineRenderer, TheRenderTakesThePlaybackInstant) {
  auto rig = make_engine({Script{}});
  Runtime rt = runtime_of(rig);
  EXPECT_FALSE(rt.audio().playback_instant().present());
  rt.audio().set_playback_instant(PlaybackInstant::at(12, 500));
  EXPECT_TRUE(rt.audio().playback_instant().present());
  Stereo out(64);
  rt.audio().render_stereo(out.left, out.right);
  // An instant serves one block: the render uses it up, so it has to be set again before each
  // block that needs one.
  EXPECT_EQ(rt.audio().playback_instant(), PlaybackInstant::none());
  EXPECT_FALSE(PlaybackInstant::at(1, 1'000'000'000).present());
}

TEST(EngineRenderer, AttachingDiagnosticsReplacesTheWriter) {
  auto rig = make_engine({Script{}});
  Runtime rt = runtime_of(rig);
  // The runtime comes with a diagnostics writer already attached. The new one gets a separate
  // ring, so the reader held by the owner no longer sees what the renderer writes.
  auto second = rt.audio().attach_diagnostics();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->requested_capacity(), 8u);
  EXPECT_FALSE(second->ring().shares_ring_with(rt.owner().diagnostics()->ring()));
  Stereo out(64);
  rt.audio().render_stereo(out.left, out.right);
  // A plain block does not even try to write a record, so the new writer has made no attempts.
  EXPECT_EQ(rt.audio().diagnostics()->attempts(), 0u);
}

TEST(EngineHandle, ReleaseDetachesTheReadersAndRefusesLaterSends) {
  auto rig = make_engine({Script{}});
  Runtime rt = runtime_of(rig);
  auto [writer, reader] = *recording_channel(64, 48000.0);
  rt.audio().attach_recording(std::move(writer));
  // These rings serve only to build a second handle; the runtime keeps its own, which must go on
  // working after the release.
  auto [producer, consumer] = LiveCommandRing::with_capacity(8);
  auto [slot, owner] = make_retire_ring<SequenceBatch>(8);
  // A handle that holds the recording reader, beside the runtime's own.
  EngineHandle handle(std::move(producer), std::move(owner), rt.audio().shared(), std::nullopt, std::move(reader));
  RecordingReader* held = handle.recording();
  ASSERT_TRUE(held && held->attached());
  // Copies the ring's consumer before the release, because the reader behind held belongs to the
  // handle. The copy keeps the ring's extension readable afterwards.
  RecordingRing::Consumer watch = held->ring();
  handle.release();
  EXPECT_TRUE(handle.released());
  EXPECT_FALSE(handle.try_send(counted(1)));
  EXPECT_EQ(handle.shared(), nullptr);
  EXPECT_FALSE(watch.extension().attached.load());
  // Sent through the runtime's own handle, which was not released. The renderer finds out about
  // the lost reader in the next block: it sets the detached status, yet still counts this command
  // as seen.
  ASSERT_TRUE(rt.owner().try_send(note_on(60)));
  Stereo out(64);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(watch.extension().status.load(), kRecordingDetached);
  EXPECT_EQ(watch.extension().commands_seen.load(), 1u);
}

// The device callback on its own thread renders 256-frame blocks while the
// owning thread plays a note on the selected patch's track (gain 1) and one on
// a track at gain 0.
TEST(EngineRuntime, ANoteSentFromTheOwningThreadSoundsOnlyOnTheSelectedTrack) {
  EngineConfig config;
  config.tracks.resize(4);
  for (std::size_t i = 1; i < 4; ++i) config.tracks[i].gain = 0.0f;
  Script selected;
  Script muted;
  // A level other than the selected track's makes a leak visible: a muted track at full gain would
  // turn 0.25 into 0.375.
  muted.level = 0.125f;
  auto rig = make_engine({selected, muted, muted, muted}, std::move(config));
  Runtime rt = runtime_of(rig);

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> blocks{0};
  float last_left = -1.0f, last_right = -1.0f, loudest = 0.0f;
  std::uint64_t allocations = 0;
  std::thread callback([&] {
    std::vector<float> left(256), right(256);
    // Created after the buffers, so their allocation is not counted; from here on the loop must
    // allocate nothing.
    test::RealtimeGuard guard;
    while (!stop.load(std::memory_order_acquire)) {
      rt.audio().render_stereo(left, right);
      for (float v : left) loudest = std::max(loudest, std::fabs(v));
      last_left = left[255];
      last_right = right[255];
      blocks.fetch_add(1, std::memory_order_release);
    }
    allocations = guard.allocations();
  });
  const auto wait_for = [&](auto&& done) {
    // The deadline turns a stalled callback into a failed check instead of a test that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Asks once more after the loop, so a condition met right at the deadline still counts.
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return blocks.load() >= 4; }));
  EXPECT_EQ(rt.shared().active_voices(), 0u);
  ASSERT_TRUE(rt.owner().try_send(note_on(60, 0)));
  ASSERT_TRUE(rt.owner().try_send(note_on(64, 1)));
  const std::uint64_t sent_at = blocks.load();
  // Waits for both voices, as the one on the track at gain 0 is counted too, and then for some
  // further blocks, so that last_left and last_right come from a block in which both notes sound.
  ASSERT_TRUE(wait_for([&] { return rt.shared().active_voices() == 2 && blocks.load() >= sent_at + 4; }));
  stop.store(true, std::memory_order_release);
  // The levels and the allocation count are plain variables written by the callback thread; they
  // may be read only after the join.
  callback.join();

  EXPECT_EQ(calls_of(rig.track(0), Slot::NoteOn), 1u);
  EXPECT_EQ(calls_of(rig.track(1), Slot::NoteOn), 1u);
  EXPECT_EQ(last_left, 0.25f);  // the selected track alone
  EXPECT_EQ(last_right, 0.25f);
  // The maximum over all blocks, so even a single block with sound from a muted track would show.
  EXPECT_EQ(loudest, 0.25f);
  EXPECT_EQ(allocations, 0u);
}

// Voices start, are stolen and released; every command tag is dispatched,
// live and scheduled, with diagnostics and a recording attached: the audio
// thread allocates nothing.
TEST(EngineRuntime, NothingOnTheAudioThreadAllocates) {
  std::vector<test::VoiceLawInstrument*> law;
  std::vector<test::ScriptedInstrument*> scripted;
  EngineConfig config;
  config.tracks.resize(4);
  config.tracks[3].gain = 0.0f;
  EngineOptions options;
  std::size_t next = 0;
  options.instrument_builder = [&](float rate, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                   bool) -> InstrumentResult {
    const std::size_t index = next++;
    // Relies on the builder being called in track order: tracks 1 and 2 become scripted
    // instruments, while tracks 0 and 3 become law[0] and law[1].
    if (index == 1 || index == 2) {
      Script script = always_rendering();
      script.accepts_identified = true;
      script.accepts_parameters = true;
      auto i = std::make_unique<test::ScriptedInstrument>(script);
      scripted.push_back(i.get());
      return i;
    }
    AdsrSettings quick;
    // 5 ms are 240 frames at 48000 Hz, so released voices are well over by the end of the eight
    // closing blocks.
    quick.release_ms = 5.0f;
    auto i = std::make_unique<test::VoiceLawInstrument>(rate, 4, quick);
    law.push_back(i.get());
    return i;
  };
  auto engine = build_engine(48000.0f, std::move(config), nullptr, std::move(options));
  ASSERT_TRUE(engine);
  Runtime rt = make_runtime(std::move(*engine));
  auto [writer, reader] = *recording_channel(4096, 48000.0);
  rt.audio().attach_recording(std::move(writer));

  std::vector<EngineCommand> every;
  for (std::uint32_t kind = 0; kind <= 8; ++kind) {
    every.push_back(EngineCommand::instrument(1, InstrumentEvent::make(static_cast<InstrumentEventKind>(kind), kind)));
  }
  struct ExpressionEvent {
    std::uint64_t sub_kind = kControlEventChannelExpression;
    ChannelExpression expression{2.0f, 0.5f, 0.25f, 0.75f};
  };
  every.push_back(EngineCommand::instrument(1, InstrumentEvent::make(InstrumentEventKind::Modular, ExpressionEvent{})));
  every.push_back(EngineCommand::nop());
  every.push_back(EngineCommand::mpe_message(0, 0x403C90));
  every.push_back(EngineCommand::mpe_reset(0));
  NoteStart start;
  start.identity = 77;
  start.velocity = 0.9f;
  start.key = 70;
  every.push_back(EngineCommand::track_event(1, TrackEvent::of(IdentifiedEvent::make_start(start))));
  every.push_back(EngineCommand::track_event(1, TrackEvent::of(IdentifiedEvent::make_end(77))));
  every.push_back(EngineCommand::track_event(0, TrackEvent::sustain(true)));
  // The pedal must be up again before the later note-offs, or it could hold the voices of track 0
  // and keep their count from falling to zero.
  every.push_back(EngineCommand::track_event(0, TrackEvent::sustain(false)));
  every.push_back(EngineCommand::track_event(2, TrackEvent::all_notes_off()));
  every.push_back(EngineCommand::track_event(2, TrackEvent::all_sound_off()));
  every.push_back(EngineCommand::track_gain(0, 0.8f));
  every.push_back(EngineCommand::master_gain(0.9f));
  every.push_back(EngineCommand::track_mute(2, 1));
  every.push_back(EngineCommand::track_mute(2, 0));
  every.push_back(EngineCommand::playback(PlaybackCommand::loop(true, 0, 48000)));
  every.push_back(EngineCommand::playback(PlaybackCommand::play()));
  every.push_back(EngineCommand::playback(PlaybackCommand::seek(10)));
  every.push_back(EngineCommand::playback(PlaybackCommand::stop()));
  every.push_back(EngineCommand::transport(TransportChange::at_beat(4.0, 1).with_tempo(90.0)));
  every.push_back(EngineCommand::effect_parameter(EffectScope::Master, 0, 0, 0, 0.5));
  every.push_back(EngineCommand::effect_reset(EffectScope::Track, 0));
  std::vector<std::uint32_t> tags;
  for (const auto& c : every) tags.push_back(c.tag);
  // Sorting first brings equal tags together, which std::unique needs. Commands that share a tag,
  // such as the track events, then count once.
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  ASSERT_EQ(tags.size(), 20u);  // 0..20 without 13

  std::uint64_t allocations = 0, frees = 0;
  Stereo out(256);
  const auto render = [&] {
    // The guard lives only as long as this call, so allocations made by the test between blocks,
    // for instance while sending, are left out.
    test::RealtimeGuard guard;
    rt.audio().render_stereo(out.left, out.right);
    allocations += guard.allocations();
    frees += guard.frees();
  };
  render();
  // Five keys on a four-voice track: the fifth steals; the same on track 3.
  for (std::uint8_t key = 60; key < 65; ++key) {
    ASSERT_TRUE(rt.owner().try_send(note_on(key, 0)));
    // Frames 360 to 364 fall in the second block, which covers 256 to 511, so scheduled voice
    // stealing is exercised in the same block as the live one.
    ASSERT_TRUE(rt.sender.send(300 + key, note_on(key, 3)));
  }
  render();
  render();
  EXPECT_EQ(law[0]->active_voice_count(), 4u);
  // Voice 0 was started with key 60; the fifth note, key 64, has replaced it.
  EXPECT_EQ(law[0]->pool().key(0), 64);  // the oldest voice was taken over
  EXPECT_EQ(law[1]->active_voice_count(), 4u);
  for (const auto& c : every) ASSERT_TRUE(rt.owner().try_send(c));
  // Three blocks of 256 frames have been rendered, so this is 768.
  const std::uint64_t now = rt.sender.figures().host_frame;
  // The list holds 30 commands, so the last one is due at 768 + 87 = 855, and all of them run
  // within the next block, which ends at 1023.
  for (std::size_t i = 0; i < every.size(); ++i) ASSERT_TRUE(rt.sender.send(now + 3 * i, every[i]));
  render();
  for (std::uint8_t key = 60; key < 65; ++key) {
    ASSERT_TRUE(rt.owner().try_send(note_off(key, 0)));
    // Frame 1168 lies in the first of the eight closing blocks. Asking for receipts takes that
    // path on the audio thread as well, under the same guard.
    ASSERT_TRUE(rt.sender.send(now + 400, note_off(key, 3), SendOptions::with_receipts()));
  }
  for (int i = 0; i < 8; ++i) render();
  EXPECT_EQ(law[0]->active_voice_count(), 0u);
  EXPECT_EQ(law[1]->active_voice_count(), 0u);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  // Scheduled commands only: 5 note-ons, the 30 of the list and 5 note-offs, 40 in all.
  EXPECT_EQ(rt.sender.figures().executed, 5u + every.size() + 5u);
  EXPECT_EQ(rt.shared().blocks_rendered(), 12u);
  // The list ran twice, live and scheduled, which gives 60 records; the notes come on top.
  EXPECT_GT(reader.commands_recorded(), 2 * every.size());
  // The batch-applied bit is masked out, as it reports no trouble; any other bit in the status
  // fails the test.
  EXPECT_EQ(reader.status() & ~std::uint32_t{kRecordingBatchApplied}, 0u);
}

}  // namespace
}  // namespace tambrelo
