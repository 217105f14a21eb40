/*
 * Settles a receipt only while its record still carries the given id and done is below that id.
 */
#include "tambrelo/synth/schedule/scheduled_command.hpp"

namespace tambrelo {

bool CommandReceipt::settle(std::uint64_t id, ReceiptState outcome, std::uint64_t frame) noexcept {
  if (receipt_id.load(std::memory_order_acquire) != id) return false;
  std::uint64_t current = done.load(std::memory_order_acquire);
  if (current >= id) return false;
  // Stored before the release on done, so a reader that acquires done sees both values.
  completion_frame.store(frame, std::memory_order_relaxed);
  state.store(static_cast<std::uint8_t>(outcome), std::memory_order_relaxed);
  // done only ever rises: keep the maximum.
  while (current < id &&
         !done.compare_exchange_weak(current, id, std::memory_order_release, std::memory_order_acquire)) {
  }
  return true;
}

}  // namespace tambrelo
