/*
 * Totals the storage of the pool's arrays and returns an error as soon as a product or the running
 * sum fails.
 */
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {

tl::expected<StorageSize, LayoutError> voice_pool_storage_size(const VoicePoolLayout& layout) noexcept {
  StorageSize total;
  for (const ArrayLayout& array : {layout.voices, layout.keys, layout.identities, layout.stamps, layout.notes}) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(array.count, array.element_bytes, &bytes)) {
      return tl::unexpected(LayoutError::CapacityOverflow);
    }
    // An empty array adds zero bytes and does not raise the second count.
    auto sum = checked_add(total, {bytes, bytes == 0 ? 0u : 1u});
    if (!sum) return tl::unexpected(sum.error());
    total = *sum;
  }
  return total;
}

}  // namespace tambrelo
