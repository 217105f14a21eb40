/*
 * Checks how timed engine commands travel from a sender through a ring into the receiver's heap,
 * and from there into the engine at exact frames. A test sends commands, groups, or epoch and
 * release changes, delivers blocks, and then reads the scripted instrument's call log, the queue
 * figures and the receipts. Time moves on as blocks are delivered, so the number of block calls
 * before a check decides which frames have been reached. Some tests build the raw ring themselves,
 * to see what the sender writes or to feed the receiver sequences that the sender would refuse.
 */
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../engine/engine_rig.hpp"
#include "../engine/staged_rig.hpp"
#include "tambrelo/synth/output/command_recording.hpp"
#include "tambrelo/synth/schedule/command_queue.hpp"
#include "tambrelo/synth/schedule/scheduled_delivery.hpp"

namespace tambrelo {
namespace {

using test::Slot;

EngineCommand note_on(std::uint8_t key, std::uint8_t track = 0) {
  return EngineCommand::track_event(track, TrackEvent::note_on(key, 0.0f, 0.8f));
}
// Used where a command must exist but should leave no note in the instrument's log.
EngineCommand gain(float g) { return EngineCommand::master_gain(g); }

// Note-on keys and their positions (frames rendered before the call).
std::vector<std::pair<std::uint8_t, std::uint64_t>> note_ons(const test::ScriptedInstrument& instrument) {
  // Kept in call order and not sorted, so comparing the whole list also checks the order of
  // execution.
  std::vector<std::pair<std::uint8_t, std::uint64_t>> out;
  for (const auto& call : instrument.calls()) {
    if (call.slot == Slot::NoteOn) out.emplace_back(call.key, call.position);
  }
  return out;
}

// An engine of scripted tracks beside a command queue, rendered block by block.
struct Scheduled {
  test::EngineRig rig;
  EngineCommandSender sender;
  // Optional because the receiver is made in the constructor body, out of the pair that
  // command_queue returns.
  std::optional<EngineCommandReceiver> receiver;
  std::vector<float> left, right;

  // Capacity 0 gives the default of 1024 slots; a test that needs a full queue passes a small
  // number, such as 2.
  explicit Scheduled(std::size_t tracks = 1, std::uint64_t capacity = 0)
      : rig(test::make_engine(std::vector<test::Script>(tracks, test::always_rendering()))) {
    auto [s, r] = command_queue(capacity);
    sender = std::move(s);
    receiver.emplace(std::move(r));
  }
  // Renders on from the receiver's own host frame, so successive calls cover 0 to 256, 256 to 512
  // and so on. `remaining` is the number of commands this block may still apply.
  SegmentOutcome block(std::size_t frames = 256, std::uint64_t remaining = 256, RecordingWriter* recording = nullptr) {
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    return deliver_scheduled_block(*receiver, *rig, left, right, remaining, recording);
  }
  // Read from the sender's side; the receiver's counts reach it through state the two share.
  QueueFigures figures() const { return sender.figures(); }
};

TEST(CommandQueue, CapacitiesAndSlotCounts) {
  struct Case {
    std::uint64_t requested, clamped, slots;
  };
  // A request is limited to 16384, with 0 standing for 1024. The slot count is the next power of
  // two, but at least 2: 5 becomes 8, 1000 becomes 1024 and 1 becomes 2.
  for (const Case c : {Case{0, 1024, 1024}, Case{1, 1, 2}, Case{2, 2, 2}, Case{3, 3, 4}, Case{5, 5, 8},
                       Case{1000, 1000, 1024}, Case{20000, 16384, 16384}}) {
    EXPECT_EQ(clamp_command_capacity(c.requested), c.clamped) << c.requested;
    EXPECT_EQ(command_queue_slots(c.requested), c.slots) << c.requested;
    auto [sender, receiver] = command_queue(c.requested);
    // Sender, heap and receipts share the rounded figure: a request of 3 gives four of each.
    EXPECT_EQ(sender.capacity(), c.slots);
    EXPECT_EQ(receiver.heap().capacity(), c.slots);
    EXPECT_EQ(receiver.shared().receipt_count, c.slots);
  }
}

TEST(PendingHeap, OrdersByFrameThenOrdinalWhateverTheArrival) {
  PendingHeap heap(64);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
  std::mt19937 random(7);
  // Five possible frames for 40 commands, so many share a frame and the unique ordinal has to
  // decide.
  for (std::uint64_t ordinal = 0; ordinal < 40; ++ordinal) keys.emplace_back(random() % 5, ordinal);
  std::shuffle(keys.begin(), keys.end(), random);
  for (const auto& [frame, ordinal] : keys) {
    ScheduledCommand c;
    c.frame = frame;
    c.ordinal = ordinal;
    heap.push(c);
  }
  // Removing from the middle keeps the order of what stays.
  for (std::size_t index : {7u, 3u, 20u, 0u, 11u}) {
    // The index is a place in the heap's storage and not a rank, so the test cannot foretell which
    // command comes out. It reads the key from the returned command and strikes it from the
    // expected list.
    const auto removed = heap.remove_at(index);
    ASSERT_TRUE(removed);
    keys.erase(std::find(keys.begin(), keys.end(), std::pair{removed->frame, removed->ordinal}));
  }
  // One past the last index gives nothing back.
  EXPECT_FALSE(heap.remove_at(heap.size()));
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    // Index 0 holds the earliest command by frame and ordinal, so removing it repeatedly must give
    // the 35 remaining keys in sorted order.
    const auto root = heap.remove_at(0);
    ASSERT_TRUE(root);
    EXPECT_EQ((std::pair{root->frame, root->ordinal}), key);
  }
  EXPECT_TRUE(heap.empty());
}

TEST(ScheduledDelivery, CommandsActAtTheirExactFramesAcrossBlocks) {
  Scheduled q;
  // Sent out of frame order, 300 before 256, so the expected list shows the heap's ordering and
  // not the order of sending.
  ASSERT_TRUE(q.sender.send(17, note_on(60)));
  ASSERT_TRUE(q.sender.send(300, note_on(61)));
  ASSERT_TRUE(q.sender.send(256, note_on(62)));
  // Frame 256 is the end of the first block: applied after its last frame.
  EXPECT_EQ(q.block().commands_applied, 2u);
  // This block covers 256 to 512, so 300 falls 44 frames into it. The command at 256 has been used
  // up and does not act again.
  EXPECT_EQ(q.block().commands_applied, 1u);
  EXPECT_EQ(note_ons(q.rig.track(0)),
            (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{60, 17}, {62, 256}, {61, 300}}));
  const QueueFigures f = q.figures();
  EXPECT_EQ(f.host_frame, 512u);
  EXPECT_EQ(f.executed, 3u);
  // Acting at the very end of a block still counts as on time.
  EXPECT_EQ(f.late, 0u);
  EXPECT_EQ(f.pending, 0u);
}

TEST(ScheduledDelivery, SameFrameCommandsExecuteInOrdinalOrder) {
  Scheduled q;
  for (std::uint8_t key : {70, 71, 72}) ASSERT_TRUE(q.sender.send(40, note_on(key)));
  // Sent last but due one frame earlier, so it goes first in spite of its higher ordinal.
  ASSERT_TRUE(q.sender.send(39, note_on(73)));
  q.block();
  EXPECT_EQ(note_ons(q.rig.track(0)),
            (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{73, 39}, {70, 40}, {71, 40}, {72, 40}}));
}

TEST(ScheduledDelivery, LateCommandsActAtOffsetZeroAndAreCounted) {
  Scheduled q;
  // Moves the receiver's clock to 1000 without rendering. The instrument's own position is still
  // 0, and a command for 990 is ten frames in the past.
  q.receiver->set_host_frame_for_test(1000);
  const auto sent = q.sender.send(990, note_on(60), SendOptions::with_receipts());
  ASSERT_TRUE(sent);
  q.block();
  EXPECT_EQ(note_ons(q.rig.track(0)), (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{60, 0}}));
  EXPECT_EQ(q.figures().late, 1u);
  // The receipt names the frame at which the command really acted, 1000, not the 990 it asked for.
  EXPECT_EQ(q.sender.receipt(sent->receipts.at(0)), (ReceiptReport{ReceiptState::Executed, 1000}));
}

TEST(ScheduledDelivery, ReceiptsReportTheFrameOfExecution) {
  Scheduled q;
  const auto a = q.sender.send(17, gain(0.5f), SendOptions::with_receipts());
  const auto b = q.sender.send(600, gain(0.6f), SendOptions::with_receipts());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->receipts.at(0).slot, 0u);
  EXPECT_EQ(b->receipts.at(0).slot, 1u);
  // Slots 0 and 1 are taken, which gives a window of 2.
  EXPECT_EQ(q.receiver->shared().scan_window.load(), 2u);
  q.block();
  EXPECT_EQ(q.sender.receipt(a->receipts.at(0)), (ReceiptReport{ReceiptState::Executed, 17}));
  // A receipt that is still pending carries frame 0, so the frame means something only together
  // with the Executed state.
  EXPECT_EQ(q.sender.receipt(b->receipts.at(0)), (ReceiptReport{ReceiptState::Pending, 0}));
  // Two more blocks bring the clock to 768, past frame 600.
  q.block();
  q.block();
  EXPECT_EQ(q.sender.receipt(b->receipts.at(0)), (ReceiptReport{ReceiptState::Executed, 600}));
  // A completed slot is taken again by the next receipt; the old ticket then reads none.
  const auto c = q.sender.send(800, gain(0.7f), SendOptions::with_receipts());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->receipts.at(0).slot, 0u);
  EXPECT_FALSE(q.sender.receipt(a->receipts.at(0)));
}

TEST(ScheduledDelivery, AGroupWaitsUntilAllOfItHasArrived) {
  Scheduled q;
  // 254 far commands, then a group of 3 due at once: the first receive takes
  // 256 commands, two of the group.
  for (int i = 0; i < 254; ++i) ASSERT_TRUE(q.sender.send(1'000'000, gain(0.5f)));
  const std::array<EngineCommand, 3> group = {note_on(60), note_on(61), note_on(62)};
  ASSERT_TRUE(q.sender.send_group(10, group));
  EXPECT_EQ(q.block().commands_applied, 0u);
  // The 254 far commands and two group members. The third member is still in the ring, so the two
  // are held back although frame 10 lay in the block just rendered.
  EXPECT_EQ(q.receiver->heap().size(), 256u);
  EXPECT_EQ(q.block().commands_applied, 3u);
  EXPECT_EQ(note_ons(q.rig.track(0)),
            (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{60, 256}, {61, 256}, {62, 256}}));
  // Late by a block: counted late, at offset 0 of the block that collects them
  EXPECT_EQ(q.figures().late, 3u);
}

TEST(ScheduledDelivery, AGroupLargerThanTheBudgetLeftWaitsForTheNextBlock) {
  Scheduled q;
  std::vector<EngineCommand> group(10, gain(0.5f));
  ASSERT_TRUE(q.sender.send_group(5, group));
  // A budget of five cannot hold ten commands and a group is not split, so nothing is applied and
  // all ten stay in the heap.
  EXPECT_EQ(q.block(256, 5).commands_applied, 0u);
  EXPECT_EQ(q.receiver->heap().size(), 10u);
  // A budget equal to the group's size is enough.
  EXPECT_EQ(q.block(256, 10).commands_applied, 10u);
}

TEST(ScheduledDelivery, ANewEpochDropsEverythingPendingAndExpiresItsReceipts) {
  Scheduled q;
  std::vector<ReceiptTicket> tickets;
  // Frame 5000 is out of reach of the blocks below, so these commands can leave the heap only by
  // being dropped.
  for (int i = 0; i < 3; ++i) {
    auto sent = q.sender.send(5000, gain(0.5f), SendOptions::with_receipts());
    ASSERT_TRUE(sent);
    tickets.push_back(sent->receipts.at(0));
  }
  q.block();
  EXPECT_EQ(q.receiver->heap().size(), 3u);
  // One more of the old epoch still in the ring when the epoch moves
  auto stale = q.sender.send(5000, gain(0.5f), SendOptions::with_receipts());
  ASSERT_TRUE(stale);
  tickets.push_back(stale->receipts.at(0));
  EXPECT_EQ(q.sender.advance_epoch(), 1u);
  // Sent after the epoch moved, so it belongs to epoch 1 and survives while the older commands go.
  ASSERT_TRUE(q.sender.send(600, note_on(64)));
  q.block();
  QueueFigures f = q.figures();
  // Three from the heap and one that was still in the ring.
  EXPECT_EQ(f.dropped, 4u);
  EXPECT_EQ(f.epoch_seen, 1u);
  EXPECT_EQ(f.pending, 1u);
  for (const auto& ticket : tickets) {
    EXPECT_EQ(q.sender.receipt(ticket), (ReceiptReport{ReceiptState::Dropped, 0}));
  }
  // The third block covers 512 to 768 and so reaches 600.
  q.block();
  EXPECT_EQ(note_ons(q.rig.track(0)), (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{64, 600}}));
  EXPECT_EQ(q.figures().pending, 0u);
}

TEST(ScheduledDelivery, NothingSentLeavesEverythingAsItWas) {
  Scheduled q;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(q.block().commands_applied, 0u);
  EXPECT_TRUE(q.receiver->heap().empty());
  const QueueFigures f = q.figures();
  EXPECT_EQ(f.executed, 0u);
  EXPECT_EQ(f.dropped, 0u);
  // The clock advances even when the queue is idle: three blocks of 256 frames give 768.
  EXPECT_EQ(f.host_frame, 768u);
}

TEST(ScheduledDelivery, AReleaseWaitsUntilMadeCurrentAndANewerOneSupersedesIt) {
  Scheduled q;
  const std::array<EngineCommand, 2> first = {note_on(60), note_on(61)};
  // The `true` asks for receipts. Release 1 has not been made current at this point.
  auto one = q.sender.send_group(100, first, SendOptions::in_release(1, true));
  ASSERT_TRUE(one);
  q.block();
  // The receiver has taken a command out of the ring but keeps it aside, and it does not enter the
  // heap until its release is current.
  EXPECT_TRUE(q.receiver->holds_look_ahead());  // release 1 is not visible yet
  EXPECT_TRUE(q.receiver->heap().empty());
  ASSERT_TRUE(q.sender.release(1));
  // Making the same release current a second time is refused.
  EXPECT_FALSE(q.sender.release(1));
  // Release 1 is current now, so sending into it is accepted; release 2 overtakes this command
  // while it waits for frame 900.
  const auto superseded_later = q.sender.send(900, note_on(62), SendOptions::in_release(1, true));
  ASSERT_TRUE(superseded_later);
  q.block();
  // Late by then: at the start of the block that could take them
  EXPECT_EQ(note_ons(q.rig.track(0)), (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{60, 256}, {61, 256}}));
  for (const auto& ticket : one->receipts) EXPECT_EQ(q.sender.receipt(ticket)->state, ReceiptState::Executed);
  EXPECT_EQ(q.receiver->heap().size(), 1u);
  // Release 2 supersedes the release-1 command still pending: swept and dropped.
  auto two = q.sender.send(950, note_on(63), SendOptions::in_release(2, true));
  ASSERT_TRUE(two);
  ASSERT_TRUE(q.sender.release(2));
  // Once release 2 is current the sender itself turns away a command for release 1. It never
  // enters the queue, so it is not part of the dropped figure checked below.
  EXPECT_EQ(q.sender.send(960, note_on(65), SendOptions::in_release(1)).error(), SendRefusal::StaleRelease);
  q.block();
  // This block runs from 768 to 1024, past both 900 and 950, so the absence of key 62 shows that
  // its command was dropped and is not merely waiting.
  q.block();
  EXPECT_EQ(note_ons(q.rig.track(0)),
            (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{60, 256}, {61, 256}, {63, 950}}));
  EXPECT_EQ(q.figures().dropped, 1u);
  EXPECT_EQ(q.figures().pending, 0u);
  EXPECT_EQ(q.sender.receipt(two->receipts.at(0)), (ReceiptReport{ReceiptState::Executed, 950}));
  EXPECT_EQ(q.sender.receipt(superseded_later->receipts.at(0)), (ReceiptReport{ReceiptState::Dropped, 0}));
}

TEST(ScheduledDelivery, OversizedOrSizelessGroupsAreDroppedMemberByMember) {
  // A sender that breaks the rules, pushing straight into the ring.
  const std::uint64_t slots = 1024;
  auto [producer, consumer] = CommandRing::with_capacity(slots, slots);
  EngineCommandReceiver receiver(std::move(consumer), slots);
  auto rig = test::make_engine({test::always_rendering()});
  std::vector<ScheduledCommand> raw(302);
  for (std::uint64_t i = 0; i < raw.size(); ++i) {
    raw[i].command = note_on(static_cast<std::uint8_t>(i % 100));
    raw[i].frame = 10;
    raw[i].ordinal = i;
  }
  // 300 is over the limit of 256 members, so entries 0 to 299 are all unusable.
  raw[0].group_size = 300;  // members 1..299 carry 0
  raw[300].group_size = 0;  // a lone sizeless command
  raw[301].group_size = 1;
  // Key 110 cannot come from the loop above, whose keys stop at 99.
  raw[301].command = note_on(110);
  // Set by hand because no sender counts these commands; the receiver has to bring the figure back
  // to 0.
  producer.extension().pending.store(raw.size());
  ASSERT_EQ(producer.push_slice(raw), raw.size());
  std::vector<float> left(256), right(256);
  // One receive takes 256 commands, so the first block does not get through all 302. The valid
  // command arrives in the second block and plays late, at frame 256.
  for (int block = 0; block < 3; ++block) deliver_scheduled_block(receiver, *rig, left, right, 256, nullptr);
  // The 300 members of the oversized group and the one sizeless command.
  EXPECT_EQ(receiver.dropped_total(), 301u);
  EXPECT_EQ(receiver.executed_total(), 1u);
  EXPECT_EQ(producer.extension().pending.load(), 0u);
  EXPECT_EQ(note_ons(rig.track(0)), (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{110, 256}}));
}

TEST(EngineCommandSender, RefusesWholeGroupsBeforeChangingAnything) {
  auto [sender, receiver] = command_queue(4);
  std::vector<EngineCommand> five(5, gain(0.5f));
  std::vector<EngineCommand> big(257, gain(0.5f));
  EXPECT_EQ(sender.send_group(0, std::span<const EngineCommand>{}).error(), SendRefusal::EmptyGroup);
  // 257 commands exceed the four slots as well, so this also shows that the size limit is tested
  // before the room.
  EXPECT_EQ(sender.send_group(0, big).error(), SendRefusal::GroupTooLarge);
  EXPECT_EQ(sender.send_group(0, five).error(), SendRefusal::QueueFull);
  ASSERT_TRUE(sender.send_group(0, std::span(five).first(3), SendOptions::with_receipts()));
  // Three waiting and two more would need five of the four slots. The group is refused whole, so
  // the pending count stays at 3.
  EXPECT_EQ(sender.send_group(0, std::span(five).first(2)).error(), SendRefusal::QueueFull);
  EXPECT_EQ(sender.figures().pending, 3u);
  // Every receipt slot but one is pending
  EXPECT_EQ(sender.send_group(0, std::span(five).first(1), SendOptions::with_receipts())->receipts.at(0).slot, 3u);
  EXPECT_EQ(display(SendRefusal::QueueFull), "scheduled command queue is full");
  EXPECT_EQ(display(SendRefusal::GroupTooLarge), "scheduled command group exceeds 256 commands");
}

TEST(EngineCommandSender, RunsOutOfReceiptSlotsWhileReceiptsArePending) {
  Scheduled q(1, 2);
  ASSERT_TRUE(q.sender.send(5000, gain(0.5f), SendOptions::with_receipts()));
  q.block();
  q.sender.advance_epoch();
  q.block();  // the command is dropped; its receipt expires in the same block
  ASSERT_TRUE(q.sender.send(5000, gain(0.5f), SendOptions::with_receipts()));
  // Taking both slots works only if the dropped command gave its receipt slot back.
  ASSERT_TRUE(q.sender.send(5000, gain(0.5f), SendOptions::with_receipts()));
  // Refused although it asks for no receipt: two commands already fill a queue of two slots.
  EXPECT_EQ(q.sender.send(5000, gain(0.5f)).error(), SendRefusal::QueueFull);
  q.sender.advance_epoch();
  q.block();
  // Both dropped and expired: the slots are free again
  ASSERT_TRUE(q.sender.send(5000, gain(0.5f), SendOptions::with_receipts()));
}

TEST(EngineCommandSender, KnowsWhenTheReceiverIsGone) {
  auto [sender, receiver] = command_queue(8);
  {
    // Moving the receiver does not close the queue; destroying the object it was moved into, at
    // the end of this scope, does.
    EngineCommandReceiver moved = std::move(receiver);
    EXPECT_FALSE(sender.receiver_closed());
  }
  EXPECT_TRUE(sender.receiver_closed());
  EXPECT_EQ(sender.send(0, gain(0.5f)).error(), SendRefusal::ReceiverClosed);
}

TEST(EngineCommandSender, WritesTheGroupSizeOnTheFirstMemberOnly) {
  const std::uint64_t slots = 8;
  auto [producer, consumer] = CommandRing::with_capacity(slots, slots);
  EngineCommandSender sender(std::move(producer));
  const std::array<EngineCommand, 3> group = {gain(0.1f), gain(0.2f), gain(0.3f)};
  // A single command is a group of one and so carries size 1.
  ASSERT_TRUE(sender.send(7, gain(0.0f)));
  ASSERT_TRUE(sender.send_group(9, group));
  std::vector<std::uint16_t> sizes;
  std::vector<std::uint64_t> ordinals;
  while (auto c = consumer.try_pop()) {
    sizes.push_back(c->group_size);
    ordinals.push_back(c->ordinal);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint16_t>{1, 3, 0, 0}));
  // Ordinals run on across sends and follow the order of members within a group.
  EXPECT_EQ(ordinals, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(ScheduledDelivery, ACommandTheRenderDidNotReachGoesBackToTheHeap) {
  test::StagedRig rig = test::staged_engine("s");
  // The 300th attempt faults, so 299 frames are complete. The command at 100 has acted and the one
  // at 400 is not reached, though both lie in the 512-frame block.
  rig.staged[0]->fault_on_attempt = 300;
  auto [sender, receiver] = command_queue(0);
  const auto early = sender.send(100, gain(0.5f), SendOptions::with_receipts());
  const auto later = sender.send(400, gain(0.1f), SendOptions::with_receipts());
  std::vector<float> left(512), right(512);
  const auto outcome = deliver_scheduled_block(receiver, *rig.engine, left, right, 256, nullptr);
  ASSERT_EQ(outcome.kind, SegmentOutcome::Kind::Stopped);
  EXPECT_EQ(outcome.commands_applied, 1u);
  EXPECT_EQ(receiver.host_frame(), 299u);
  EXPECT_EQ(receiver.heap().size(), 1u);
  EXPECT_EQ(sender.figures().pending, 1u);
  EXPECT_EQ(sender.receipt(early->receipts.at(0)), (ReceiptReport{ReceiptState::Executed, 100}));
  EXPECT_EQ(sender.receipt(later->receipts.at(0)), (ReceiptReport{ReceiptState::Pending, 0}));
}

TEST(ScheduledDelivery, TheRecordingFormRecordsAtHostFramesAndChecksContinuity) {
  Scheduled q;
  auto [writer, reader] = *recording_channel(64, 48000.0);
  ASSERT_TRUE(q.sender.send(17, gain(0.5f)));
  ASSERT_TRUE(q.sender.send(300, gain(0.6f)));
  q.block(256, 256, &writer);
  q.block(256, 256, &writer);
  std::vector<std::uint64_t> frames;
  while (auto r = reader.try_pop()) frames.push_back(r->host_frame);
  // The second command acts 44 frames into its block but is recorded as 300, on the host's clock.
  EXPECT_EQ(frames, (std::vector<std::uint64_t>{17, 300}));
  // The end of two blocks of 256 frames.
  EXPECT_EQ(reader.starting_frame(), 512u);
  EXPECT_EQ(reader.status(), 0u);
}

}  // namespace
}  // namespace tambrelo
