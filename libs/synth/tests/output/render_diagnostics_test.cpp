/*
 * Drives the writer and reader ends of a diagnostics channel through RenderDiagnostics::publish
 * and checks what the reader then sees: stored records, a drop count and one status word. With n
 * the attempts counted so far, the status is 2n + 1 after a block with a record and 2n after a
 * plain one, until the writer is exhausted and two fixed values take over. Payloads come from
 * DiagnosticsPayload::of_block, which decides from the segment outcome whether a block has a
 * record. Tests reach the rare states by holding the ring's flag or by presetting the counters
 * before they publish.
 */
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/synth/output/render_diagnostics.hpp"

namespace tambrelo {
namespace {

// The Stopped kind alone is enough for of_block to attach a record, whatever the number of frames
// rendered.
SegmentOutcome stopped(std::uint64_t frames) {
  SegmentOutcome outcome;
  outcome.kind = SegmentOutcome::Kind::Stopped;
  outcome.frames_rendered = frames;
  return outcome;
}

// The payload's frame count must match the block length given to publish, or the call is ignored.
// Half the frames count as rendered, so record(256) carries 128.
DiagnosticsPayload record(std::uint64_t frames) { return DiagnosticsPayload::of_block(frames, stopped(frames / 2)); }

TEST(DiagnosticsChannel, CapacityMustLieIn1To64) {
  struct Case {
    std::uint64_t capacity;
    bool accepted;
    // The ring may hold more slots than were asked for: a request for 1 gets 2, while 8 and 64
    // stay as they are.
    std::uint64_t slots;
  };
  // Both limits are tested from each side: 0 and 65 are refused, 1 and 64 accepted.
  for (const Case c : {Case{0, false, 0}, Case{65, false, 0}, Case{1, true, 2}, Case{8, true, 8}, Case{64, true, 64}}) {
    auto channel = diagnostics_channel(c.capacity);
    ASSERT_EQ(channel.has_value(), c.accepted) << c.capacity;
    if (!c.accepted) {
      EXPECT_EQ(channel.error().display(), "render diagnostics require a capacity in 1..=64");
      EXPECT_EQ(channel.error().debug(), "DiagnosticsCapacityError { requested: " + std::to_string(c.capacity) + " }");
      continue;
    }
    auto& [writer, reader] = *channel;
    EXPECT_EQ(writer.ring().capacity(), c.slots);
    EXPECT_EQ(reader.requested_capacity(), c.capacity);
    EXPECT_EQ(reader.status(), 0u);
    EXPECT_EQ(reader.dropped(), 0u);
  }
}

TEST(DiagnosticsChannel, TheWriterKeepsAtMostTheRequestedRecords) {
  // With a capacity of 1 the ring has 2 slots, so the drop below can only come from the requested
  // limit and not from a full ring.
  for (const std::uint64_t capacity : {1u, 64u}) {
    auto [writer, reader] = *diagnostics_channel(capacity);
    // One block more than fits. For a capacity of 1 that makes two attempts and a final status of
    // 5; for 64 it makes 65 attempts and a status of 131.
    for (std::uint64_t block = 0; block < capacity + 1; ++block) {
      RenderDiagnostics::publish(writer, block * 256, 256, record(256));
    }
    EXPECT_EQ(reader.stored(), capacity);
    EXPECT_EQ(reader.dropped(), 1u);
    // A drop still shows the attempt, with a record: 2n + 1
    EXPECT_EQ(reader.status(), 2 * (capacity + 1) + 1);
    const auto first = reader.try_pop();
    ASSERT_TRUE(first);
    // Sequence numbers start at 1, and the oldest record survives: a full channel drops the new
    // record instead of overwriting.
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(first->host_frame, 0u);
    EXPECT_EQ(first->frames, 256u);
    EXPECT_TRUE(first->payload.has_record());
    EXPECT_EQ(first->payload.outcome.kind, SegmentOutcome::Kind::Stopped);
    EXPECT_EQ(first->payload.outcome.frames_rendered, 128u);
  }
}

TEST(DiagnosticsChannel, ABusyRingDropsAndCounts) {
  auto [writer, reader] = *diagnostics_channel(8);
  // With the flag held, publish must return without storing. The attempt still counts, so the
  // status becomes 2·1 + 1 = 3 although all eight places are free.
  ASSERT_TRUE(writer.ring().hold_flag_for_test());
  RenderDiagnostics::publish(writer, 0, 64, record(64));
  writer.ring().release_flag_for_test();
  EXPECT_EQ(reader.stored(), 0u);
  EXPECT_EQ(reader.dropped(), 1u);
  EXPECT_EQ(reader.status(), 3u);
}

TEST(DiagnosticsChannel, ABlockWithoutARecordShowsTwiceTheAttempts) {
  auto [writer, reader] = *diagnostics_channel(8);
  RenderDiagnostics::publish(writer, 0, 256, record(256));
  RenderDiagnostics::publish(writer, 256, 256, record(256));
  EXPECT_EQ(reader.status(), 5u);
  // A plain block: status 2n, n unchanged, nothing stored
  RenderDiagnostics::publish(writer, 512, 256, DiagnosticsPayload::of_block(256, SegmentOutcome{}));
  // The status falls from 5 to 4 because only its lowest bit changes; the attempt count stays at
  // 2.
  EXPECT_EQ(reader.status(), 4u);
  EXPECT_EQ(writer.attempts(), 2u);
  EXPECT_EQ(reader.stored(), 2u);
  // Without frames, or with a frame count that is not the block's: nothing
  RenderDiagnostics::publish(writer, 768, 256, record(256));
  // The record just above was attempt 3, status 7. Had either of these two calls been taken as a
  // plain block, the status would now be 6.
  RenderDiagnostics::publish(writer, 1024, 0, DiagnosticsPayload::no_record(0));
  RenderDiagnostics::publish(writer, 1024, 256, DiagnosticsPayload::no_record(255));
  EXPECT_EQ(reader.status(), 7u);
}

TEST(DiagnosticsPayload, OnlyPlainBlocksGoWithoutARecord) {
  SegmentOutcome plain;
  plain.frames_rendered = 256;
  EXPECT_FALSE(DiagnosticsPayload::of_block(256, plain).has_record());
  SegmentOutcome staged = plain;
  // A single nonzero staged counter turns an otherwise plain outcome into one worth recording.
  staged.staged_work.counters[3] = 1;
  EXPECT_TRUE(DiagnosticsPayload::of_block(256, staged).has_record());
  EXPECT_TRUE(DiagnosticsPayload::of_block(256, stopped(10)).has_record());
  // The payload takes its frames from the block length, 96, and not from the 10 frames rendered.
  EXPECT_EQ(DiagnosticsPayload::of_block(96, stopped(10)).frames, 96u);
}

TEST(DiagnosticsChannel, AnExhaustedAttemptCounterStaysExhausted) {
  auto [writer, reader] = *diagnostics_channel(8);
  // One below the limit, so the next record is the last that gets a number and still follows the
  // 2n + 1 rule.
  writer.set_attempts_for_test(kDiagnosticsAttemptLimit - 1);
  RenderDiagnostics::publish(writer, 0, 256, record(256));
  EXPECT_EQ(reader.status(), 2 * kDiagnosticsAttemptLimit + 1);
  EXPECT_EQ(reader.stored(), 1u);
  RenderDiagnostics::publish(writer, 256, 256, record(256));
  EXPECT_TRUE(writer.exhausted());
  EXPECT_EQ(reader.status(), kDiagnosticsExhausted);
  EXPECT_EQ(reader.dropped(), 1u);
  // Once exhausted, a plain block changes only the status value and adds no drop, while each
  // further record is dropped and counted.
  RenderDiagnostics::publish(writer, 512, 256, DiagnosticsPayload::no_record(256));
  EXPECT_EQ(reader.status(), kDiagnosticsExhaustedNoRecord);
  RenderDiagnostics::publish(writer, 768, 256, record(256));
  EXPECT_EQ(reader.status(), kDiagnosticsExhausted);
  EXPECT_EQ(reader.dropped(), 2u);
  EXPECT_EQ(reader.stored(), 1u);
}

TEST(DiagnosticsChannel, ASaturatedDropCounterExhaustsTheWriter) {
  auto [writer, reader] = *diagnostics_channel(1);
  RenderDiagnostics::publish(writer, 0, 256, record(256));  // fills the one record
  // The drop counter cannot take another increment, so the next drop exhausts the writer after
  // only two attempts.
  writer.set_dropped_for_test(std::numeric_limits<std::uint64_t>::max());
  RenderDiagnostics::publish(writer, 256, 256, record(256));
  EXPECT_TRUE(writer.exhausted());
  EXPECT_EQ(reader.status(), kDiagnosticsExhausted);
  EXPECT_EQ(reader.dropped(), kDiagnosticsExhausted);
}

}  // namespace
}  // namespace tambrelo
