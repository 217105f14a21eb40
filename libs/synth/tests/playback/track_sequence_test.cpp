/*
 * Steps note lists by hand, frame by frame, against a scripted instrument that records its calls.
 * A step starts the notes due at its frame and ends the keys whose off frame has come. The state
 * between steps is the cursor into the list and one slot for each key, and next_event_from reports
 * the next frame at which either has work.
 */
#include <limits>

#include <gtest/gtest.h>

#include "support/scripted_instrument.hpp"
#include "tambrelo/synth/playback/track_sequence.hpp"

namespace tambrelo {
namespace {

using test::Slot;

SequenceNote note(std::uint64_t start, std::uint64_t duration, std::uint8_t key, float velocity = 0.8f) {
  return {start, duration, 0.0f, velocity, key};
}

TEST(TrackSequence, ALaterNoteOnTheSameKeyReplacesTheOffFrame) {
  TrackSequence sequence({note(0, 100, 60), note(0, 50, 60)}, 0);
  test::ScriptedInstrument instrument;
  sequence.step(0, instrument);
  EXPECT_EQ(instrument.trace(), "on 60, on 60");
  EXPECT_EQ(sequence.active_count(), 1u);
  // The first note would end at 100 and the second at 50. A key has one slot, so the later note's
  // end overwrites the earlier and a single note-off is sent, at 50.
  EXPECT_EQ(sequence.key_slots()[60].off_frame, 50u);
  EXPECT_EQ(sequence.next_event_from(1), 50u);
  sequence.step(50, instrument);
  EXPECT_EQ(instrument.trace(), "on 60, on 60, off 60");
  EXPECT_EQ(sequence.active_count(), 0u);
  EXPECT_EQ(sequence.next_event_from(51), std::nullopt);
}

TEST(TrackSequence, KeysAbove127PlayAndEndOnKey127) {
  // The limit has to apply to the note-off as well as the note-on, or key 127 would be left
  // sounding.
  TrackSequence sequence({note(0, 10, 200)}, 0);
  test::ScriptedInstrument instrument;
  sequence.step(0, instrument);
  sequence.step(10, instrument);
  EXPECT_EQ(instrument.trace(), "on 127, off 127");
}

TEST(TrackSequence, AnEndlessNoteNeverEndsByTime) {
  TrackSequence sequence({note(5, std::numeric_limits<std::uint64_t>::max(), 64)}, 0);
  test::ScriptedInstrument instrument;
  sequence.step(5, instrument);
  // Start 5 plus the largest duration would wrap to 4 and end the note almost at once, so the sum
  // stops at the largest value.
  EXPECT_EQ(sequence.key_slots()[64].off_frame, std::numeric_limits<std::uint64_t>::max());
  sequence.step(std::numeric_limits<std::uint64_t>::max() - 1, instrument);
  EXPECT_EQ(instrument.trace(), "on 64");
}

TEST(TrackSequence, SeekLandsOnTheFirstNoteAtOrAfterThePosition) {
  TrackSequence sequence({note(0, 1, 1), note(999, 1, 2), note(1000, 1, 3), note(1001, 1, 4)}, 0);
  test::ScriptedInstrument instrument;
  // Key 1 has to be held before the seek, or the cleared slots would prove nothing.
  sequence.step(0, instrument);
  sequence.seek(1000);
  EXPECT_EQ(sequence.cursor(), 2u);
  EXPECT_EQ(sequence.active_count(), 0u);  // cleared without note-offs
  sequence.step(1000, instrument);
  EXPECT_EQ(instrument.trace(), "on 1, on 3");
}

TEST(TrackSequence, StepSkipsNotesBeforeTheSoughtPosition) {
  TrackSequence sequence({note(10, 5, 1), note(20, 5, 2)}, 0);
  test::ScriptedInstrument instrument;
  // The note at 10 is passed over and not started late, so the cursor moves to 1 with no call to
  // the instrument.
  sequence.step(15, instrument);  // past the first start
  EXPECT_EQ(sequence.cursor(), 1u);
  EXPECT_EQ(instrument.trace(), "");
  EXPECT_EQ(sequence.next_event_from(16), 20u);
}

TEST(TrackSequence, ARefusedNoteStillHoldsItsSlot) {
  // The instrument releases instead of starting (velocity 0); the slot still
  // waits for its off frame.
  TrackSequence sequence({note(0, 30, 70, 0.0f)}, 0);
  test::ScriptedInstrument instrument;
  sequence.step(0, instrument);
  EXPECT_FALSE(instrument.is_key_sounding(70));
  EXPECT_EQ(sequence.active_count(), 1u);
  EXPECT_EQ(sequence.next_event_from(1), 30u);
}

TEST(TrackSequence, ReleaseSoundingSendsNoteOffsInKeyOrder) {
  TrackSequence sequence({note(0, 100, 72), note(0, 100, 48), note(0, 100, 60)}, 0);
  test::ScriptedInstrument instrument;
  sequence.step(0, instrument);
  instrument.clear_calls();
  // The list is in the order 72, 48, 60, so the trace tells key order from list order.
  sequence.release_sounding(instrument);
  EXPECT_EQ(instrument.trace(), "off 48, off 60, off 72");
  EXPECT_EQ(sequence.active_count(), 0u);
}

}  // namespace
}  // namespace tambrelo
