/*
 * Ends the program with a message when a shared block's layout differs from the one reserved for
 * it, or when its strong-reference count overflows.
 */
#include "tambrelo/dsp/shared_block.hpp"

namespace tambrelo::shared_block_detail {

void stop_on_layout_mismatch(StorageSize reserved, StorageSize block) noexcept {
  stop_program_fmt(
      "shared backing must consume its exact reserved layout: reserved StorageSize {{ bytes: {}, allocations: {} }} "
      "!= block StorageSize {{ bytes: {}, allocations: {} }}",
      reserved.bytes, reserved.allocations, block.bytes, block.allocations);
}

void stop_on_count_overflow(std::uint64_t count) noexcept {
  stop_program_fmt("shared strong-reference count overflow: {}", count);
}

}  // namespace tambrelo::shared_block_detail
