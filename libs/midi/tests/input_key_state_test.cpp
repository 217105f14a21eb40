/*
 * Drives InputKeyState through apply and checks both the batch an event returns and the held,
 * sounding and sustained flags behind it. One table of step sequences covers the batches; each
 * sequence starts from a fresh state, and its steps build on the ones before. Separate tests cover
 * the pedal flags, source ids, the largest batch and its overflow, and the absence of heap use.
 * The last two check the packing of InputEvent and the note names.
 */
#include "tambrelo/midi/input/state/input_key_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/realtime_guard.hpp"
#include "tambrelo/midi/input/state/note_name.hpp"

namespace tambrelo {
namespace {

using K = InputEventKind;
using Op = NoteActionOp;

constexpr std::uint8_t kC4 = 60;
constexpr std::uint8_t kMidi = 2;  // MIDI input 0, channel 0

// Note and velocity default to zero for kinds that do not use them; for Sustain the note carries
// the pedal, 1 down and 0 up.
InputEvent ev(K kind, std::uint8_t id, std::uint8_t note = 0, float velocity = 0.0f) {
  return InputEvent::of(kind, id, note, velocity);
}

NoteAction on(std::uint8_t key, float velocity) { return {Op::NoteOn, key, velocity}; }
NoteAction off(std::uint8_t key) { return {Op::NoteOff, key, 0.0f}; }
NoteAction sus(std::uint8_t down) { return {Op::Sustain, down, 0.0f}; }

// Both entries() calls view the same batch storage, so their iterators form one range to copy.
std::vector<NoteAction> entries(const NoteActionBatch& batch) {
  return {batch.entries().begin(), batch.entries().end()};
}

// One event and the whole batch it must return; an empty list means that nothing may be reported.
struct Step {
  InputEvent event;
  std::vector<NoteAction> expected;
};

// The steps run in order on one state, so a later step can rely on what earlier ones left held.
struct Case {
  std::string name;
  std::vector<Step> steps;
};

// Batches are compared whole, so an extra, missing or reordered action fails. In the re-strike
// case the source counts as one holder however often it strikes, so one note-off ends the key and
// a second returns an empty batch.
TEST(InputKeyState, EventSequencesGiveTheirBatches) {
  // NaN and infinity both fail the isfinite test, so they take the release path and never reach
  // the cap at 1.0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {"two sources on one key sound until both let go",
       {{ev(K::NoteOn, 0, kC4, 0.5f), {on(kC4, 0.5f)}},
        {ev(K::NoteOn, 1, kC4, 0.7f), {on(kC4, 0.7f)}},
        {ev(K::NoteOff, 0, kC4), {}},
        {ev(K::NoteOff, 1, kC4), {off(kC4)}}}},
      {"a release under the pedal is still reported; pedal up then reports",
       {{ev(K::Sustain, 0, 1), {sus(1)}},
        {ev(K::NoteOn, 0, kC4, 0.5f), {on(kC4, 0.5f)}},
        {ev(K::NoteOff, 0, kC4), {off(kC4)}},
        {ev(K::Sustain, 0, 0), {sus(0)}}}},
      {"the pedal of two sources changes only with the first press and the last release",
       {{ev(K::Sustain, 0, 1), {sus(1)}},
        {ev(K::Sustain, kMidi, 1), {}},
        {ev(K::Sustain, 0, 0), {}},
        {ev(K::Sustain, kMidi, 0), {sus(0)}}}},
      {"releasing a MIDI channel: note-offs in key order, then the pedal",
       {{ev(K::NoteOn, kMidi, 67, 0.5f), {on(67, 0.5f)}},
        {ev(K::NoteOn, kMidi, 48, 0.5f), {on(48, 0.5f)}},
        {ev(K::NoteOn, kMidi, 60, 0.5f), {on(60, 0.5f)}},
        {ev(K::Sustain, kMidi, 1), {sus(1)}},
        {ev(K::ReleaseSource, kMidi), {off(48), off(60), off(67), sus(0)}}}},
      {"releasing one source while another keeps the pedal down reports no pedal change",
       {{ev(K::Sustain, 0, 1), {sus(1)}},
        {ev(K::Sustain, kMidi, 1), {}},
        {ev(K::NoteOn, kMidi, kC4, 0.5f), {on(kC4, 0.5f)}},
        {ev(K::ReleaseSource, kMidi), {off(kC4)}}}},
      {"a release of a source that holds nothing is empty",
       {{ev(K::NoteOn, 0, kC4, 0.5f), {on(kC4, 0.5f)}}, {ev(K::ReleaseSource, kMidi), {}}}},
      {"velocity zero from a source that does not hold the key does nothing", {{ev(K::NoteOn, 0, kC4, 0.0f), {}}}},
      {"velocity zero, negative, NaN or infinite from the holder releases",
       {{ev(K::NoteOn, 0, 61, 0.5f), {on(61, 0.5f)}},
        {ev(K::NoteOn, 0, 61, 0.0f), {off(61)}},
        {ev(K::NoteOn, 0, 62, 0.5f), {on(62, 0.5f)}},
        {ev(K::NoteOn, 0, 62, -0.5f), {off(62)}},
        {ev(K::NoteOn, 0, 63, 0.5f), {on(63, 0.5f)}},
        {ev(K::NoteOn, 0, 63, nan), {off(63)}},
        {ev(K::NoteOn, 0, 64, 0.5f), {on(64, 0.5f)}},
        {ev(K::NoteOn, 0, 64, inf), {off(64)}}}},
      {"velocity above one is capped", {{ev(K::NoteOn, 0, kC4, 1.7f), {on(kC4, 1.0f)}}}},
      {"a re-strike reaches the engine and one release ends it",
       {{ev(K::NoteOn, 0, kC4, 0.3f), {on(kC4, 0.3f)}},
        {ev(K::NoteOn, 0, kC4, 0.9f), {on(kC4, 0.9f)}},
        {ev(K::NoteOff, 0, kC4), {off(kC4)}},
        {ev(K::NoteOff, 0, kC4), {}}}},
      {"a release by a source that does not hold the key is empty",
       {{ev(K::NoteOn, 0, kC4, 0.5f), {on(kC4, 0.5f)}}, {ev(K::NoteOff, 1, kC4), {}}}},
      {"notes from 128 up are ignored by every note kind",
       {{ev(K::NoteOn, 0, 128, 0.5f), {}}, {ev(K::NoteOn, 0, 255, 0.5f), {}}, {ev(K::NoteOff, 0, 128), {}}}},
      {"reset with nothing sounding and the pedal up is empty; panic is one reset",
       {{ev(K::Reset, 0), {}}, {ev(K::Panic, 0), {{Op::Reset, 0, 0.0f}}}}},
      {"reset lifts the pedal, then turns all notes off",
       {{ev(K::Sustain, 0, 1), {sus(1)}},
        {ev(K::NoteOn, 1, kC4, 0.5f), {on(kC4, 0.5f)}},
        {ev(K::Reset, 5), {sus(0), {Op::AllNotesOff, 0, 0.0f}}},
        {ev(K::NoteOff, 1, kC4), {}}}},
      {"the none kind is never applied", {{ev(K::None, 0, kC4, 0.5f), {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case keeps one case's holders and pedal out of the next.
    InputKeyState state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_EQ(entries(state.apply(c.steps[i].event)), c.steps[i].expected);
    }
  }
}

// The batches cannot show this: a note-off goes out under the pedal too, so only the flags tell
// that the key still sounds.
TEST(InputKeyState, AKeyReleasedUnderThePedalKeepsSoundingUntilThePedalLifts) {
  InputKeyState state;
  state.apply(ev(K::Sustain, 0, 1));
  state.apply(ev(K::NoteOn, 0, kC4, 0.5f));
  state.apply(ev(K::NoteOff, 0, kC4));
  EXPECT_TRUE(state.sounding(kC4));
  EXPECT_TRUE(state.sustained(kC4));
  EXPECT_FALSE(state.held(kC4));

  // Striking it again makes it held, not sustained.
  state.apply(ev(K::NoteOn, 1, kC4, 0.5f));
  EXPECT_FALSE(state.sustained(kC4));
  // This release returns the key to sustained, since source 0 still has the pedal down.
  state.apply(ev(K::NoteOff, 1, kC4));
  EXPECT_TRUE(state.sustained(kC4));

  // Lifting the last pedal settles the keys, which clears both flags of a key nobody holds.
  state.apply(ev(K::Sustain, 0, 0));
  EXPECT_FALSE(state.sounding(kC4));
  EXPECT_FALSE(state.sustained(kC4));
}

// The state knows a source only by its number, so equal ids share one hold and different ids stay
// apart.
TEST(InputKeyState, SourcesSharingTheAllocatedAndMidiIdSpaceActAsOne) {
  InputKeyState state;
  state.apply(ev(K::NoteOn, 2, kC4, 0.5f));  // a label given id 2, or MIDI channel 0
  EXPECT_TRUE(state.held_by(kC4, 2));
  EXPECT_TRUE(state.apply(ev(K::NoteOff, 2, kC4)).size() == 1);
  EXPECT_FALSE(state.held(kC4));
  state.apply(ev(K::NoteOn, 255, 100, 0.5f));  // the top id lands in its own word
  EXPECT_TRUE(state.held_by(100, 255));
  // 127 and 255 differ only in the top bit, so an id cut to seven bits would mix them up.
  EXPECT_FALSE(state.held_by(100, 127));
}

// One source holds all 128 keys and the pedal, so its release gives note-offs at indexes 0 to 127
// and the pedal change at index 128, 129 entries in all.
TEST(InputKeyState, TheLargestBatchIs128NoteOffsAndOnePedalChange) {
  InputKeyState state;
  for (int key = 0; key < 128; ++key) {
    state.apply(ev(K::NoteOn, 7, static_cast<std::uint8_t>(key), 0.5f));
  }
  state.apply(ev(K::Sustain, 7, 1));
  NoteActionBatch batch = state.apply(ev(K::ReleaseSource, 7));
  ASSERT_EQ(batch.size(), NoteActionBatch::kCapacity);
  EXPECT_EQ(batch[0], off(0));
  EXPECT_EQ(batch[127], off(127));
  EXPECT_EQ(batch[128], sus(0));
  EXPECT_EQ(state, InputKeyState{});  // everything let go: back to the empty state
}

// The loop fills all 129 slots; the next push must fail the capacity check before it writes past
// the array.
TEST(NoteActionBatchDeathTest, A130thEntryStopsTheProgram) {
  NoteActionBatch batch;
  for (std::size_t i = 0; i < NoteActionBatch::kCapacity; ++i) {
    batch.push(off(0));
  }
  EXPECT_DEATH(batch.push(off(1)), "performance action capacity invariant violated");
}

// Each key gets its own source, with the id equal to the key, so every release has a key to let
// go; source 3 also gives up the pedal on its turn.
TEST(InputKeyState, ApplyingEventsNeverAllocates) {
  InputKeyState state;
  test::RealtimeGuard guard;
  for (int key = 0; key < 128; ++key) {
    state.apply(ev(K::NoteOn, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key), 0.5f));
  }
  state.apply(ev(K::Sustain, 3, 1));
  for (int id = 0; id < 128; ++id) {
    state.apply(ev(K::ReleaseSource, static_cast<std::uint8_t>(id)));
  }
  // No source holds anything by now, so Reset takes its empty path while Panic still builds a
  // batch of one.
  state.apply(ev(K::Reset, 0));
  state.apply(ev(K::Panic, 0));
  EXPECT_EQ(guard.allocations(), 0u);
}

// From the low end the word holds kind, source, note, a zero byte and the 32 float bits: 0x00 for
// NoteOn, then 0x11, 0x3C and 0x00, with 0x3F000000 for 0.5f on top.
TEST(InputEvent, PacksKindSourceNoteAndVelocityIntoOneWord) {
  const InputEvent event = InputEvent::of(K::NoteOn, 0x11, 0x3C, 0.5f);
  EXPECT_EQ(event.to_bits(), 0x3F000000'003C1100ull);
  const InputEvent back = InputEvent::from_bits(event.to_bits());
  EXPECT_EQ(back.kind, K::NoteOn);
  EXPECT_EQ(back.source_id, 0x11);
  EXPECT_EQ(back.note, 0x3C);
  EXPECT_EQ(back.velocity, 0.5f);
}

// Both ends of the range are covered: 0 gives octave 0 / 12 - 1 = -1, and 127 gives pitch 127 % 12
// = 7, G, with octave 10 - 1 = 9.
TEST(NoteName, NamesPitchAndOctave) {
  const std::vector<std::pair<int, std::string>> cases = {{0, "C-1"}, {1, "C#-1"}, {11, "B-1"}, {21, "A0"},
                                                          {60, "C4"}, {61, "C#4"}, {108, "C8"}, {127, "G9"}};
  for (const auto& [note, name] : cases) {
    EXPECT_EQ(note_name(static_cast<std::uint8_t>(note)), name) << note;
  }
}

}  // namespace
}  // namespace tambrelo
