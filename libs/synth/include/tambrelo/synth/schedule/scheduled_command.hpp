#pragma once
// One slot of the frame-scheduled command ring, and the receipt through which
// a sender learns when, or whether, its command was executed.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "tambrelo/synth/engine/engine_command.hpp"

namespace tambrelo {

inline constexpr std::uint64_t kMaxScheduledGroup = 256;
inline constexpr std::size_t kSenderSlots = 256;
inline constexpr std::uint16_t kNotSequenced = 256;  // receipt sender slot

// An empty slot holds the Nop command with every other field 0. The padding
// is explicit so that the record is the same 232 bytes everywhere.
struct ScheduledCommand {
  std::uint64_t sequenced = 0;  // bit 0: belongs to a numbered release of its sender
  std::uint64_t sequence = 0;   // that release number
  std::uint8_t sender = 0;      // whose releases number it
  std::array<std::uint8_t, 3> reserved0{};
  std::uint32_t has_receipt = 0;
  std::uint64_t receipt_id = 0;
  std::uint16_t receipt_slot = 0;
  std::array<std::uint8_t, 6> reserved1{};
  EngineCommand command{};
  std::uint64_t frame = 0;    // absolute host frame at which it acts
  std::uint64_t ordinal = 0;  // position in the stream of all commands sent; breaks frame ties
  std::uint64_t epoch = 0;    // stream epoch in which it was sent
  // On the first command of a group: the group's size (ordinals ordinal ..
  // ordinal + size - 1). Our sender writes 0 on every later member.
  std::uint16_t group_size = 0;
  std::array<std::uint8_t, 14> reserved2{};

  bool is_sequenced() const noexcept { return (sequenced & 1) != 0; }
  bool carries_receipt() const noexcept { return has_receipt == 1; }
};
static_assert(sizeof(ScheduledCommand) == 232);
static_assert(offsetof(ScheduledCommand, has_receipt) == 20);
static_assert(offsetof(ScheduledCommand, command) == 40);
static_assert(offsetof(ScheduledCommand, frame) == 192);
static_assert(offsetof(ScheduledCommand, group_size) == 216);
static_assert(std::is_trivially_copyable_v<ScheduledCommand>);

enum class ReceiptState : std::uint8_t { Pending = 0, Executed = 1, Dropped = 2 };

// One receipt slot. The sender prepares every field before `receipt_id` and
// pushes the command after it; the receiver writes the completion frame and
// state, then raises `done` to the id. Pending while the id differs from done.
struct CommandReceipt {
  std::atomic<std::uint64_t> receipt_id{0};
  std::atomic<std::uint64_t> done{0};  // the highest id completed in this slot
  std::atomic<std::uint64_t> completion_frame{0};
  std::atomic<std::uint64_t> epoch{0};
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::uint16_t> sender_slot{kNotSequenced};
  std::atomic<std::uint8_t> state{0};

  bool pending() const noexcept {
    return receipt_id.load(std::memory_order_acquire) != done.load(std::memory_order_acquire);
  }
  // Receiver: completes the receipt `id` with a state and frame, but only while
  // the slot still holds that id and has not completed it. True when it did.
  bool settle(std::uint64_t id, ReceiptState outcome, std::uint64_t frame) noexcept;
};

}  // namespace tambrelo
