/*
 * Marks the slots unclaimed and each entry not computed, leaving other stored values alone.
 */
#include "tambrelo/dsp/gauss16/enclosure_slots.hpp"

namespace tambrelo::dsp {

void clear_enclosure_slots(RatioPowerCache& slots) noexcept {
  slots.claimed = false;
  for (RatioPowerCache::Entry& entry : slots.entries) {
    entry.computed = false;
  }
}

}  // namespace tambrelo::dsp
