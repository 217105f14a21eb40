/*
 * Builds the state that the audio callback renders with, and passes it on through a slot that can
 * be emptied once.
 */
#include "tambrelo/audio-device/callback_runtime.hpp"

#include <algorithm>

namespace tambrelo {

// The scratch buffers and the channel list get at least one element, even for a count of 0, while
// buffer_frames keeps the value as given.
CallbackRuntime::CallbackRuntime(CallbackEnginePart engine, std::uint64_t channel_count, std::uint64_t frames,
                                 PromotionState promotion_state)
    : renderer(std::move(engine.renderer)),
      scope(std::move(engine.scope)),
      sample_rate(engine.sample_rate),
      left(std::max<std::uint64_t>(frames, 1), 0.0f),
      right(std::max<std::uint64_t>(frames, 1), 0.0f),
      channels(std::max<std::uint64_t>(channel_count, 1)),
      buffer_frames(frames),
      promotion(promotion_state),
      stop_fade(engine.sample_rate) {}

// The exchange on taken_ lets one caller through; later calls get nothing, even if the slot was
// empty the first time.
std::optional<CallbackRuntime> RendererHandoff::take() noexcept {
  bool expected = false;
  if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
  std::optional<CallbackRuntime> runtime = std::move(slot_);
  // A moved-from optional still counts as holding a value, so the slot is emptied explicitly.
  slot_.reset();
  return runtime;
}

}  // namespace tambrelo
