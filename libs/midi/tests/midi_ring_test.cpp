#include "tambrelo/midi/input/channel/midi_ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Ring {
  Ring() {
    auto [p, c] = make_midi_ring();
    sink = MidiRecordSink{std::move(p), 7};
    consumer = std::move(c);
    generation.store(7);
  }

  void push(const Bytes& bytes, std::uint64_t timestamp = 0) { push_midi_record(sink, timestamp, bytes); }
  void push_notes(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) push({0x90, static_cast<std::uint8_t>(21 + i % 88), 100}, i);
  }
  std::size_t drain() {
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
  EXPECT_EQ(out[1].bytes, (std::array<std::uint8_t, 3>{0xC0, 0x05, 0x00}));
}

TEST(MidiRing, PushNeverAllocatesAndDropsWhenFullOrBusy) {
  Ring ring;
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

TEST(MidiRing, DrainTakesAtMost256PerCall) {
  Ring ring;
  ring.push_notes(300);
  EXPECT_EQ(ring.drain(), 256u);
  EXPECT_EQ(ring.consumer.size(), 44u);
  EXPECT_EQ(ring.drain(), 44u);
  EXPECT_EQ(ring.drain(), 0u);
  EXPECT_EQ(ring.dropped(), 0u);
  EXPECT_EQ(ring.state.last_record_time, 299u);
  // In order: the first event is the first record.
  EXPECT_EQ(ring.events[0].note, 21 + 256 % 88);
}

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
  ring.generation.store(8);
  ASSERT_EQ(ring.drain(), 1u);
  EXPECT_EQ(ring.events[0].note, 62);
}

}  // namespace
}  // namespace tambrelo
