/*
 * Counts a track's sounding voices as its instrument's own plus those of its occupied old tails,
 * in a saturating sum.
 */
#include "tambrelo/synth/engine/track_state.hpp"

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

std::uint64_t TrackState::active_voices() const noexcept {
  std::uint64_t total = instrument->active_voice_count();
  for (const OldTailSlot& slot : old_tails) {
    if (slot.occupied()) total = saturating_add(total, slot.tail()->instrument->active_voice_count());
  }
  return total;
}

}  // namespace tambrelo
