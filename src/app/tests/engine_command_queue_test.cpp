/*
 * Checks which commands the engine queue holds or sends, and in what order, by turning them into
 * short text lines. Input events change the adapter's key and pedal state, and the queue reads
 * that state whenever it must rebuild the engine's, so keys are pressed before a resync, a patch
 * switch or an overflow that should replay them. Drains hand commands to a recording sink whose
 * capacity is the total it will ever accept, which is how the tests produce refusals. The counters
 * then tell apart commands dropped, sends refused, and resyncs started and completed.
 */
#include "app/controller_io/engine_command_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/actor_doubles.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using test::RecordingSink;
using test::Trace;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::uint8_t kC4 = 60;
constexpr std::uint8_t kE4 = 64;
constexpr std::uint8_t kG4 = 67;

// Key state built the way the actor builds it: events through the adapter.
class QueueTest : public ::testing::Test {
 protected:
  // Changes the adapter only and throws away the resulting actions, so the queue learns of these
  // keys solely through a replay.
  void apply(InputEvent event) { apply_performance_action(adapter, event); }
  void press(std::uint8_t key, float velocity, std::uint8_t source = 0) {
    apply(InputEvent::of(InputEventKind::NoteOn, source, key, velocity));
  }
  void release(std::uint8_t key, std::uint8_t source = 0) {
    apply(InputEvent::of(InputEventKind::NoteOff, source, key));
  }
  void pedal(bool down, std::uint8_t source = 0) {
    apply(InputEvent::of(InputEventKind::Sustain, source, down ? 1 : 0));
  }
  // Applies the event and queues what it caused, as the actor does.
  void play(InputEvent event, PatchId patch) {
    // The adapter already holds the event's result when its actions are queued, so a resync
    // started by an overflow here would replay the new state.
    const NoteActionBatch batch = apply_performance_action(adapter, event);
    for (const NoteAction& entry : batch.entries()) queue.enqueue_note_action(entry, patch, adapter);
  }
  // Queued single-track note-offs on track 0, as many as asked.
  void fill(std::size_t commands) {
    for (std::size_t i = 0; i < commands; ++i) {
      // Keys count up from 0 and wrap at 128, so a test can tell from the key which command it is
      // looking at.
      queue.enqueue_note_action(NoteAction{NoteActionOp::NoteOff, static_cast<std::uint8_t>(i % 128), 0.0f},
                                PatchId::StudioGrand, adapter);
    }
  }
  Trace queued() const {
    Trace lines;
    for (std::size_t i = 0; i < queue.length(); ++i) lines.push_back(test::describe(queue.at(i)));
    return lines;
  }
  // Everything queued, taken by an engine that accepts all.
  Trace drain_all(PatchId patch = PatchId::StudioGrand) {
    // A new sink for each call, so the trace holds only what this call sent. Queued commands
    // already carry their track; the patch passed in doesn't redirect them.
    RecordingSink sink;
    while (queue.length() > 0) {
      // One drain may leave commands behind, hence the loop; a drain that sends nothing ends it,
      // so it can't spin forever.
      if (queue.drain_engine_commands(patch, adapter, sink) == 0) break;
    }
    return sink.trace();
  }

  PerformanceAdapter adapter;
  EngineCommandQueue queue;
};

// The eight commands that open a resync for ClassicEp, which plays on track 2: every track is
// silenced, then only track 2 gets gain 1. The replay of pedal and keys follows them.
const std::vector<std::string> kResetAndGainsForPatch2 = {
    "t0 all-sound-off", "t1 all-sound-off", "t2 all-sound-off", "t3 all-sound-off",
    "t0 gain 0",        "t1 gain 0",        "t2 gain 1",        "t3 gain 0",
};

TEST_F(QueueTest, ResyncResetsEveryTrackSetsTheGainsAndReplaysKeysAndPedal) {
  // C4 held; E4 released under the pedal, so it sounds only because of it.
  pedal(true);
  press(kC4, 0.5f);
  press(kE4, 0.25f);
  release(kE4);
  fill(5);
  // The caller counts what is about to be thrown away. The resync adds nothing to the count
  // itself, so dropped ends at 5 and not 10.
  queue.count_dropped(queue.length());
  queue.resync_engine(PatchId::ClassicEp, adapter);

  std::vector<std::string> expected = kResetAndGainsForPatch2;
  // The pedal must be down before the note-off for key 64; otherwise the replay would silence a
  // note that should ring on. With the eight opening commands this makes the 12 outstanding.
  for (const char* line : {"t2 sustain 1", "t2 note-on 60 v0.5 c0", "t2 note-on 64 v0.25 c0", "t2 note-off 64"}) {
    expected.push_back(line);
  }
  EXPECT_THAT(queued(), ElementsAreArray(expected));
  EXPECT_EQ(queue.resync_outstanding(), 12u);
  EXPECT_EQ(queue.counters().resyncs_started, 1u);
  EXPECT_EQ(queue.counters().dropped, 5u);

  // Completed when its last command is accepted.
  RecordingSink sink;
  // Capacity covers the sink's whole life, not one drain: 11 leaves the last command queued, and
  // raising it to 12 lets exactly that one through.
  sink.capacity = 11;
  queue.drain_engine_commands(PatchId::ClassicEp, adapter, sink);
  EXPECT_EQ(queue.resync_outstanding(), 1u);
  EXPECT_EQ(queue.counters().resyncs_completed, 0u);
  sink.capacity = 12;
  queue.drain_engine_commands(PatchId::ClassicEp, adapter, sink);
  EXPECT_EQ(queue.resync_outstanding(), 0u);
  EXPECT_EQ(queue.counters().resyncs_completed, 1u);
  EXPECT_THAT(sink.trace(), ElementsAreArray(expected));
}

TEST_F(QueueTest, HeldNotesReplayInThreePassesInKeyOrder) {
  // C4 pressed by two sources, one lets go (the later velocity stays); G4
  // held by a third; E4 and 40 released under a fourth source's pedal.
  press(kG4, 1.0f, 3);
  press(kC4, 0.75f, 0);
  press(kC4, 0.5f, 4);
  release(kC4, 0);
  pedal(true, 5);
  press(kE4, 0.5f);
  release(kE4);
  press(40, 0.125f);
  release(40);
  const HeldNotes list = held_notes(adapter);
  std::vector<NoteAction> got(list.entries().begin(), list.entries().end());
  // Keys were pressed in the order 67, 60, 64, 40 but replay as 40, 60, 64, 67, whichever source
  // holds them. Only 40 and 64, which the pedal alone sustains, get a note-off at the end.
  EXPECT_THAT(got, ElementsAre(NoteAction{NoteActionOp::Sustain, 1, 0.0f}, NoteAction{NoteActionOp::NoteOn, 40, 0.125f},
                               NoteAction{NoteActionOp::NoteOn, kC4, 0.5f}, NoteAction{NoteActionOp::NoteOn, kE4, 0.5f},
                               NoteAction{NoteActionOp::NoteOn, kG4, 1.0f}, NoteAction{NoteActionOp::NoteOff, 40, 0.0f},
                               NoteAction{NoteActionOp::NoteOff, kE4, 0.0f}));

  // Pedal up: the pedal-only keys fall silent and the replay has no pedal.
  pedal(false, 5);
  const HeldNotes after = held_notes(adapter);
  std::vector<NoteAction> rest(after.entries().begin(), after.entries().end());
  EXPECT_THAT(rest,
              ElementsAre(NoteAction{NoteActionOp::NoteOn, kC4, 0.5f}, NoteAction{NoteActionOp::NoteOn, kG4, 1.0f}));
  // An adapter that has seen no events replays nothing, not even a pedal-up.
  EXPECT_EQ(held_notes(PerformanceAdapter{}).size(), 0u);
}

TEST_F(QueueTest, EachEntryBecomesCommandsOnItsTracks) {
  struct Case {
    NoteAction entry;
    PatchId patch;
    std::vector<std::string> commands;
  };
  // Note and pedal entries go only to the patch's own track: StudioGrand 0, FeltRoom 1, ClassicEp
  // 2, GlassPiano 3. AllNotesOff and Reset give one command per track whatever the patch.
  const Case cases[] = {
      {{NoteActionOp::NoteOn, kC4, 0.8f}, PatchId::FeltRoom, {"t1 note-on 60 v0.8 c0"}},
      {{NoteActionOp::NoteOff, kC4, 0.0f}, PatchId::GlassPiano, {"t3 note-off 60"}},
      {{NoteActionOp::Sustain, 1, 0.0f}, PatchId::ClassicEp, {"t2 sustain 1"}},
      {{NoteActionOp::Sustain, 0, 0.0f}, PatchId::StudioGrand, {"t0 sustain 0"}},
      {{NoteActionOp::AllNotesOff, 0, 0.0f},
       PatchId::ClassicEp,
       {"t0 all-notes-off", "t1 all-notes-off", "t2 all-notes-off", "t3 all-notes-off"}},
      {{NoteActionOp::Reset, 0, 0.0f},
       PatchId::FeltRoom,
       {"t0 all-sound-off", "t1 all-sound-off", "t2 all-sound-off", "t3 all-sound-off"}},
  };
  for (const Case& c : cases) {
    // A new queue per case, so commands from the previous case don't join the comparison.
    EngineCommandQueue fresh;
    fresh.enqueue_note_action(c.entry, c.patch, adapter);
    Trace lines;
    for (std::size_t i = 0; i < fresh.length(); ++i) lines.push_back(test::describe(fresh.at(i)));
    EXPECT_EQ(lines, c.commands) << c.commands.front();
  }
}

TEST_F(QueueTest, TheKeyStatesAllNotesOffAndPanicReachAllFourTracks) {
  pedal(true);
  press(kC4, 0.5f);
  queue.resync_engine(PatchId::ClassicEp, adapter);
  // Empties the queue of the resync, so that the next check sees only what the event caused.
  drain_all();
  // Mind the names: the input event Reset ends in all-notes-off, while Panic ends in
  // all-sound-off, the command that the note action Reset turns into.
  play(InputEvent::of(InputEventKind::Reset, 0), PatchId::ClassicEp);
  EXPECT_THAT(queued(), ElementsAre("t2 sustain 0", "t0 all-notes-off", "t1 all-notes-off", "t2 all-notes-off",
                                    "t3 all-notes-off"));
  drain_all();
  play(InputEvent::of(InputEventKind::Panic, 0), PatchId::ClassicEp);
  EXPECT_THAT(queued(), ElementsAre("t0 all-sound-off", "t1 all-sound-off", "t2 all-sound-off", "t3 all-sound-off"));
}

TEST_F(QueueTest, LivePatchSwitchMovesTheGainsAndTheHeldNotes) {
  // Switching to the patch already playing queues nothing, so held notes aren't struck again.
  queue.switch_patch_live(PatchId::StudioGrand, PatchId::StudioGrand, adapter);
  EXPECT_EQ(queue.length(), 0u);

  queue.switch_patch_live(PatchId::StudioGrand, PatchId::FeltRoom, adapter);
  EXPECT_THAT(drain_all(), ElementsAre("t0 gain 0", "t1 gain 1", "t0 all-sound-off"));

  pedal(true);
  press(kC4, 0.5f);
  press(kE4, 0.25f);
  release(kE4);
  // The new track is opened and given the held notes before the old one is silenced. Tracks 0 and
  // 2 aren't touched, unlike in a resync, and the counters below confirm that none was started.
  queue.switch_patch_live(PatchId::FeltRoom, PatchId::GlassPiano, adapter);
  EXPECT_THAT(drain_all(), ElementsAre("t1 gain 0", "t3 gain 1", "t3 sustain 1", "t3 note-on 60 v0.5 c0",
                                       "t3 note-on 64 v0.25 c0", "t3 note-off 64", "t1 all-sound-off"));
  EXPECT_EQ(queue.counters().resyncs_started, 0u);
  EXPECT_EQ(queue.counters().dropped, 0u);
}

TEST_F(QueueTest, ADrainSendsAtMost256InOrder) {
  fill(300);
  RecordingSink sink;
  EXPECT_EQ(queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink), 256u);
  EXPECT_EQ(queue.length(), 44u);
  EXPECT_EQ(queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink), 44u);
  EXPECT_EQ(queue.length(), 0u);
  // Draining an empty queue sends nothing and isn't a failed send, as the last check of this test
  // shows.
  EXPECT_EQ(queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink), 0u);
  ASSERT_EQ(sink.taken.size(), 300u);
  for (std::size_t i = 0; i < sink.taken.size(); ++i) {
    // Command 130 must carry key 2, for example; a lost or swapped command would shift the keys.
    EXPECT_EQ(sink.taken[i].read<TrackEvent>().key, i % 128) << i;
  }
  EXPECT_EQ(queue.counters().failed_sends, 0u);
}

TEST_F(QueueTest, ARefusalEndsTheDrainAndKeepsTheCommandAtTheFront) {
  fill(10);
  RecordingSink sink;
  // Keys 0, 1 and 2 are accepted, so the refused key 3 must still be first in the queue for the
  // next drain.
  sink.capacity = 3;
  EXPECT_EQ(queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink), 3u);
  EXPECT_EQ(queue.length(), 7u);
  EXPECT_EQ(queue.at(0).read<TrackEvent>().key, 3);
  EXPECT_EQ(queue.consecutive_failures(), 1);
  EXPECT_EQ(queue.counters().failed_sends, 1u);
  // An accepted command clears the run of refusals.
  sink.capacity = 4;
  // Room for one more: key 3 goes out and clears the run, then key 4 is refused and starts a new
  // one. Without the clearing the run would stand at 2.
  queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink);
  EXPECT_EQ(queue.consecutive_failures(), 1);
  EXPECT_EQ(sink.taken.back().read<TrackEvent>().key, 3);
}

TEST_F(QueueTest, ElevenRefusalsDropNothingAndTheTwelfthStartsAResync) {
  press(kC4, 0.5f);
  RecordingSink refusing;
  refusing.capacity = 0;

  // Eleven refusals in a row, then an engine that takes everything.
  fill(40);
  // A drain stops at its first refusal, so each call adds exactly one failure.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(queue.drain_engine_commands(PatchId::ClassicEp, adapter, refusing), 0u);
  }
  EXPECT_EQ(queue.length(), 40u);
  EXPECT_EQ(queue.consecutive_failures(), 11);
  RecordingSink accepting;
  EXPECT_EQ(queue.drain_engine_commands(PatchId::ClassicEp, adapter, accepting), 40u);
  ASSERT_EQ(accepting.taken.size(), 40u);
  EXPECT_EQ(accepting.taken.front().read<TrackEvent>().key, 0);
  EXPECT_EQ(accepting.taken.back().read<TrackEvent>().key, 39);
  EXPECT_EQ(queue.counters().dropped, 0u);
  EXPECT_EQ(queue.counters().failed_sends, 11u);
  EXPECT_EQ(queue.consecutive_failures(), 0);

  // Twelve in a row with nothing in flight give the queue up.
  fill(39);
  // The accepted commands above cleared the run, so these eleven start again from zero and still
  // leave the queue whole.
  for (int i = 0; i < 11; ++i) queue.drain_engine_commands(PatchId::ClassicEp, adapter, refusing);
  EXPECT_EQ(queue.counters().resyncs_started, 0u);
  EXPECT_EQ(queue.length(), 39u);
  // The twelfth drops all 39 commands, the refused one included, and resynchronises for the patch
  // given to the drain, not the one the commands were queued with.
  queue.drain_engine_commands(PatchId::ClassicEp, adapter, refusing);
  EXPECT_EQ(queue.counters().dropped, 39u);
  EXPECT_EQ(queue.counters().resyncs_started, 1u);
  EXPECT_EQ(queue.consecutive_failures(), 0);
  std::vector<std::string> expected = kResetAndGainsForPatch2;
  expected.push_back("t2 note-on 60 v0.5 c0");
  EXPECT_THAT(queued(), ElementsAreArray(expected));

  // While that resynchronisation is in flight, refusals never start another.
  for (int i = 0; i < 30; ++i) queue.drain_engine_commands(PatchId::ClassicEp, adapter, refusing);
  EXPECT_EQ(queue.counters().resyncs_started, 1u);
  EXPECT_EQ(queue.counters().dropped, 39u);
  EXPECT_EQ(queue.consecutive_failures(), 30);
  EXPECT_THAT(drain_all(PatchId::ClassicEp), ElementsAreArray(expected));
  EXPECT_EQ(queue.counters().resyncs_completed, 1u);
  // The total keeps growing across the resets of the run: 11 before the engine accepted, 12 that
  // led to the resync and 30 during it.
  EXPECT_EQ(queue.counters().failed_sends, 11u + 12u + 30u);
}

TEST_F(QueueTest, ConsecutiveFailuresSaturateAt255) {
  press(kC4, 0.5f);
  queue.resync_engine(PatchId::StudioGrand, adapter);  // in flight: no further resync
  RecordingSink refusing;
  refusing.capacity = 0;
  for (int i = 0; i < 300; ++i) queue.drain_engine_commands(PatchId::StudioGrand, adapter, refusing);
  // The run stops at its ceiling instead of wrapping, which would give 300 - 256 = 44; the total
  // goes on to 300.
  EXPECT_EQ(queue.consecutive_failures(), 255);
  EXPECT_EQ(queue.counters().failed_sends, 300u);
}

TEST_F(QueueTest, AnOverflowDropsTheQueueAndTheCommandAndResynchronises) {
  press(kC4, 0.5f);
  fill(kEngineQueueCapacity);
  EXPECT_EQ(queue.length(), queue.limit());
  // Queued directly, so the adapter never learns of G4 and the replay holds only C4. The dropped
  // count is the 1024 queued commands plus this one, and the resync takes the patch passed here.
  queue.enqueue_note_action(NoteAction{NoteActionOp::NoteOn, kG4, 1.0f}, PatchId::ClassicEp, adapter);
  EXPECT_EQ(queue.counters().dropped, 1025u);
  std::vector<std::string> expected = kResetAndGainsForPatch2;
  expected.push_back("t2 note-on 60 v0.5 c0");
  EXPECT_THAT(queued(), ElementsAreArray(expected));
}

TEST_F(QueueTest, AMultiTrackEntryContinuesAfterTheOverflow) {
  fill(kEngineQueueCapacity);
  // The command for track 0 overflows and is dropped with the full queue. The entry's other three
  // then go in behind the resync, but don't belong to it: 8 are outstanding, not 11.
  queue.enqueue_note_action(NoteAction{NoteActionOp::AllNotesOff, 0, 0.0f}, PatchId::ClassicEp, adapter);
  EXPECT_EQ(queue.counters().dropped, 1025u);
  std::vector<std::string> expected = kResetAndGainsForPatch2;
  for (const char* line : {"t1 all-notes-off", "t2 all-notes-off", "t3 all-notes-off"}) expected.push_back(line);
  EXPECT_THAT(queued(), ElementsAreArray(expected));
  EXPECT_EQ(queue.resync_outstanding(), 8u);
}

TEST_F(QueueTest, ASwitchThatOverflowsEndsInTheResyncForTheNewPatch) {
  press(kC4, 0.5f);
  // Leaves two free places, so that the gains bring the queue to exactly 1024 commands.
  fill(kEngineQueueCapacity - 2);
  // Both gains fit; the first replayed note-on overflows.
  queue.switch_patch_live(PatchId::StudioGrand, PatchId::ClassicEp, adapter);
  EXPECT_EQ(queue.counters().dropped, 1025u);
  // The switch goes no further after its overflow: no all-sound-off for track 0 follows, since the
  // resync has already silenced every track.
  std::vector<std::string> expected = kResetAndGainsForPatch2;
  expected.push_back("t2 note-on 60 v0.5 c0");
  EXPECT_THAT(queued(), ElementsAreArray(expected));
}

TEST_F(QueueTest, MasterGainAndDroppedCounts) {
  queue.push_master_gain(0.72f);
  EXPECT_THAT(queued(), ElementsAre("master 0.72"));
  queue.count_dropped(5);
  // The count stays at its maximum; plain addition of this to 5 would wrap round to 4.
  queue.count_dropped(~std::uint64_t{0});
  EXPECT_EQ(queue.counters().dropped, ~std::uint64_t{0});
}

TEST_F(QueueTest, QueuingSendingAndResynchronisingAllocateNothing) {
  pedal(true);
  // Builds a long replay: the pedal, 128 note-ons and 64 note-offs for the even keys. With the
  // eight opening commands a resync queues 201.
  for (std::uint8_t key = 0; key < 128; ++key) {
    press(key, 0.5f);
    if (key % 2 == 0) release(key);
  }
  RecordingSink sink;
  // Reserved ahead, so that the sink's own recording doesn't allocate while the guard is counting.
  sink.taken.reserve(4096);
  RecordingSink refusing;
  refusing.capacity = 0;

  // Counting starts here, after the setup, which is free to allocate.
  test::RealtimeGuard guard;
  fill(kEngineQueueCapacity + 10);  // through an overflow and its resync
  queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink);
  for (int i = 0; i < 12; ++i) queue.drain_engine_commands(PatchId::StudioGrand, adapter, refusing);
  queue.switch_patch_live(PatchId::StudioGrand, PatchId::GlassPiano, adapter);
  queue.enqueue_note_action(NoteAction{NoteActionOp::Reset, 0, 0.0f}, PatchId::GlassPiano, adapter);
  queue.push_master_gain(1.0f);
  // Ends at the first drain that sends nothing; the length check below makes sure that was because
  // the queue had run empty.
  while (queue.drain_engine_commands(PatchId::GlassPiano, adapter, sink) > 0) {
  }
  // Disarmed before the checks, so that what the test framework allocates isn't counted.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_EQ(queue.length(), 0u);
  EXPECT_GE(queue.counters().resyncs_started, 1u);
}

}  // namespace
}  // namespace tambrelo
