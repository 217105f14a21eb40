#pragma once
// The frame-scheduled command path: a sender on another thread stamps each
// EngineCommand with the absolute host frame at which it must act; the audio
// thread's receiver keeps future commands in a PendingHeap and hands the due
// ones, whole groups at a time, to the block render. Senders can number their
// output in releases (a newer release supersedes an older one), advance the
// stream epoch (everything older is dropped) and ask for receipts.
//
// Every allocation is made by command_queue; the receiver allocates nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/realtime/spsc_ring.hpp"
#include "tambrelo/synth/engine/render_segment.hpp"
#include "tambrelo/synth/schedule/pending_heap.hpp"
#include "tambrelo/synth/schedule/scheduled_command.hpp"

namespace tambrelo {

class SynthEngine;
class RecordingWriter;
struct SourceBlock;

inline constexpr std::uint64_t kDefaultCommandCapacity = 1024;
inline constexpr std::uint64_t kMaxCommandCapacity = 16384;
// Per block: commands received, receipts examined, heap positions swept.
inline constexpr std::uint64_t kScheduledBlockBudget = 256;

// 0 gives 1024; anything else is capped at 16384.
std::uint64_t clamp_command_capacity(std::uint64_t requested) noexcept;

// Written by the audio thread once per block, read by anyone as snapshots.
struct QueueStatus {
  std::atomic<std::uint64_t> host_frame{0};
  std::atomic<std::uint64_t> epoch_seen{0};
  std::atomic<std::uint64_t> executed{0};
  std::atomic<std::uint64_t> late{0};
  std::atomic<std::uint64_t> dropped{0};
};

// The block the sender and the receiver share, kept beside the ring.
struct CommandQueueShared {
  explicit CommandQueueShared(std::uint64_t slots);
  CommandQueueShared(const CommandQueueShared&) = delete;
  CommandQueueShared& operator=(const CommandQueueShared&) = delete;

  std::array<std::atomic<std::uint64_t>, kSenderSlots> released{};  // per sender
  std::unique_ptr<CommandReceipt[]> receipts;                       // as many as ring slots
  const std::uint64_t receipt_count;
  std::atomic<std::uint64_t> scan_window{0};  // receipt slots in use
  QueueStatus status;
  std::atomic<std::uint64_t> pending{0};  // sent, not yet executed or dropped
  std::atomic<std::uint64_t> epoch{0};
  std::atomic<std::uint64_t> sender_count{0};  // released words in use
  std::atomic<std::uint8_t> closed{0};         // 1 once the receiver is gone

  // Lowers the pending count by n, never below 0.
  void lower_pending(std::uint64_t n) noexcept;
  // A command that can no longer act: pending - 1, dropped total + 1, its
  // receipt dropped at frame 0.
  void drop(const ScheduledCommand& command, std::uint64_t& dropped_total) noexcept;
  // Completes the command's receipt, if it carries one.
  void settle(const ScheduledCommand& command, ReceiptState outcome, std::uint64_t frame) noexcept;
};

using CommandRing = SpscRing<ScheduledCommand, CommandQueueShared>;

// Expires pending receipts of an older epoch or a superseded release,
// examining at most `budget` records of the scan window round-robin.
void expire_receipts(CommandQueueShared& shared, std::uint64_t& cursor, std::uint64_t epoch,
                     const ReleasedSnapshot& snapshot, std::uint64_t budget) noexcept;

// ---- sending side -------------------------------------------------------------

enum class SendRefusal : std::uint8_t {
  EmptyGroup = 0,
  GroupTooLarge = 1,   // above 256 commands: could never be collected in one block
  QueueFull = 2,       // the pending count would exceed the ring's capacity
  NoReceiptSlot = 3,   // every receipt slot is still pending
  ReceiverClosed = 4,  // nothing will take the commands any more
  StaleRelease = 5,    // the release number was already superseded
};
std::string display(SendRefusal refusal);

struct ReceiptTicket {
  std::uint16_t slot = 0;
  std::uint64_t id = 0;
  friend bool operator==(const ReceiptTicket&, const ReceiptTicket&) = default;
};

struct ReceiptReport {
  ReceiptState state = ReceiptState::Pending;
  std::uint64_t completion_frame = 0;  // 0 when dropped
  friend bool operator==(const ReceiptReport&, const ReceiptReport&) = default;
};

struct SendOptions {
  bool receipts = false;                 // a receipt for every command of the group
  std::optional<std::uint64_t> release;  // the release number the group belongs to

  static SendOptions with_receipts() noexcept { return {true, std::nullopt}; }
  static SendOptions in_release(std::uint64_t number, bool receipts = false) noexcept { return {receipts, number}; }
};

struct SentGroup {
  std::uint64_t first_ordinal = 0;
  std::vector<ReceiptTicket> receipts;  // in group order, when asked for
};

struct QueueFigures {
  std::uint64_t host_frame = 0;
  std::uint64_t epoch_seen = 0;
  std::uint64_t executed = 0;
  std::uint64_t late = 0;
  std::uint64_t dropped = 0;
  std::uint64_t pending = 0;
};

// Owner thread; the ring's only producer, sender byte 0.
class EngineCommandSender {
 public:
  EngineCommandSender() = default;
  explicit EngineCommandSender(CommandRing::Producer ring) : ring_(std::move(ring)) {}

  // A group of commands that act together at one frame: collected in one
  // block or not at all. Refused whole, before anything is pushed.
  tl::expected<SentGroup, SendRefusal> send_group(std::uint64_t frame, std::span<const EngineCommand> commands,
                                                  const SendOptions& options = {});
  tl::expected<SentGroup, SendRefusal> send(std::uint64_t frame, const EngineCommand& command,
                                            const SendOptions& options = {}) {
    return send_group(frame, std::span<const EngineCommand>(&command, 1), options);
  }

  // Makes release `number` current: its commands become deliverable and
  // pending commands of older releases are dropped. Only raises; false when
  // the number is not above the current one.
  bool release(std::uint64_t number);
  std::uint64_t released() const noexcept;

  // Starts a new stream epoch: everything sent before is dropped at the next
  // block and older receipts expire. Returns the new epoch.
  std::uint64_t advance_epoch() noexcept;
  std::uint64_t epoch() const noexcept;

  // None once the slot has moved on to a later receipt.
  std::optional<ReceiptReport> receipt(const ReceiptTicket& ticket) const noexcept;
  QueueFigures figures() const noexcept;
  bool receiver_closed() const noexcept;
  std::uint64_t capacity() const noexcept { return ring_.capacity(); }
  explicit operator bool() const noexcept { return static_cast<bool>(ring_); }

 private:
  tl::expected<std::uint16_t, SendRefusal> prepare_receipt(std::uint64_t id, std::uint64_t epoch,
                                                           const std::optional<std::uint64_t>& release);
  CommandQueueShared& shared() const noexcept { return ring_.extension(); }

  CommandRing::Producer ring_;
  std::uint64_t next_ordinal_ = 0;
  std::uint64_t next_receipt_id_ = 1;
};

// ---- audio side --------------------------------------------------------------

class EngineCommandReceiver {
 public:
  EngineCommandReceiver(CommandRing::Consumer ring, std::uint64_t slots);

  // Moves up to 256 commands from the ring into the pending heap (epoch =
  // the shared epoch as read for this block).
  void receive(std::uint64_t epoch) noexcept;
  // Fills the timed and scheduled batches with at most `limit` due commands,
  // whole groups only. Returns their number.
  std::uint64_t collect_due(std::uint64_t end_frame, std::uint64_t frames, std::uint64_t limit) noexcept;

  std::uint64_t host_frame() const noexcept { return host_frame_; }
  std::uint64_t epoch_seen() const noexcept { return epoch_seen_; }
  std::uint64_t executed_total() const noexcept { return executed_; }
  std::uint64_t late_total() const noexcept { return late_; }
  std::uint64_t dropped_total() const noexcept { return dropped_; }
  const PendingHeap& heap() const noexcept { return heap_; }
  bool holds_look_ahead() const noexcept { return look_ahead_.has_value(); }
  std::span<const TimedCommand> timed_batch(std::uint64_t n) const noexcept { return {batches_->timed.data(), n}; }
  std::span<const ScheduledCommand> scheduled_batch(std::uint64_t n) const noexcept {
    return {batches_->scheduled.data(), n};
  }
  CommandQueueShared& shared() const noexcept { return ring_.ring.extension(); }

  // Test hook: starts the host frame elsewhere, as a long run would.
  void set_host_frame_for_test(std::uint64_t frame) noexcept { host_frame_ = frame; }

 private:
  friend SegmentOutcome deliver_scheduled_block(EngineCommandReceiver&, SynthEngine&, std::span<float>,
                                                std::span<float>, std::uint64_t, RecordingWriter*,
                                                SourceBlock*) noexcept;

  struct Batches {
    std::array<TimedCommand, kMaxScheduledGroup> timed{};
    std::array<ScheduledCommand, kMaxScheduledGroup> scheduled{};
  };
  // Tells the sending side, once the receiver is gone, that nothing will take
  // its commands any more.
  struct ClosingConsumer {
    CommandRing::Consumer ring;
    ClosingConsumer() = default;
    explicit ClosingConsumer(CommandRing::Consumer r) : ring(std::move(r)) {}
    ClosingConsumer(ClosingConsumer&&) noexcept = default;
    ClosingConsumer& operator=(ClosingConsumer&& other) noexcept;
    ~ClosingConsumer();
  };
  struct Delivered {
    bool in_epoch = false;
    std::uint64_t last_ordinal = 0;
  };

  void deliver(const ScheduledCommand& command) noexcept;
  void publish_status() noexcept;

  Delivered delivered_;
  std::optional<ScheduledCommand> look_ahead_;
  PendingHeap heap_;
  std::unique_ptr<Batches> batches_;
  ReleasedSnapshot snapshot_{};
  std::uint64_t receipt_cursor_ = 0;
  std::uint64_t sweep_cursor_ = 0;
  std::uint64_t host_frame_ = 0;
  std::uint64_t epoch_seen_ = 0;
  std::uint64_t executed_ = 0;
  std::uint64_t late_ = 0;
  std::uint64_t dropped_ = 0;
  // Last, so that it goes first: the closed flag is set before the storage
  // above is freed.
  ClosingConsumer ring_;
};

// Slot count: 1024 for capacity 0, else the next power of two of
// clamp(capacity, 2, 16384).
std::uint64_t command_queue_slots(std::uint64_t capacity) noexcept;
std::pair<EngineCommandSender, EngineCommandReceiver> command_queue(std::uint64_t capacity);

}  // namespace tambrelo
