#pragma once
// The integrator's reset of its power cache at the start of every integration
// call.

#include "tambrelo/dsp/bounds/ratio_power_cache.hpp"

namespace tambrelo::dsp {

// Drops the claim and marks all 31 entries as not computed, together: a tag
// kept under a new claim would serve another distance's powers. The stored
// values and key are left as they are; nothing reads them unclaimed.
void clear_enclosure_slots(RatioPowerCache& slots) noexcept;

}  // namespace tambrelo::dsp
