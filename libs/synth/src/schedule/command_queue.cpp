/*
 * Carries groups of timed engine commands from a sender to a receiver through a ring and a shared
 * block of atomics. send_group runs its refusal checks, stamps the commands with ordinal, epoch
 * and optional release number, reserves receipts, raises the pending count and pushes. On the
 * other side, receive moves commands from the ring into a heap or drops them, and collect_due
 * takes whole due groups out as batches for rendering. The sender writes release numbers and the
 * epoch, the receiver writes the status, and both change the pending count and receipts. receive
 * must run before collect_due, which relies on its snapshot and last delivered ordinal.
 */
#include "tambrelo/synth/schedule/command_queue.hpp"

#include <algorithm>
#include <bit>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

// Zero asks for the default; other requests are only capped, with rounding left to
// command_queue_slots.
std::uint64_t clamp_command_capacity(std::uint64_t requested) noexcept {
  return requested == 0 ? kDefaultCommandCapacity : std::min(requested, kMaxCommandCapacity);
}

// Rounds up to a power of two: 1 becomes 2 and, within the maximum, 5 becomes 8. Zero takes the
// default as it is.
std::uint64_t command_queue_slots(std::uint64_t capacity) noexcept {
  if (capacity == 0) return kDefaultCommandCapacity;
  return std::bit_ceil(std::clamp<std::uint64_t>(capacity, 2, kMaxCommandCapacity));
}

// ---- shared block ------------------------------------------------------------

CommandQueueShared::CommandQueueShared(std::uint64_t slots)
    : receipts(std::make_unique<CommandReceipt[]>(slots)), receipt_count(slots) {}

void CommandQueueShared::lower_pending(std::uint64_t n) noexcept {
  // A plain fetch_sub could wrap below zero. The loop recomputes the saturated difference from the
  // value a failed exchange loads into current, so lowering 3 by 5 leaves 0.
  std::uint64_t current = pending.load(std::memory_order_relaxed);
  while (!pending.compare_exchange_weak(current, saturating_sub(current, n), std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
  }
}

// Does nothing for a command without a receipt or with a slot out of range. The id is passed on so
// that a slot reused for a later command is left alone.
void CommandQueueShared::settle(const ScheduledCommand& command, ReceiptState outcome, std::uint64_t frame) noexcept {
  if (!command.carries_receipt() || command.receipt_slot >= receipt_count) return;
  receipts[command.receipt_slot].settle(command.receipt_id, outcome, frame);
}

// The caller must already have taken the command out of the ring or heap, since this gives back
// its one unit of pending capacity.
void CommandQueueShared::drop(const ScheduledCommand& command, std::uint64_t& dropped_total) noexcept {
  lower_pending(1);
  saturating_increment(dropped_total);
  settle(command, ReceiptState::Dropped, 0);
}

// Visits a bounded number of slots per call and resumes at cursor next time: with window 5 and
// cursor 4 it looks at slot 4, then slot 0. Only receipts are settled here; the pending count
// falls when the command itself is removed.
void expire_receipts(CommandQueueShared& shared, std::uint64_t& cursor, std::uint64_t epoch,
                     const ReleasedSnapshot& snapshot, std::uint64_t budget) noexcept {
  const std::uint64_t window = std::min(shared.scan_window.load(std::memory_order_acquire), shared.receipt_count);
  if (window == 0) return;
  const std::uint64_t steps = std::min(window, budget);
  for (std::uint64_t k = 0; k < steps; ++k) {
    const std::uint64_t index = cursor % window;
    cursor = index + 1;
    CommandReceipt& record = shared.receipts[index];
    const std::uint64_t id = record.receipt_id.load(std::memory_order_acquire);
    if (id == record.done.load(std::memory_order_acquire)) continue;
    const std::uint16_t sender = record.sender_slot.load(std::memory_order_relaxed);
    const bool old_epoch = record.epoch.load(std::memory_order_relaxed) < epoch;
    // The range test on sender also guards the snapshot index, as unsequenced records hold
    // kNotSequenced instead of a sender slot.
    const bool superseded_release =
        sender < kSenderSlots && record.sequence.load(std::memory_order_relaxed) < snapshot[sender];
    if (old_epoch || superseded_release) record.settle(id, ReceiptState::Dropped, 0);
  }
}

// ---- sender ------------------------------------------------------------------

std::string display(SendRefusal refusal) {
  switch (refusal) {
    case SendRefusal::EmptyGroup: return "scheduled command group is empty";
    case SendRefusal::GroupTooLarge: return "scheduled command group exceeds 256 commands";
    case SendRefusal::QueueFull: return "scheduled command queue is full";
    case SendRefusal::NoReceiptSlot: return "no scheduled command receipt slot is free";
    case SendRefusal::ReceiverClosed: return "scheduled command receiver is closed";
    case SendRefusal::StaleRelease: return "scheduled command release is already superseded";
  }
  return "scheduled command refused";
}

std::uint64_t EngineCommandSender::released() const noexcept {
  return shared().released[0].load(std::memory_order_acquire);
}

std::uint64_t EngineCommandSender::epoch() const noexcept { return shared().epoch.load(std::memory_order_acquire); }

bool EngineCommandSender::receiver_closed() const noexcept {
  return shared().closed.load(std::memory_order_acquire) != 0;
}

// Release numbers must rise strictly; a repeated or lower one returns false and changes nothing.
bool EngineCommandSender::release(std::uint64_t number) {
  CommandQueueShared& s = shared();
  if (number <= s.released[0].load(std::memory_order_relaxed)) return false;
  // The sender count before the word it makes visible.
  if (s.sender_count.load(std::memory_order_relaxed) == 0) s.sender_count.store(1, std::memory_order_release);
  s.released[0].store(number, std::memory_order_release);
  return true;
}

std::uint64_t EngineCommandSender::advance_epoch() noexcept {
  CommandQueueShared& s = shared();
  // Separate load and store, not one atomic step: two concurrent calls could return the same
  // epoch, so this relies on one caller at a time.
  const std::uint64_t next = s.epoch.load(std::memory_order_relaxed) + 1;
  s.epoch.store(next, std::memory_order_release);
  return next;
}

std::optional<ReceiptReport> EngineCommandSender::receipt(const ReceiptTicket& ticket) const noexcept {
  const CommandQueueShared& s = shared();
  if (ticket.slot >= s.receipt_count) return std::nullopt;
  const CommandReceipt& record = s.receipts[ticket.slot];
  // A different id means the slot no longer belongs to this ticket.
  if (record.receipt_id.load(std::memory_order_acquire) != ticket.id) return std::nullopt;
  // While done is below the id the receipt is unsettled and a default report is returned.
  // Acquiring done first lets the relaxed reads of state and frame see what settle stored.
  if (record.done.load(std::memory_order_acquire) < ticket.id) return ReceiptReport{};
  return ReceiptReport{static_cast<ReceiptState>(record.state.load(std::memory_order_relaxed)),
                       record.completion_frame.load(std::memory_order_relaxed)};
}

QueueFigures EngineCommandSender::figures() const noexcept {
  const CommandQueueShared& s = shared();
  // The fields are loaded one at a time, so figures from two different blocks can mix.
  return {s.status.host_frame.load(std::memory_order_acquire), s.status.epoch_seen.load(std::memory_order_acquire),
          s.status.executed.load(std::memory_order_acquire),   s.status.late.load(std::memory_order_acquire),
          s.status.dropped.load(std::memory_order_acquire),    s.pending.load(std::memory_order_acquire)};
}

tl::expected<SentGroup, SendRefusal> EngineCommandSender::send_group(std::uint64_t frame,
                                                                     std::span<const EngineCommand> commands,
                                                                     const SendOptions& options) {
  CommandQueueShared& s = shared();
  const std::uint64_t g = commands.size();
  // Every check before anything changes
  if (s.closed.load(std::memory_order_acquire) != 0) return tl::unexpected(SendRefusal::ReceiverClosed);
  if (g == 0) return tl::unexpected(SendRefusal::EmptyGroup);
  if (g > kMaxScheduledGroup) return tl::unexpected(SendRefusal::GroupTooLarge);
  // A release equal to the current one is accepted, and so is a higher one: the receiver holds
  // such commands back until release() reaches their number.
  if (options.release && *options.release < released()) return tl::unexpected(SendRefusal::StaleRelease);
  // The pending count bounds everything the receiver holds: ring, look-ahead and heap.
  if (s.pending.load(std::memory_order_acquire) + g > ring_.capacity()) return tl::unexpected(SendRefusal::QueueFull);
  // All slots are found before any record is touched, so a shortage leaves nothing half reserved.
  // Searching from slot 0 keeps the scan window small.
  std::vector<std::uint16_t> slots;
  if (options.receipts) {
    for (std::uint64_t i = 0; i < s.receipt_count && slots.size() < g; ++i) {
      if (!s.receipts[i].pending()) slots.push_back(static_cast<std::uint16_t>(i));
    }
    if (slots.size() < g) return tl::unexpected(SendRefusal::NoReceiptSlot);
  }
  // The sender count is published before the commands that depend on it.
  if (options.release && s.sender_count.load(std::memory_order_relaxed) == 0) {
    s.sender_count.store(1, std::memory_order_release);
  }
  const std::uint64_t epoch = s.epoch.load(std::memory_order_acquire);
  SentGroup sent;
  sent.first_ordinal = next_ordinal_;
  std::vector<ScheduledCommand> group(g);
  for (std::uint64_t i = 0; i < g; ++i) {
    ScheduledCommand& c = group[i];
    c.sequenced = options.release ? 1 : 0;
    c.sequence = options.release.value_or(0);
    c.sender = 0;
    c.command = commands[i];
    c.frame = frame;
    // Ordinals within a group are consecutive, which lets collect_due work out the last from the
    // first: ordinal 10 with size 3 ends at 12.
    c.ordinal = next_ordinal_++;
    c.epoch = epoch;
    // Only the first member carries the size, so that a dropped group drains
    // member by member.
    c.group_size = i == 0 ? static_cast<std::uint16_t>(g) : 0;
    if (options.receipts) {
      const std::uint16_t slot = slots[i];
      CommandReceipt& record = s.receipts[slot];
      const std::uint64_t id = next_receipt_id_++;
      // These fields are stored before receipt_id, whose release store makes them visible to the
      // acquire load in expire_receipts.
      record.epoch.store(epoch, std::memory_order_relaxed);
      record.sequence.store(c.sequence, std::memory_order_relaxed);
      record.sender_slot.store(options.release ? 0 : kNotSequenced, std::memory_order_relaxed);
      record.state.store(static_cast<std::uint8_t>(ReceiptState::Pending), std::memory_order_relaxed);
      record.completion_frame.store(0, std::memory_order_relaxed);
      record.receipt_id.store(id, std::memory_order_release);  // done stays below it
      c.has_receipt = 1;
      c.receipt_id = id;
      c.receipt_slot = slot;
      sent.receipts.push_back({slot, id});
      if (s.scan_window.load(std::memory_order_relaxed) < slot + 1u) {
        s.scan_window.store(slot + 1u, std::memory_order_release);
      }
    }
  }
  // Pending count raised before the push.
  s.pending.fetch_add(g, std::memory_order_acq_rel);
  // Everything in the ring is already counted as pending, so the capacity check left room for the
  // whole group. Were the count raised after the push, the receiver could lower it first;
  // lower_pending stops at zero, so the late addition would remain as a permanent excess.
  const std::uint64_t pushed = ring_.push_slice(group);
  TAMBRELO_INVARIANT(pushed == g, "scheduled sender pushes whole groups");
  return sent;
}

// ---- receiver ----------------------------------------------------------------

EngineCommandReceiver::ClosingConsumer& EngineCommandReceiver::ClosingConsumer::operator=(
    ClosingConsumer&& other) noexcept {
  // The ring being given up is marked closed before it is replaced, so that its sender gets
  // ReceiverClosed from then on.
  if (this != &other) {
    if (ring) ring.extension().closed.store(1, std::memory_order_release);
    ring = std::move(other.ring);
  }
  return *this;
}

EngineCommandReceiver::ClosingConsumer::~ClosingConsumer() {
  if (ring) ring.extension().closed.store(1, std::memory_order_release);
}

EngineCommandReceiver::EngineCommandReceiver(CommandRing::Consumer ring, std::uint64_t slots)
    : heap_(slots), batches_(std::make_unique<Batches>()), ring_(std::move(ring)) {}

void EngineCommandReceiver::deliver(const ScheduledCommand& command) noexcept {
  // Commands leave the ring in send order, so the latest ordinal tells collect_due how far the
  // current epoch has arrived.
  delivered_ = {true, command.ordinal};
  heap_.push(command);
}

void EngineCommandReceiver::receive(std::uint64_t epoch) noexcept {
  CommandQueueShared& s = shared();
  // 1. Released sequences
  const std::uint64_t senders = std::min<std::uint64_t>(s.sender_count.load(std::memory_order_acquire), kSenderSlots);
  // The snapshot stays fixed for the block, so receiving, sweeping and collecting judge commands
  // by the same release numbers.
  for (std::uint64_t i = 0; i < senders; ++i) snapshot_[i] = s.released[i].load(std::memory_order_acquire);
  // 2. A new epoch drops everything pending
  if (epoch != epoch_seen_) {
    // clear returns only a count, so the receipts of these commands are settled by
    // expire_receipts, over several blocks if the window exceeds its budget.
    const std::uint64_t held = heap_.clear();
    s.lower_pending(held);
    saturating_increment(dropped_, held);
    epoch_seen_ = epoch;
    delivered_ = {};
  }
  // 3.
  expire_receipts(s, receipt_cursor_, epoch, snapshot_, kScheduledBlockBudget);
  // 4. Up to 256 commands
  for (std::uint64_t k = 0; k < kScheduledBlockBudget; ++k) {
    std::optional<ScheduledCommand> next;
    if (look_ahead_) {
      // The swap empties look_ahead_. Judging the held command before popping the ring keeps the
      // send order.
      next.swap(look_ahead_);
    } else {
      next = ring_.ring.try_pop();
      if (!next) break;
    }
    const ScheduledCommand& c = *next;
    if (c.epoch > epoch) {
      // The sender advanced the epoch after this block read it, so the command waits for a block
      // that sees the new one.
      look_ahead_ = c;
      break;
    }
    if (!c.is_sequenced()) {
      if (c.epoch < epoch) {
        s.drop(c, dropped_);
      } else {
        deliver(c);
      }
      continue;
    }
    const std::uint64_t current = snapshot_[c.sender];
    // With 7 released, sequence 9 waits here, 7 is delivered if its epoch is current, and 6 is
    // dropped.
    if (c.sequence > current) {
      look_ahead_ = c;  // its release is not visible yet
      break;
    }
    if (c.epoch == epoch && c.sequence == current) {
      deliver(c);
    } else {
      s.drop(c, dropped_);
    }
  }
}

std::uint64_t EngineCommandReceiver::collect_due(std::uint64_t end_frame, std::uint64_t frames,
                                                 std::uint64_t limit) noexcept {
  CommandQueueShared& s = shared();
  limit = std::min(limit, kMaxScheduledGroup);
  std::uint64_t n = 0;
  while (n < limit && !heap_.empty()) {
    const ScheduledCommand& root = heap_.root();
    // 1. Not due, or superseded (the sweep removes it later)
    if (root.frame > end_frame) break;
    if (superseded(root, snapshot_)) break;
    // A group size no valid group has: it could never be collected, so it
    // is dropped instead of holding up everything behind it.
    const std::uint64_t g = root.group_size;
    // send_group gives a size to the first member only, so 0 means a member that reached the root
    // without its first.
    if (g == 0 || g > kMaxScheduledGroup) {
      const auto removed = heap_.remove_at(0);
      s.drop(*removed, dropped_);
      continue;
    }
    // 2. A group is never split across blocks
    if (limit - n < g) break;
    // 3. The whole group has arrived
    if (!delivered_.in_epoch || delivered_.last_ordinal < saturating_add(root.ordinal, g - 1)) break;
    // 4.
    for (std::uint64_t k = 0; k < g; ++k) {
      const auto c = heap_.remove_at(0);
      if (!c) stop_program("complete received group");
      // Late commands get offset 0 instead of an unsigned wrap. With host_frame_ 1000 and 128
      // frames, a command for 990 lands at 0, one for 1040 at 40 and one for 1128 at 128.
      const std::uint64_t offset = c->frame >= host_frame_ ? c->frame - host_frame_ : 0;
      batches_->timed[n] = TimedCommand{c->command, std::min(offset, frames)};
      batches_->scheduled[n] = *c;
      ++n;
    }
  }
  return n;
}

void EngineCommandReceiver::publish_status() noexcept {
  QueueStatus& status = shared().status;
  status.host_frame.store(host_frame_, std::memory_order_release);
  status.epoch_seen.store(epoch_seen_, std::memory_order_release);
  status.executed.store(executed_, std::memory_order_release);
  status.late.store(late_, std::memory_order_release);
  status.dropped.store(dropped_, std::memory_order_release);
}

std::pair<EngineCommandSender, EngineCommandReceiver> command_queue(std::uint64_t capacity) {
  // Ring and heap get the same slot count; together with the pending check in send_group, this is
  // why heap_.push finds room.
  const std::uint64_t slots = command_queue_slots(capacity);
  auto [producer, consumer] = CommandRing::with_capacity(slots, slots);
  return {EngineCommandSender(std::move(producer)), EngineCommandReceiver(std::move(consumer), slots)};
}

}  // namespace tambrelo
