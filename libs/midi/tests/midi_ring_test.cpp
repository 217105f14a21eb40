/*
 * Runs port events through the whole ring path: push_midi_record splits them into records, the
 * ring carries them, and drain_midi_ring classifies them into input events. A small fixture owns
 * both ring ends and the connection number that records are matched against. The tests cover
 * splitting, losses when the ring is full or its flag is taken, the limit on one drain and records
 * of an older connection. Both ends run on one thread here, so contention is imitated by holding a
 * flag by hand.
 */
#include "tambrelo/midi/input/channel/midi_ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/realtime_guard.hpp"
#include "tambrelo/midi/input/channel/channel_message.hpp"
#include "tambrelo/midi/input/state/input_key_state.hpp"

namespace tambrelo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both ends of one ring with the state a drain needs. Sink tag and generation both start at 7, so
// records are accepted until a test changes one of them.
struct Ring {
  Ring() {
    auto [p, c] = make_midi_ring();
    sink = MidiRecordSink{std::move(p), 7};
    consumer = std::move(c);
    generation.store(7);
  }

  void push(const Bytes& bytes, std::uint64_t timestamp = 0) { push_midi_record(sink, timestamp, bytes); }
  // Notes cycle through the 88 piano keys, 21 to 108, so each one classifies as an event; the
  // timestamp is the index.
  void push_notes(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) push({0x90, static_cast<std::uint8_t>(21 + i % 88), 100}, i);
  }
  std::size_t drain() {
    // A zero fill gives each drain the whole budget of kMidiDrainLimit and lets it overwrite the
    // earlier events.
    fill = 0;
    return drain_midi_ring(consumer, generation, state, events, fill);
  }
  std::uint64_t dropped() const { return sink.ring.extension().dropped.load(); }
  std::uint64_t overflow() const { return sink.ring.extension().overflow_signal.load(); }

  MidiRecordSink sink;
  MidiRing::Consumer consumer;
  std::atomic<std::uint32_t> generation{0};
  MidiDrainState state;
  std::array<InputEvent, kMidiDrainLimit> events{};
  std::size_t fill = 0;
};

// The SysEx takes one record: its first three bytes are kept and the rest, the end byte included,
// is read past. The empty event adds nothing, so two records remain.
TEST(MidiRing, RecordsKeepTheFirstThreeBytesAndTheirLength) {
  Ring ring;
  ring.push({0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7}, 5);  // SysEx
  ring.push({0xC0, 0x05}, 6);
  ring.push({}, 7);  // ignored
  EXPECT_EQ(ring.consumer.size(), 2u);

  std::array<MidiRecord, 4> out{};
  ASSERT_EQ(ring.consumer.pop_slice(out), 2u);
  EXPECT_EQ(out[0].timestamp, 5u);
  EXPECT_EQ(out[0].tag, 7u);
  EXPECT_EQ(out[0].length, 3u);
  EXPECT_EQ(out[0].bytes, (std::array<std::uint8_t, 3>{0xF0, 0x43, 0x10}));
  EXPECT_EQ(out[1].length, 2u);
  // The unused third byte is zero, since push_midi_record resets all three for each message.
  EXPECT_EQ(out[1].bytes, (std::array<std::uint8_t, 3>{0xC0, 0x05, 0x00}));
}

// The ring holds 1024 records, so 1100 pushes lose 1100 - 1024 = 76, and each loss raises both
// counters.
TEST(MidiRing, PushNeverAllocatesAndDropsWhenFullOrBusy) {
  Ring ring;
  // Built before the guard starts, so the vector's own allocation is not counted.
  const Bytes note{0x90, 60, 100};
  {
    test::RealtimeGuard guard;
    for (std::size_t i = 0; i < 1100; ++i) push_midi_record(ring.sink, i, note);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
  }
  EXPECT_EQ(ring.consumer.size(), 1024u);
  EXPECT_EQ(ring.dropped(), 76u);
  EXPECT_EQ(ring.overflow(), 76u);

  // A second producer holding the flag (two connections overlap while one
  // replaces the other): the push is dropped, never waited for.
  ring.consumer.discard();
  ASSERT_TRUE(ring.sink.ring.hold_flag_for_test());
  ring.push(note);
  ring.sink.ring.release_flag_for_test();
  EXPECT_EQ(ring.consumer.size(), 0u);
  EXPECT_EQ(ring.dropped(), 77u);
  EXPECT_EQ(ring.overflow(), 77u);
}

// One port event of 1 to 6 bytes and the whole messages it holds.
struct EventCase {
  const char* name;
  Bytes event;
  std::vector<Bytes> messages;
};

// The expected messages have running status filled in and real-time bytes taken out; an empty list
// means the event pushes no record. A SysEx is listed by its first three bytes only.
const EventCase kEventCases[] = {
    {"one status byte alone", {0x90}, {}},
    {"a data byte without a status", {0x40}, {}},
    {"program change", {0xC3, 0x05}, {{0xC3, 0x05}}},
    {"note-on", {0x90, 0x40, 0x64}, {{0x90, 0x40, 0x64}}},
    {"note-on cut short", {0x90, 0x40}, {}},
    {"note-on and its note-off", {0x90, 0x40, 0x64, 0x80, 0x40, 0x00}, {{0x90, 0x40, 0x64}, {0x80, 0x40, 0x00}}},
    {"running status, velocity 0 as the note-off",
     {0x90, 0x40, 0x64, 0x40, 0x00},
     {{0x90, 0x40, 0x64}, {0x90, 0x40, 0x00}}},
    {"a trailing data byte of a running message", {0x90, 0x43, 0x64, 0x00}, {{0x90, 0x43, 0x64}}},
    {"a note-off, then two bytes of no whole message", {0x97, 0x2A, 0x00, 0x30, 0xEB}, {{0x97, 0x2A, 0x00}}},
    {"a clock byte inside a note-on", {0x90, 0xF8, 0x40, 0x64}, {{0x90, 0x40, 0x64}}},
    {"real-time bytes around a pedal", {0xFE, 0xB0, 0x40, 0xFA, 0x7F, 0xF8}, {{0xB0, 0x40, 0x7F}}},
    {"a message cut by the next status", {0x90, 0x40, 0x91, 0x41, 0x64}, {{0x91, 0x41, 0x64}}},
    {"a system message ends running status", {0x90, 0x40, 0x64, 0xF6, 0x41, 0x64}, {{0x90, 0x40, 0x64}, {0xF6}}},
    {"an undefined status and a stray end of SysEx", {0xF4, 0x40, 0xF7, 0x80, 0x40, 0x00}, {{0x80, 0x40, 0x00}}},
    {"SysEx, then a note-on", {0xF0, 0x43, 0x10, 0xF7, 0x90, 0x3C}, {{0xF0, 0x43, 0x10}}},
    {"song position and pitch bend", {0xF2, 0x01, 0x02, 0xE0, 0x00, 0x40}, {{0xF2, 0x01, 0x02}, {0xE0, 0x00, 0x40}}},
};

// Each event goes through two rings: one is popped directly to check the records, the other is
// drained to check the input events.
TEST(MidiRing, AnEventIsSplitIntoItsWholeMessagesAndClassifiedAsEachAlone) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.name);
    Ring ring;
    {
      test::RealtimeGuard guard;
      ring.push(c.event, 9);
      EXPECT_EQ(guard.allocations(), 0u);
    }
    // One record per whole message, in order, each with the event's time.
    std::vector<Bytes> records;
    // Eight slots are enough: an event here has at most six bytes, and a message uses up at least
    // one.
    std::array<MidiRecord, 8> out{};
    const std::uint64_t n = ring.consumer.pop_slice(out);
    for (std::uint64_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].timestamp, 9u);
      records.emplace_back(out[i].message().begin(), out[i].message().end());
    }
    EXPECT_EQ(records, c.messages);

    // The ring path gives the events that classifying each message gives.
    Ring again;
    again.push(c.event);
    again.drain();
    std::vector<std::uint64_t> drained;
    for (std::size_t i = 0; i < again.fill; ++i) drained.push_back(again.events[i].to_bits());
    std::vector<std::uint64_t> direct;
    for (const Bytes& message : c.messages) {
      // The reference path classifies the expected messages one at a time and leaves out those
      // that give no event, as the drain does.
      const InputEvent event = classify_midi_message(0, message);
      if (event.kind != InputEventKind::None) direct.push_back(event.to_bits());
    }
    EXPECT_EQ(drained, direct);
  }
}

// The second event has no 0x80 status: running status makes 0x40, 0x00 a note-on at velocity 0,
// which classifies as a note-off.
TEST(MidiRing, ANoteOnAndItsNoteOffInOneEventLeaveNoNoteHanging) {
  for (const Bytes& event : {Bytes{0x90, 0x40, 0x64, 0x80, 0x40, 0x00}, Bytes{0x90, 0x40, 0x64, 0x40, 0x00}}) {
    Ring ring;
    ring.push(event);
    ASSERT_EQ(ring.drain(), 2u);
    InputKeyState keys;
    EXPECT_EQ(keys.apply(ring.events[0]).size(), 1u);
    EXPECT_TRUE(keys.sounding(0x40));
    keys.apply(ring.events[1]);
    EXPECT_FALSE(keys.sounding(0x40));
    EXPECT_FALSE(keys.held(0x40));
  }
}

// 1023 + 2 is one more than the ring holds: the note-on takes the last slot, and the note-off is
// lost and counted.
TEST(MidiRing, EachMessageOfAnEventTakesASlotAndALostOneIsCounted) {
  Ring ring;
  ring.push_notes(1023);
  ring.push({0x90, 0x40, 0x64, 0x80, 0x40, 0x00});
  EXPECT_EQ(ring.consumer.size(), 1024u);
  EXPECT_EQ(ring.dropped(), 1u);
  EXPECT_EQ(ring.overflow(), 1u);
}

TEST(MidiRing, DrainTakesAtMost256PerCall) {
  Ring ring;
  ring.push_notes(300);
  EXPECT_EQ(ring.drain(), 256u);
  EXPECT_EQ(ring.consumer.size(), 44u);
  // This drain writes from slot 0 again, so events[0] becomes record 256, key 21 + 80 = 101; the
  // empty third drain leaves it there.
  EXPECT_EQ(ring.drain(), 44u);
  EXPECT_EQ(ring.drain(), 0u);
  EXPECT_EQ(ring.dropped(), 0u);
  EXPECT_EQ(ring.state.last_record_time, 299u);
  // In order: the first event is the first record.
  EXPECT_EQ(ring.events[0].note, 21 + 256 % 88);
}

// The first drain takes the 200 old notes and 56 SysEx records, 256 in all, so the current note
// waits for the second drain, behind the other 44.
TEST(MidiRing, DrainCountsSkippedAndIgnoredRecordsAgainstItsLimit) {
  Ring ring;
  // 200 records of an older connection, then 100 SysEx prefixes, then notes.
  ring.sink.tag = 6;
  ring.push_notes(200);
  ring.sink.tag = 7;
  for (int i = 0; i < 100; ++i) ring.push({0xF0, 1, 2, 3, 0xF7}, 1000);
  ring.push({0x90, 60, 100}, 2000);
  EXPECT_EQ(ring.drain(), 0u);  // 256 records taken, none of them an event
  EXPECT_FALSE(ring.state.activity);
  EXPECT_EQ(ring.state.last_record_time, 1000u);  // the ignored SysEx was accepted, the stale notes were not
  EXPECT_EQ(ring.drain(), 1u);
  EXPECT_TRUE(ring.state.activity);
  EXPECT_EQ(ring.events[0].to_bits(), InputEvent::of(InputEventKind::NoteOn, 2, 60, 100.0f / 127.0f).to_bits());
}

// A taken flag makes pop_slice return 0, just as an empty ring does; the three records stay queued
// for the next drain.
TEST(MidiRing, DrainStopsWhileTheConsumerFlagIsTaken) {
  Ring ring;
  ring.push_notes(3);
  ASSERT_TRUE(ring.consumer.hold_flag_for_test());
  EXPECT_EQ(ring.drain(), 0u);
  ring.consumer.release_flag_for_test();
  EXPECT_EQ(ring.drain(), 3u);
}

TEST(MidiRing, GenerationIsReadOnceAndStaleTagsAreSkipped) {
  Ring ring;
  ring.push({0x90, 60, 100});
  ring.sink.tag = 8;
  ring.push({0x90, 62, 100});
  // The generation moves to 8 with both records already queued, so the one tagged 7 is skipped and
  // only note 62 comes through.
  ring.generation.store(8);
  ASSERT_EQ(ring.drain(), 1u);
  EXPECT_EQ(ring.events[0].note, 62);
}

}  // namespace
}  // namespace tambrelo
