/*
 * Drives an engine of scripted instruments through playback commands and sequence batches, then
 * reads back note traces, cursors, extents and the play state. Apart from the loop case, the tests
 * start from an engine that has already rendered 100 frames with sequence keys held. Batches are
 * first applied directly, which swaps the old lists into the batch. Later they go through a slot:
 * the owner leaves a batch, the hand-over applies or refuses it, and the same batch returns
 * through a ring of limited size.
 */
#include <gtest/gtest.h>

#include "../engine/engine_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/engine/dispatch.hpp"
#include "tambrelo/synth/playback/sequence_batch.hpp"

namespace tambrelo {
namespace {

using test::make_engine;
using test::Slot;

SequenceNote note(std::uint64_t start, std::uint64_t duration, std::uint8_t key) {
  return {start, duration, 0.0f, 0.8f, key};
}

// Four tracks; track 0 sounds keys 50 and 52 from its sequence and key 70 from
// a command.
test::EngineRig sounding_engine() {
  EngineConfig config;
  config.tracks.resize(4);
  // Key 52 is listed before 50, so a trace of "off 50, off 52" shows release by key and not by
  // list order. The note at 500 lies beyond the rendered frames.
  config.tracks[0].sequence = std::vector<SequenceNote>{note(0, 10000, 52), note(0, 10000, 50), note(500, 10, 90)};
  config.tracks[0].extent = 1000;
  config.tracks[1].sequence = std::vector<SequenceNote>{note(0, 10, 40)};
  config.tracks[1].extent = 300;
  config.playback = PlaybackCommand::play();
  auto rig = make_engine({{}, {}, {}, {}}, std::move(config));
  dispatch_command(*rig, EngineCommand::track_event(0, TrackEvent::note_on(70, 0.0f, 0.9f)));
  std::vector<float> l(100), r(100);
  // Rendering moves the position from 0 to 100. Both notes at frame 0 of track 0 have begun and
  // the cursor waits at index 2, while the ten-frame note of track 1 has ended.
  rig->render_segment(l, r, {});
  // Drops the note-ons, so that the traces in the tests hold only what the tests cause themselves.
  rig.track(0).clear_calls();
  return rig;
}

TEST(ApplyPlayback, StopReleasesSequenceKeysOnlyAndKeepsThePosition) {
  auto rig = sounding_engine();
  rig->apply_playback(PlaybackCommand::stop());
  EXPECT_EQ(rig.track(0).trace(), "off 50, off 52");  // key 70 came from a command
  EXPECT_TRUE(rig.track(0).is_key_sounding(70));
  EXPECT_EQ(rig->playback().playing, 0);
  EXPECT_EQ(rig->playback().position, 100u);
  EXPECT_EQ(rig->tracks()[0].sequence.cursor(), 2u);
  rig->apply_playback(PlaybackCommand::play());
  EXPECT_EQ(rig->playback().playing, 1);
}

TEST(ApplyPlayback, SeekReleasesThenMovesEveryCursor) {
  auto rig = sounding_engine();
  rig->apply_playback(PlaybackCommand::seek(400));
  EXPECT_EQ(rig.track(0).trace(), "off 50, off 52");
  EXPECT_EQ(rig->playback().position, 400u);
  EXPECT_EQ(rig->playback().playing, 1);  // unchanged
  // The two starts at 0 lie before 400 and the one at 500 does not, so the cursor is 2. Track 1
  // has a single note at 0, so its cursor of 1 is the end of its list.
  EXPECT_EQ(rig->tracks()[0].sequence.cursor(), 2u);
  EXPECT_EQ(rig->tracks()[1].sequence.cursor(), 1u);
  EXPECT_EQ(rig->tracks()[0].sequence.active_count(), 0u);
  rig->apply_playback(PlaybackCommand::seek(0));
  EXPECT_EQ(rig->tracks()[0].sequence.cursor(), 0u);
}

TEST(ApplyPlayback, LoopNeedsStartBeforeEnd) {
  auto rig = make_engine({});
  rig->apply_playback(PlaybackCommand::loop(true, 5, 6));
  EXPECT_TRUE(rig->playback().loop_enabled);
  // A loop from 6 to 6 holds no frame, so the request turns looping off although it asks for it.
  // From 5 to 6 is one frame and is enough.
  rig->apply_playback(PlaybackCommand::loop(true, 6, 6));
  EXPECT_FALSE(rig->playback().loop_enabled);
}

TEST(SequenceBatch, InstallsListsAndHandsTheOldOnesBack) {
  auto rig = sounding_engine();
  SequenceBatch batch;
  batch.replacements.push_back({0, std::vector<SequenceNote>{note(50, 5, 60), note(150, 5, 61)}, 2000});
  batch.replacements.push_back({1, std::nullopt, 0});
  rig->apply_sequence_batch(batch);

  // The keys held by the old list are released as it goes, since the new list has no note-offs for
  // them. Key 70 came from a command and stays out of the trace.
  EXPECT_EQ(rig.track(0).trace(), "off 50, off 52");
  const TrackSequence& first = rig->tracks()[0].sequence;
  EXPECT_EQ(first.notes(), (std::vector<SequenceNote>{note(50, 5, 60), note(150, 5, 61)}));
  EXPECT_EQ(first.extent(), 2000u);
  EXPECT_EQ(first.cursor(), 1u);  // the first note at or after position 100
  EXPECT_EQ(first.active_count(), 0u);
  // An absent list leaves the track empty with extent 0.
  EXPECT_TRUE(rig->tracks()[1].sequence.notes().empty());
  EXPECT_EQ(rig->tracks()[1].sequence.extent(), 0u);
  EXPECT_EQ(rig->sequence_extent(), 2000u);
  // The batch now holds the old lists.
  ASSERT_TRUE(batch.replacements[0].notes);
  EXPECT_EQ(batch.replacements[0].notes->size(), 3u);
  EXPECT_EQ(batch.replacements[0].extent, 1000u);
  ASSERT_TRUE(batch.replacements[1].notes);
  EXPECT_EQ(*batch.replacements[1].notes, (std::vector<SequenceNote>{note(0, 10, 40)}));
  EXPECT_EQ(batch.replacements[1].extent, 300u);
}

TEST(SequenceBatch, AListWhollyBeforeThePositionPutsTheCursorAtItsEnd) {
  auto rig = sounding_engine();
  SequenceBatch batch;
  batch.replacements.push_back({2, std::vector<SequenceNote>{note(10, 5, 60), note(20, 5, 61)}, 30});
  rig->apply_sequence_batch(batch);
  EXPECT_EQ(rig->tracks()[2].sequence.cursor(), 2u);
  // Track 2 had no list: nothing comes back.
  EXPECT_FALSE(batch.replacements[0].notes);
}

TEST(SequenceBatch, AMissingTrackIsSkippedWhileExtentAndPlayStateStillApply) {
  auto rig = sounding_engine();
  SequenceBatch batch;
  // The engine has tracks 0 to 3, so 200 names none. The extent of 99999 must not reach the
  // engine's, which stays at the 1000 of track 0.
  batch.replacements.push_back({200, std::vector<SequenceNote>{note(0, 5, 60)}, 99999});
  batch.play_state = SequenceBatch::PlayState::Stop;
  rig->apply_sequence_batch(batch);
  EXPECT_EQ(rig->tracks()[0].sequence.notes().size(), 3u);
  EXPECT_EQ(rig->tracks()[1].sequence.notes().size(), 1u);
  EXPECT_EQ(rig->sequence_extent(), 1000u);
  EXPECT_EQ(rig->playback().playing, 0);
  EXPECT_EQ(rig.track(0).trace(), "off 50, off 52");   // from the stop
  EXPECT_EQ(batch.replacements[0].notes->size(), 1u);  // untouched
}

TEST(SequenceBatch, SeekAndPlayStateAfterTheReplacements) {
  auto rig = sounding_engine();
  rig->apply_playback(PlaybackCommand::stop());
  SequenceBatch batch;
  batch.seek = 450;
  batch.play_state = SequenceBatch::PlayState::Play;
  rig->apply_sequence_batch(batch);
  EXPECT_EQ(rig->playback().position, 450u);
  EXPECT_EQ(rig->playback().playing, 1);
  // The first start at or after 450 is 500, at index 2.
  EXPECT_EQ(rig->tracks()[0].sequence.cursor(), 2u);
}

TEST(SequenceHandover, TakesOneBatchPerBlockAndSendsItBack) {
  auto rig = sounding_engine();
  auto [slot, owner] = make_retire_ring<SequenceBatch>(2);
  EXPECT_EQ(hand_over_sequence_batch(*rig, slot), SequenceHandover::Empty);

  auto batch = std::make_unique<SequenceBatch>();
  batch->replacements.push_back({3, std::vector<SequenceNote>{note(200, 5, 64)}, 10});
  EXPECT_EQ(owner.deposit(std::move(batch)), nullptr);
  {
    // The old lists travel back inside the batch instead of being destroyed here, so the hand-over
    // can apply it with no allocation and no free.
    test::RealtimeGuard guard;
    EXPECT_EQ(hand_over_sequence_batch(*rig, slot), SequenceHandover::Applied);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
  }
  EXPECT_EQ(rig->tracks()[3].sequence.notes().size(), 1u);
  auto returned = owner.ring().try_pop();
  ASSERT_TRUE(returned && *returned);
  EXPECT_FALSE((*returned)->replacements[0].notes);  // track 3 had no list
}

TEST(SequenceHandover, APendingReturnHoldsTheNextBatchBack) {
  auto rig = sounding_engine();
  auto [slot, owner] = make_retire_ring<SequenceBatch>(2);
  // The owner leaves batches without draining: the third return finds the
  // ring full and stays pending.
  const auto leave = [&owner](SequenceBatch::PlayState state) {
    auto batch = std::make_unique<SequenceBatch>();
    batch->play_state = state;
    // The handover holds a raw pointer, so from here the batch belongs to whoever takes it out.
    owner.ring().extension().handover.store(batch.release());
  };
  for (int i = 0; i < 3; ++i) {
    leave(SequenceBatch::PlayState::Stop);
    // The third batch is applied as well: a full ring delays its return, not its effect.
    ASSERT_EQ(hand_over_sequence_batch(*rig, slot), SequenceHandover::Applied) << i;
  }
  EXPECT_TRUE(slot.has_pending());
  EXPECT_TRUE(owner.retiring_side_has_backlog());
  EXPECT_EQ(rig->playback().playing, 0);

  // While the returned box is pending, a new batch waits in the slot.
  leave(SequenceBatch::PlayState::Play);
  EXPECT_EQ(hand_over_sequence_batch(*rig, slot), SequenceHandover::Backlogged);
  EXPECT_EQ(rig->playback().playing, 0);
  EXPECT_NE(owner.ring().extension().handover.load(), nullptr);

  // Once the owner drains, the pending box goes back and the batch applies.
  EXPECT_EQ(owner.drain(), 2u);
  EXPECT_EQ(hand_over_sequence_batch(*rig, slot), SequenceHandover::Applied);
  EXPECT_EQ(rig->playback().playing, 1);
  EXPECT_FALSE(owner.retiring_side_has_backlog());
}

TEST(SequenceHandover, ABatchNamingAReservedTrackIsReturnedUnapplied) {
  auto rig = sounding_engine();
  auto [slot, owner] = make_retire_ring<SequenceBatch>(2);
  auto batch = std::make_unique<SequenceBatch>();
  // Track 3 is free and comes first, so its empty list afterwards shows that the reservation of
  // track 1 was found before anything was installed.
  batch->replacements.push_back({3, std::vector<SequenceNote>{note(200, 5, 64)}, 10});
  batch->replacements.push_back({1, std::nullopt, 0});
  batch->play_state = SequenceBatch::PlayState::Stop;
  ASSERT_EQ(owner.deposit(std::move(batch)), nullptr);
  std::bitset<256> reserved;
  reserved.set(1);
  EXPECT_EQ(hand_over_sequence_batch(*rig, slot, &reserved), SequenceHandover::Refused);
  EXPECT_TRUE(rig->tracks()[3].sequence.notes().empty());
  EXPECT_EQ(rig->tracks()[1].sequence.notes().size(), 1u);
  EXPECT_EQ(rig->playback().playing, 1);
  auto returned = owner.ring().try_pop();
  ASSERT_TRUE(returned && *returned);
  EXPECT_EQ((*returned)->replacements[0].notes->size(), 1u);
}

}  // namespace
}  // namespace tambrelo
