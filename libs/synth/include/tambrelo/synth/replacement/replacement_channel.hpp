#pragma once
// The engine's side of hot replacement: the stream identity, the two
// mailboxes, the effect generation, and the effect graphs and storage the
// hand-offs exchange. Not enabled unless the engine was built with
// replacement slots; the steps that would use it then do nothing.

#include <cstdint>
#include <memory>
#include <optional>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/realtime/owned_mailbox.hpp"
#include "tambrelo/synth/engine/master_effects.hpp"
#include "tambrelo/synth/replacement/replacement_request.hpp"

namespace tambrelo {

// What the owner keeps to prepare requests and hand-offs and to collect them.
struct ReplacementHandles {
  std::shared_ptr<const ReplacementStream> stream;
  OwnedMailbox<ReplacementRequest> requests;
  OwnedMailbox<EffectHandoff> controls;  // empty without a control mailbox
};

struct ReplacementChannel {
  std::shared_ptr<const ReplacementStream> stream;
  OwnedMailbox<ReplacementRequest> requests;
  // Its identity is the effect owner record that hand-offs and batches name.
  OwnedMailbox<EffectHandoff> controls;
  std::uint64_t effect_generation = 0;
  // Declared before the graphs it pays for, so it is given back after them.
  std::optional<SynthesisReservation> effects_reservation;
  std::unique_ptr<MasterEffects> effects;
  // Set by the block render when it ran the step before the render loop.
  bool control_consumed = false;
  bool replacement_committed = false;

  bool enabled() const noexcept { return static_cast<bool>(requests); }
  const void* effect_owner() const noexcept { return controls ? controls.identity() : nullptr; }
};

}  // namespace tambrelo
