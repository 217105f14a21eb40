/*
 * Exercises the channel that passes engine commands from a writer through a bounded ring to a
 * reader, and the error texts that belong to it. A test creates a writer and reader pair, records
 * through the static functions of RecordingChannel, then compares the drained commands with the
 * status and counts that the reader reports. Status bits stay set across calls, while record_item
 * returns the bits of that one call. Frame order ties the calls together: a command is checked
 * against the last stored one, and a block against the end of the block before it.
 */
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/synth/output/command_recording.hpp"
#include "tambrelo/synth/output/performance_take_error.hpp"

namespace tambrelo {
namespace {

// Tests that record several commands give each a different gain, so a stored command can be traced
// back to the call that made it.
EngineCommand gain(float g) { return EngineCommand::master_gain(g); }

// Popping frees the ring slots, so a drained channel has room again; status and the seen and
// recorded counts are unaffected.
std::vector<RecordedCommand> drain(RecordingReader& reader) {
  std::vector<RecordedCommand> out;
  while (auto r = reader.try_pop()) out.push_back(*r);
  return out;
}

TEST(RecordingChannel, CreationRefusesLargeCapacitiesAndRatesOutside8To384kHz) {
  struct Case {
    std::uint64_t capacity;
    double rate;
    // An empty value means that creation must succeed.
    std::optional<PerformanceTakeError> error;
  };
  // NaN compares false against both limits, so a check for "below 8000 or above 384000" would let
  // it pass; the range test has to reject whatever is not inside.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c :
       {Case{16384, 48000.0, std::nullopt}, Case{16385, 48000.0, PerformanceTakeError::Capacity},
        Case{64, 8000.0, std::nullopt}, Case{64, 384000.0, std::nullopt},
        Case{64, 7999.0, PerformanceTakeError::SampleRate}, Case{64, 384001.0, PerformanceTakeError::SampleRate},
        Case{64, nan, PerformanceTakeError::SampleRate}}) {
    auto channel = recording_channel(c.capacity, c.rate);
    if (c.error) {
      // ASSERT rather than EXPECT, because reading error() from a channel that was created, or the
      // pair from one that was refused, is undefined.
      ASSERT_FALSE(channel) << c.capacity << " " << c.rate;
      EXPECT_EQ(channel.error(), *c.error);
    } else {
      ASSERT_TRUE(channel) << c.capacity << " " << c.rate;
      EXPECT_TRUE(channel->second.attached());
      EXPECT_FALSE(channel->second.writer_closed());
    }
  }
  EXPECT_STREQ(display(PerformanceTakeError::Capacity), "recording capacity exceeds16384 commands");
  EXPECT_STREQ(display(PerformanceTakeError::SampleRate), "recording sample rate must be8..=384kHz");
}

TEST(PerformanceTakeError, TextsInCaseOrder) {
  // The index is the numeric value of the enum case. A case inserted in the middle needs its text
  // at the same position here, or the later rows are compared with the wrong text.
  const char* texts[] = {
      "recording sample rate must be8..=384kHz",
      "recording capacity exceeds16384 commands",
      "recording writer is still active",
      "recording queue has unread commands",
      "take metadata, frame order or execution order is invalid",
      "take contains an explicit recording gap",
      "take exceeds the portable command/byte limit",
      "invalid or truncated performance file",
      "unsupported performance file version",
      "replay engine sample rate does not match the take",
      "replay block extends beyond the take or exhausts its frame clock",
      "replay block needs more preallocated command slots",
      "a saved graph replacement was refused; project replay cannot continue",
      "DSP rendering stopped after a committed frame and command prefix",
  };
  for (std::uint8_t i = 0; i < kPerformanceTakeErrorCases; ++i) {
    EXPECT_STREQ(display(static_cast<PerformanceTakeError>(i)), texts[i]) << int(i);
  }
  EXPECT_EQ(debug(PerformanceTakeError::ReplayRate), "PerformanceTakeError::ReplayRate");
}

// Frames may repeat but not decrease: 100 is stored as sequence 0, 99 is refused yet uses up
// sequence 1, and the second 100 is stored as sequence 2. The gap in the numbers shows a reader
// where a command was lost.
TEST(RecordingChannel, ABackwardsFrameIsRefusedButTakesASequenceNumber) {
  auto [writer, reader] = *recording_channel(16, 48000.0);
  EXPECT_TRUE(RecordingChannel::record_command(writer, 100, gain(0.1f)));
  EXPECT_FALSE(RecordingChannel::record_command(writer, 99, gain(0.2f)));
  EXPECT_EQ(reader.status(), kRecordingFrameOrder);
  EXPECT_TRUE(RecordingChannel::record_command(writer, 100, gain(0.3f)));
  const auto stored = drain(reader);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].sequence, 0u);
  EXPECT_EQ(stored[1].sequence, 2u);  // skips the refused one
  EXPECT_EQ(stored[1].host_frame, 100u);
  EXPECT_EQ(stored[1].command.read<GainPayload>().gain, 0.3f);
  EXPECT_EQ(reader.commands_seen(), 3u);
  EXPECT_EQ(reader.commands_recorded(), 2u);
}

TEST(RecordingChannel, AFrameBelowTheStartingFrameIsRefused) {
  // The third argument is the starting frame. It acts as a lower bound before any command is
  // stored, so 999 is refused and exactly 1000 passes.
  auto [writer, reader] = *recording_channel(16, 48000.0, 1000);
  EXPECT_FALSE(RecordingChannel::record_command(writer, 999, gain(0.1f)));
  EXPECT_EQ(reader.status(), kRecordingFrameOrder);
  EXPECT_TRUE(RecordingChannel::record_command(writer, 1000, gain(0.1f)));
}

TEST(RecordingChannel, AfterDetachCommandsAreCountedButNotStored) {
  auto [writer, reader] = *recording_channel(16, 48000.0);
  EXPECT_TRUE(RecordingChannel::record_command(writer, 0, gain(0.1f)));
  RecordingChannel::detach(reader);
  EXPECT_FALSE(reader.attached());
  // Frame 10 lies after the stored frame 0, so detachment is the sole cause of these refusals.
  // They still count as seen: 1 + 3 = 4, with 1 recorded.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(RecordingChannel::record_command(writer, 10, gain(0.1f)));
  EXPECT_EQ(reader.status(), kRecordingDetached);
  EXPECT_EQ(reader.commands_seen(), 4u);
  EXPECT_EQ(reader.commands_recorded(), 1u);
}

TEST(RecordingChannel, AFullOrBusyRingDropsAndSetsBit1) {
  auto [writer, reader] = *recording_channel(2, 48000.0);
  EXPECT_TRUE(RecordingChannel::record_command(writer, 0, gain(0.1f)));
  EXPECT_TRUE(RecordingChannel::record_command(writer, 0, gain(0.2f)));
  EXPECT_FALSE(RecordingChannel::record_command(writer, 0, gain(0.3f)));
  EXPECT_EQ(reader.status(), kRecordingDropped);
  // Emptying the ring first leaves the held flag as the one possible reason for the next drop. The
  // writer gives up at once instead of waiting for the flag.
  drain(reader);
  ASSERT_TRUE(writer.ring().hold_flag_for_test());
  EXPECT_EQ(RecordingChannel::record_item(writer, 0, RecordingItem::of_command(gain(0.4f), 0)), kRecordingDropped);
  writer.ring().release_flag_for_test();
  EXPECT_EQ(reader.commands_seen(), 4u);
  EXPECT_EQ(reader.commands_recorded(), 2u);
}

TEST(RecordingChannel, AnExhaustedSequenceCounterRefusesEverything) {
  auto [writer, reader] = *recording_channel(16, 48000.0);
  // One usable number is left: max - 1 goes to the first command, and the second is refused rather
  // than given max, so the counter cannot wrap round to 0.
  writer.set_sequence_for_test(std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_TRUE(RecordingChannel::record_command(writer, 0, gain(0.1f)));
  EXPECT_FALSE(RecordingChannel::record_command(writer, 0, gain(0.1f)));
  EXPECT_EQ(reader.status(), kRecordingSequenceExhausted);
  EXPECT_EQ(drain(reader).at(0).sequence, std::numeric_limits<std::uint64_t>::max() - 1);
}

TEST(RecordingChannel, ScheduledCommandsAreRecordedAtTheirOffsets) {
  auto [writer, reader] = *recording_channel(16, 48000.0);
  EXPECT_EQ(RecordingChannel::record_item(writer, 256, RecordingItem::of_command(gain(0.1f), 17)), 0u);
  // The stored frame is the block start plus the offset: 256 + 17 = 273.
  EXPECT_EQ(drain(reader).at(0).host_frame, 273u);
}

TEST(RecordingChannel, AnOverflowingOffsetSetsBit8AndLaterCommandsGoBackwards) {
  auto [writer, reader] = *recording_channel(16, 48000.0);
  const std::uint64_t late = std::numeric_limits<std::uint64_t>::max() - 5;
  // max - 5 + 10 does not fit in 64 bits, so the frame is clamped to max. The command is stored
  // all the same, so a non-zero result here does not mean a refusal.
  EXPECT_EQ(RecordingChannel::record_item(writer, late, RecordingItem::of_command(gain(0.1f), 10)),
            kRecordingFrameOrder);
  EXPECT_EQ(drain(reader).at(0).host_frame, std::numeric_limits<std::uint64_t>::max());
  // The clamped command left the last frame at max, so max - 5 now counts as going backwards.
  EXPECT_FALSE(RecordingChannel::record_command(writer, late, gain(0.1f)));
  EXPECT_EQ(reader.commands_recorded(), 1u);
  EXPECT_EQ(reader.status(), kRecordingFrameOrder);
}

// An event sets the latch and a marker does not, though both report the same bit. Clearing the
// latch leaves the reader's status bit set, and neither kind counts as a seen command.
TEST(RecordingChannel, MarkersAndEventsSetBit4AndTheLatch) {
  auto [writer, reader] = *recording_channel(16, 48000.0);
  EXPECT_EQ(RecordingChannel::record_item(writer, 0, RecordingItem::marker()), kRecordingNonCommand);
  EXPECT_FALSE(writer.non_command_latch());
  EXPECT_EQ(RecordingChannel::record_item(writer, 0, RecordingItem::event()), kRecordingNonCommand);
  EXPECT_TRUE(writer.non_command_latch());
  // Under the latch a marker adds nothing; the block's continuity check clears it.
  EXPECT_EQ(RecordingChannel::record_item(writer, 0, RecordingItem::marker()), 0u);
  writer.check_continuity(0, 64);
  EXPECT_FALSE(writer.non_command_latch());
  EXPECT_EQ(reader.status(), kRecordingNonCommand);
  EXPECT_EQ(reader.commands_seen(), 0u);
}

TEST(RecordingContinuity, EachBlockBeginsWhereThePreviousEnded) {
  struct Step {
    std::uint64_t start;
    std::uint64_t frames;
    // The starting frame expected after this step; the loop below compares it for the last step of
    // a case.
    std::uint64_t starting_after;
    bool frame_order;
  };
  struct Case {
    const char* name;
    std::uint64_t first_frame;
    std::vector<Step> steps;
  };
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // A block that starts elsewhere is flagged, but the starting frame still moves to its end: 100 +
  // 256 = 356. It does not move back, so a block ending at 256 leaves 512 in place, and an end
  // past the 64-bit range is clamped to top. A block of zero frames changes nothing.
  const Case cases[] = {
      {"two blocks from 0", 0, {{0, 256, 256, false}, {256, 256, 512, false}}},
      {"a block elsewhere", 0, {{100, 256, 356, true}}},
      {"an abandoned block", 512, {{512, 0, 512, false}}},
      {"a block before the start", 512, {{0, 256, 512, true}}},
      {"an overflowing end", top - 10, {{top - 10, 20, top, true}}},
  };
  for (const Case& c : cases) {
    auto [writer, reader] = *recording_channel(16, 48000.0, c.first_frame);
    for (const Step& s : c.steps) writer.check_continuity(s.start, s.frames);
    EXPECT_EQ(writer.starting_frame(), c.steps.back().starting_after) << c.name;
    EXPECT_EQ(reader.starting_frame(), c.steps.back().starting_after) << c.name;
    // The status bit cannot tell which step raised it, so the expectations of all steps are
    // combined with OR.
    bool any_order = false;
    for (const Step& s : c.steps) any_order = any_order || s.frame_order;
    EXPECT_EQ((reader.status() & kRecordingFrameOrder) != 0, any_order) << c.name;
  }
}

TEST(RecordingContinuity, ACommandBeyondTheBlockEndBreaksIt) {
  auto [writer, reader] = *recording_channel(16, 48000.0);
  // Recording knows nothing of the block length, so frame 300 is accepted here. The mismatch
  // appears once the block is declared to end at 256.
  EXPECT_TRUE(RecordingChannel::record_command(writer, 300, gain(0.1f)));
  writer.check_continuity(0, 256);
  EXPECT_EQ(reader.status(), kRecordingFrameOrder);
}

TEST(RecordingWriter, DroppingItMarksTheWriterClosedAndLeavesAttached) {
  auto [writer, reader] = *recording_channel(16, 48000.0);
  {
    // Moving must hand over the duty to close: the reader sees the writer as open after the move,
    // and as closed once the new owner leaves the scope.
    RecordingWriter moved = std::move(writer);
    EXPECT_FALSE(reader.writer_closed());
  }
  EXPECT_TRUE(reader.writer_closed());
  EXPECT_TRUE(reader.attached());
}

}  // namespace
}  // namespace tambrelo
