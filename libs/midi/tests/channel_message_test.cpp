/*
 * Checks parsing and classification with tables of raw bytes, then feeds classified events to an
 * InputKeyState to see that both agree on source ids. Each table row has a name that is printed
 * when it fails. Many rows sit on the limits where the result changes, such as message lengths,
 * the piano's end keys, the pedal threshold and the highest input number.
 */
#include "tambrelo/midi/input/channel/channel_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tambrelo/midi/input/state/input_key_state.hpp"

namespace tambrelo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using K = ChannelMessageKind;
using E = InputEventKind;

// The rows give kind, channel, data1, data2 and bend. A rejected message must equal a default one
// in every field, so no partly parsed value gets out.
TEST(ParseChannelMessage, KindsLengthsAndDataBytes) {
  struct Case {
    std::string name;
    Bytes bytes;
    ChannelMessage expected;
  };
  // Bend is the second data byte times 128 plus the first: 0x7F, 0x7F gives 127 * 128 + 127 =
  // 16383, the largest value.
  const std::vector<Case> cases = {
      {"note-off", {0x83, 60, 10}, {K::NoteOff, 3, 60, 10, 0}},
      {"note-on", {0x9F, 21, 127}, {K::NoteOn, 15, 21, 127, 0}},
      {"poly pressure", {0xA0, 60, 5}, {K::PolyPressure, 0, 60, 5, 0}},
      {"control change", {0xB9, 64, 0}, {K::ControlChange, 9, 64, 0, 0}},
      {"program change", {0xC2, 7}, {K::ProgramChange, 2, 7, 0, 0}},
      {"channel pressure", {0xD1, 99}, {K::ChannelPressure, 1, 99, 0, 0}},
      {"pitch bend centre", {0xE0, 0x00, 0x40}, {K::PitchBend, 0, 0x00, 0x40, 8192}},
      {"pitch bend top", {0xE5, 0x7F, 0x7F}, {K::PitchBend, 5, 0x7F, 0x7F, 16383}},
      {"empty", {}, {}},
      {"data byte first", {0x3C, 0x40, 0x00}, {}},
      {"system exclusive", {0xF0, 0x7E, 0x7F}, {}},
      {"timing clock", {0xF8}, {}},
      {"short note-on", {0x90, 60}, {}},
      {"long program change", {0xC0, 1, 2}, {}},
      {"one-byte control change", {0xB0}, {}},
      {"note-on with a status byte as data", {0x90, 0xBC, 100}, {}},
      {"note-on with a high velocity bit", {0x90, 60, 0x80}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_channel_message(c.bytes), c.expected) << c.name;
  }
}

// Source ids in the rows are input * 16 + channel + 2: status 0x8F on input 0 gives 15 + 2 = 17,
// and channel 0 of input 1 gives 16 + 2 = 18.
TEST(ClassifyMidiMessage, TableOfMessages) {
  struct Case {
    std::string name;
    std::uint32_t input;
    Bytes bytes;
    InputEvent expected;
  };
  const std::vector<Case> cases = {
      {"note-on", 0, {0x90, 60, 127}, InputEvent::of(E::NoteOn, 2, 60, 1.0f)},
      {"note-on velocity 1", 0, {0x90, 60, 1}, InputEvent::of(E::NoteOn, 2, 60, 1.0f / 127.0f)},
      {"note-on velocity 0 is a note-off", 0, {0x91, 60, 0}, InputEvent::of(E::NoteOff, 3, 60)},
      {"note-off ignores its velocity", 0, {0x8F, 108, 90}, InputEvent::of(E::NoteOff, 17, 108)},
      {"lowest piano key", 0, {0x90, 21, 64}, InputEvent::of(E::NoteOn, 2, 21, 64.0f / 127.0f)},
      {"note 20 is below the piano", 0, {0x90, 20, 64}, {}},
      {"note 109 is above the piano", 0, {0x90, 109, 64}, {}},
      {"note-off outside the piano", 0, {0x80, 0, 0}, {}},
      {"pedal at 63 is up", 0, {0xB0, 64, 63}, InputEvent::of(E::Sustain, 2, 0)},
      {"pedal at 64 is down", 0, {0xB0, 64, 64}, InputEvent::of(E::Sustain, 2, 1)},
      {"pedal at 127 is down", 0, {0xB4, 64, 127}, InputEvent::of(E::Sustain, 6, 1)},
      {"all sound off", 0, {0xB2, 120, 0}, InputEvent::of(E::ReleaseSource, 4)},
      {"all notes off", 0, {0xB9, 123, 0}, InputEvent::of(E::ReleaseSource, 11)},
      {"another controller", 0, {0xB0, 7, 100}, {}},
      {"poly pressure", 0, {0xA0, 60, 10}, {}},
      {"program change", 0, {0xC0, 3}, {}},
      {"channel pressure", 0, {0xD0, 3}, {}},
      {"pitch bend", 0, {0xE0, 0, 64}, {}},
      {"two-byte note-on", 0, {0x90, 60}, {}},
      {"note-on with a high data bit", 0, {0x90, 60, 0xFF}, {}},
      {"system exclusive prefix", 0, {0xF0, 0x43, 0x10}, {}},
      {"input 1 channel 0", 1, {0x90, 60, 127}, InputEvent::of(E::NoteOn, 18, 60, 1.0f)},
      {"input 14 channel 15", 14, {0x9F, 60, 127}, InputEvent::of(E::NoteOn, 241, 60, 1.0f)},
      {"input 15 has no source ids", 15, {0x90, 60, 127}, {}},
  };
  for (const Case& c : cases) {
    const InputEvent got = classify_midi_message(c.input, c.bytes);
    // Comparing the packed words checks kind, source, note and velocity at once, the velocity bit
    // for bit.
    EXPECT_EQ(got.to_bits(), c.expected.to_bits()) << c.name;
  }
}

// Status 0x99 is channel 9 of input 0, source 9 + 2 = 11, and 0xB9 with controller 123 releases
// that same source.
TEST(ClassifyMidiMessage, AllNotesOffReleasesWhatTheChannelHolds) {
  InputKeyState keys;
  for (std::uint8_t note : {60, 64, 67}) {
    keys.apply(classify_midi_message(0, Bytes{0x99, note, 100}));
  }
  keys.apply(classify_midi_message(0, Bytes{0x90, 48, 100}));  // channel 0 keeps its key

  const NoteActionBatch batch = keys.apply(classify_midi_message(0, Bytes{0xB9, 123, 0}));
  std::vector<std::uint8_t> released;
  for (const NoteAction& action : batch.entries()) {
    EXPECT_EQ(action.op, NoteActionOp::NoteOff);
    released.push_back(action.key);
  }
  // release_source walks the keys upward, so the note-offs come in key order whatever the order of
  // the strikes.
  EXPECT_EQ(released, (std::vector<std::uint8_t>{60, 64, 67}));
  // Channel 0 is source 2, so its key 48 outlives the release of source 11.
  EXPECT_TRUE(keys.held_by(48, 2));
}

}  // namespace
}  // namespace tambrelo
