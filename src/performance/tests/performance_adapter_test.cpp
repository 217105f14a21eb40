/*
 * Checks the adapter between the interface's actions and the note actions they lead to, along with
 * the keyboard snapshot taken from it. performance_source_id turns an action's source into a
 * number, and action_to_input_event takes a whole action and returns a batch of note actions.
 * apply_performance_action starts one step later, from an event whose source is already a number.
 * The calls leave ids, holders, pedal and velocities behind in the adapter, so each test starts
 * with a new one and the order of its calls matters.
 */
#include "performance/adapter/performance_adapter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using Kind = PerformanceActionKind;
constexpr std::uint8_t kC4 = 60;

// Kind, note and velocity are fixed, since the id depends on the label and index alone.
PerformanceAction indexed(std::string label, std::uint8_t index, bool alternate = false) {
  return PerformanceAction::indexed(Kind::NoteOn, kC4, 0.5f, std::move(label), index, alternate);
}

TEST(PerformanceSourceId, NamedIsZeroPointerIsOneAndLabelsAreAllocatedFromTwo) {
  PerformanceAdapter adapter;
  EXPECT_EQ(performance_source_id(adapter, PerformanceAction::named(Kind::NoteOn, 1, 1, "Z")), 0);
  EXPECT_EQ(performance_source_id(adapter, PerformanceAction::named(Kind::NoteOn, 1, 1, "focus")), 0);
  EXPECT_EQ(performance_source_id(adapter, PerformanceAction::pointer(Kind::NoteOn, 1, 1)), 1);
  // The two fixed sources take no entry in the map, so the first label still gets 2.
  EXPECT_TRUE(adapter.source_ids.empty());

  EXPECT_EQ(performance_source_id(adapter, indexed("pad", 3)), 2);
  EXPECT_EQ(performance_source_id(adapter, indexed("pad", 3)), 2);
  EXPECT_EQ(performance_source_id(adapter, indexed("pad", 3, true)), 2);  // one key space for both forms
  EXPECT_EQ(performance_source_id(adapter, indexed("pad", 4)), 3);
  EXPECT_EQ(performance_source_id(adapter, indexed("pad3", 0)), 4);  // the separator keeps texts apart
  // The key is the label, the separator and the index as text. Without the separator, "pad" with
  // index 30 and "pad3" with index 0 would both give "pad30". The literal is split because "\x1f3"
  // would be read as a single, longer hex escape.
  EXPECT_EQ(adapter.source_ids.count("pad\x1f"
                                     "3"),
            1u);
}

TEST(PerformanceSourceId, The255thDistinctLabelGetsIdTwoAgain) {
  PerformanceAdapter adapter;
  // The ids 2..255 are 254 values, so index 253 takes the last one, 255. The next label starts
  // again at 2 and skips the fixed 0 and 1; from then on two labels can share an id.
  for (int i = 0; i < 254; ++i) {
    EXPECT_EQ(performance_source_id(adapter, indexed("label", static_cast<std::uint8_t>(i))), i + 2);
  }
  EXPECT_EQ(performance_source_id(adapter, indexed("other", 0)), 2);
  EXPECT_EQ(performance_source_id(adapter, indexed("other", 1)), 3);
  EXPECT_EQ(performance_source_id(adapter, indexed("label", 0)), 2);  // the first owner keeps its id
}

TEST(ActionToInputEvent, ReleasingAnUnknownLabelChangesNothing) {
  PerformanceAdapter adapter;
  // Takes id 2 and moves next_source_id to 3, the value that must still stand at the end.
  performance_source_id(adapter, indexed("known", 0));
  const auto before_ids = adapter.source_ids;
  // A release looks its label up without allocating an id, because a label never seen holds
  // nothing.
  NoteActionBatch batch =
      action_to_input_event(adapter, PerformanceAction::indexed(Kind::ReleaseSource, 0, 0, "unknown", 0));
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(adapter.source_ids, before_ids);
  EXPECT_EQ(adapter.next_source_id, 3);
}

// A key sounds until its last holder lets go. Sources 0 and 1 both press note 60, the first
// note-off gives an empty batch, and the second one ends the note.
TEST(ActionToInputEvent, ComputerAndOnScreenKeyboardsHoldOneKeyTogether) {
  PerformanceAdapter adapter;
  EXPECT_EQ(action_to_input_event(adapter, PerformanceAction::named(Kind::NoteOn, kC4, 0.6f, "Z")).size(), 1u);
  EXPECT_EQ(action_to_input_event(adapter, PerformanceAction::pointer(Kind::NoteOn, kC4, 0.9f)).size(), 1u);
  EXPECT_TRUE(action_to_input_event(adapter, PerformanceAction::named(Kind::NoteOff, kC4, 0, "Z")).empty());
  NoteActionBatch last = action_to_input_event(adapter, PerformanceAction::pointer(Kind::NoteOff, kC4, 0));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].op, NoteActionOp::NoteOff);
}

TEST(ActionToInputEvent, VelocityIsCarriedForNoteOnOnlyAndResetAndPanicPassByKind) {
  PerformanceAdapter adapter;
  // A sustain action's velocity field is not a velocity.
  NoteActionBatch pedal = action_to_input_event(adapter, PerformanceAction::named(Kind::Sustain, 1, 0.7f, "Space"));
  ASSERT_EQ(pedal.size(), 1u);
  EXPECT_EQ(pedal[0], (NoteAction{NoteActionOp::Sustain, 1, 0.0f}));
  action_to_input_event(adapter, PerformanceAction::pointer(Kind::NoteOn, kC4, 0.6f));
  // The names cross over: the Reset gesture gives a Sustain action followed by AllNotesOff, while
  // the Panic gesture gives the single operation Reset.
  NoteActionBatch reset = action_to_input_event(adapter, PerformanceAction::pointer(Kind::Reset, 0, 0));
  ASSERT_EQ(reset.size(), 2u);
  EXPECT_EQ(reset[0].op, NoteActionOp::Sustain);
  EXPECT_EQ(reset[1].op, NoteActionOp::AllNotesOff);
  NoteActionBatch panic = action_to_input_event(adapter, PerformanceAction::pointer(Kind::Panic, 0, 0));
  ASSERT_EQ(panic.size(), 1u);
  EXPECT_EQ(panic[0].op, NoteActionOp::Reset);
}

TEST(ApplyPerformanceAction, VelocitiesFollowTheSoundingKeys) {
  PerformanceAdapter adapter;
  // The pedal goes down first, so the note-off of C4 below leaves that note sounding, and its
  // velocity with it.
  apply_performance_action(adapter, InputEvent::of(InputEventKind::Sustain, 0, 1));
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 0, kC4, 0.6f));
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 0, 64, 0.4f));
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOff, 0, kC4));
  EXPECT_EQ(adapter.velocities[kC4], 0.6f);  // kept by the pedal: keeps its velocity
  apply_performance_action(adapter, InputEvent::of(InputEventKind::Sustain, 0, 0));
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOff, 0, 64));
  EXPECT_EQ(adapter.velocities[64], 0.0f);
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 0, 70, 0.3f));
  apply_performance_action(adapter, InputEvent::of(InputEventKind::Reset, 0));
  EXPECT_EQ(adapter.velocities[70], 0.0f);
  // Note 70 is struck again because the reset has already cleared it; panic needs a velocity of
  // its own to clear.
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 0, 70, 0.3f));
  apply_performance_action(adapter, InputEvent::of(InputEventKind::Panic, 0));
  EXPECT_EQ(adapter.velocities[70], 0.0f);
}

TEST(ApplyPerformanceAction, NeverAllocates) {
  PerformanceAdapter adapter;
  // The guard is made after the adapter, so it counts the calls below and not the adapter's
  // construction.
  test::RealtimeGuard guard;
  for (std::uint8_t key = 21; key <= 108; ++key) {
    apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 5, key, 0.5f));
  }
  // Source 5 now holds all 88 keys, so this one event has 88 notes to end and still may not
  // allocate.
  apply_performance_action(adapter, InputEvent::of(InputEventKind::ReleaseSource, 5));
  EXPECT_EQ(guard.allocations(), 0u);
}

TEST(KeyboardSnapshot, ShowsSoundingHeldAndSustainedKeysOfThe88) {
  PerformanceAdapter adapter;
  const KeyboardSnapshot idle = keyboard_snapshot(adapter);
  for (const KeyboardKey& key : idle.keys) {
    EXPECT_EQ(key, (KeyboardKey{0.0f, 0, KeyDrawState::Silent}));
  }
  EXPECT_FALSE(idle.pedal_down);
  EXPECT_EQ(idle.sounding_count(), 0u);

  // Notes 20 and 109 are struck like the others but have no place among the 88 keys, so the count
  // below is 2 and not 4.
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 0, 20, 0.5f));   // below A0
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 0, 109, 0.5f));  // above C8
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 0, 21, 0.25f));
  // The pedal comes from source 1 and the notes from source 0: a pedal sustains the notes of other
  // sources too.
  apply_performance_action(adapter, InputEvent::of(InputEventKind::Sustain, 1, 1));
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 0, 108, 0.75f));
  apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOff, 0, 108));
  const KeyboardSnapshot snapshot = keyboard_snapshot(adapter);
  // Note 21 is still held and stays Sounding with the pedal down; note 108 was released and
  // becomes Sustained.
  EXPECT_EQ(snapshot.key(21), (KeyboardKey{0.25f, 1, KeyDrawState::Sounding}));
  EXPECT_EQ(snapshot.key(108), (KeyboardKey{0.75f, 0, KeyDrawState::Sustained}));
  EXPECT_TRUE(snapshot.pedal_down);
  EXPECT_EQ(snapshot.sounding_count(), 2u);
  EXPECT_EQ(snapshot.keys[0].state, KeyDrawState::Sounding);
  // Index 87 is the last key, 108 - 21.
  EXPECT_EQ(snapshot.keys[87].state, KeyDrawState::Sustained);
}

}  // namespace
}  // namespace tambrelo
