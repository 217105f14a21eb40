/*
 * Checks the recorder that stores a source program's events for one owner, first alone and then
 * attached to a command recording. Each attempt returns status bits, 0 meaning stored, and the
 * counts shared with the reader show how far a refused event got.
 */
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "tambrelo/synth/output/command_recording.hpp"
#include "tambrelo/synth/source/source_event_recorder.hpp"

namespace tambrelo {
namespace {

constexpr std::uint64_t kOwner = 77;

TEST(SourceEventRecorder, RecordsOrRefusesAsItsStateSays) {
  struct Case {
    const char* name;
    std::uint64_t owner;
    std::uint64_t counter;
    bool detached;
    int filled;  // events already waiting in a ring of 2
    std::uint32_t bits;
    std::uint64_t seen;  // the shared count afterwards
  } cases[] = {
      {"stored", kOwner, 0, false, 0, 0, 1},
      {"another owner", kOwner + 1, 0, false, 0, kRecordingWrongTarget, 0},
      {"counter spent", kOwner, std::numeric_limits<std::uint64_t>::max(), false, 0, kRecordingSequenceExhausted, 0},
      {"reader detached", kOwner, 0, true, 0, kRecordingDetached, 1},
      {"ring full", kOwner, 0, false, 2, kRecordingDropped, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [recorder, reader] = source_event_recording(2, kOwner);
    // The fillers name the right owner, so they are stored and counted. That is why the full ring
    // ends with 3 seen: two fillers and the dropped event.
    for (int i = 0; i < c.filled; ++i) ASSERT_EQ(SourceEventRecorder::record(recorder, 1, 0, kOwner, 0), 0u);
    // A 0 in the table means that the recorder keeps its own counter; just the row with the
    // largest value forces one.
    recorder.set_counter_for_test(c.counter == 0 ? recorder.counter() : c.counter);
    if (c.detached) reader.detach();
    EXPECT_EQ(SourceEventRecorder::record(recorder, 10, 5, c.owner, 99), c.bits);
    if (c.counter == 0) {
      // An event for another owner is refused before it is counted, and one for a detached reader
      // after: 0 against 1.
      EXPECT_EQ(reader.shared().events_seen.load(), c.seen);
    }
  }
}

TEST(SourceEventRecorder, AStoredEventCarriesItsCounterAndSequence) {
  auto [recorder, reader] = source_event_recording(4, kOwner);
  ASSERT_EQ(SourceEventRecorder::record(recorder, 10, 5, kOwner, 99), 0u);
  ASSERT_EQ(SourceEventRecorder::record(recorder, 12, 6, kOwner, 98), 0u);
  (void)reader.try_pop();
  auto second = reader.try_pop();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->owner, kOwner);
  EXPECT_EQ(second->data, 98u);
  EXPECT_EQ(second->frame, 12u);
  // The recorder gives out the counter itself, so the second event has 1, while the sequence is
  // the caller's 6.
  EXPECT_EQ(second->counter, 1u);
  EXPECT_EQ(second->sequence, 6u);
  EXPECT_EQ(reader.shared().events_recorded.load(), 2u);
}

TEST(SourceEventRecorder, TheCommandRecordingPassesFlaggedEventsOn) {
  auto channel = recording_channel(16, 48000.0);
  ASSERT_TRUE(channel.has_value());
  RecordingWriter writer = std::move(channel->first);
  RecordingReader reader = std::move(channel->second);
  auto [recorder, events] = source_event_recording(4, kOwner);
  writer.attach_event_recorder(std::move(recorder));
  ASSERT_TRUE(writer.has_event_recorder());

  EXPECT_EQ(RecordingChannel::record_item(writer, 0, RecordingItem::source_event(100, kOwner, 1)),
            kRecordingNonCommand);
  EXPECT_EQ(RecordingChannel::record_item(writer, 0, RecordingItem::event()),
            kRecordingNonCommand | kRecordingWrongTarget | kRecordingFrameOrder);  // frame 0 after 100
  EXPECT_EQ(RecordingChannel::record_item(writer, 0, RecordingItem::source_event(120, kOwner + 1, 2)),
            kRecordingNonCommand | kRecordingWrongTarget);
  EXPECT_EQ(RecordingChannel::record_item(writer, 0, RecordingItem::marker()), 0u);  // the latch is set
  // Of the items offered, just the first was flagged and named the right owner, so it alone
  // reached the event ring.
  EXPECT_EQ(events.shared().events_recorded.load(), 1u);
  // The event at 120 was refused for its owner but still moved the last frame on.
  EXPECT_EQ(writer.last_frame(), 120u);

  // Dropping the writer closes both recordings and leaves them attached.
  { RecordingWriter dropped = std::move(writer); }
  EXPECT_TRUE(reader.writer_closed());
  EXPECT_TRUE(events.shared().writer_closed.load());
  EXPECT_TRUE(reader.attached());
  EXPECT_TRUE(events.shared().attached.load());
}

}  // namespace
}  // namespace tambrelo
