#pragma once
// Optional parts installed when an engine is built. Empty by default, which
// is what the product builds: no old-tail slots, no replacement channel, no
// work budget, no MPE receivers, instruments from the factory.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tambrelo/synth/engine/work_budget.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/mpe/mpe_status.hpp"

namespace tambrelo {

// The signature of build_instrument.
using InstrumentBuilder = std::function<InstrumentResult(float sample_rate, const InstrumentSpec& spec,
                                                         const std::shared_ptr<ResourcePool>& pool, bool planning)>;

struct EngineOptions {
  // Where the engine's instruments come from: the seam through which tests
  // put scripted instruments in. Empty means build_instrument.
  InstrumentBuilder instrument_builder;
  // Old-tail slots reserved per track, by track index; missing entries are 0
  // (the track cannot be replaced).
  std::vector<std::uint64_t> old_tail_slots;
  // Lease slots of the replacement mailbox (clamped to 64); 0 leaves hot
  // replacement disabled, and with it the control mailbox.
  std::uint64_t replacement_slots = 0;
  // Lease slots of the control mailbox, which takes effect hand-offs; 0: none.
  std::uint64_t control_slots = 0;
  // Every track must be modelled under a budget; the build refuses otherwise.
  std::optional<WorkBudget> work_budget;
  // MPE receivers, addressed by index (the source of commands 10 and 11);
  // each gets an enabled status record in the shared state.
  std::vector<MpeReceiverOptions> mpe_receivers;
};

}  // namespace tambrelo
