/*
 * Folds interface requests into one pending record and publishes gain changes for the actor to
 * pick up. apply_request takes no lock and rings no doorbell, so both are left to its caller,
 * while a gain change goes through atomics and rings by itself.
 */
#include "app/controller_io/actor_control_block.hpp"

#include <type_traits>

#include "settings/app_settings.hpp"

namespace tambrelo {

void apply_request(PendingRequests& pending, ActorRequest request) {
  std::visit(
      [&pending](auto&& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, SelectPatch>) {
          pending.patch = patch_index(r.patch);
        } else if constexpr (std::is_same_v<R, RetryAudio>) {
          pending.retry_audio = true;
        } else if constexpr (std::is_same_v<R, RefreshOutputs>) {
          pending.refresh_outputs = true;
        } else if constexpr (std::is_same_v<R, SelectOutput>) {
          // Emplacing fills the outer optional even when the device is none, so choosing the
          // system default stays distinct from no request.
          pending.output_device.emplace(std::move(r.device));
        } else if constexpr (std::is_same_v<R, SetBufferFrames>) {
          pending.buffer_frames = r.frames;
        } else if constexpr (std::is_same_v<R, RefreshMidi>) {
          pending.refresh_midi = true;
        } else if constexpr (std::is_same_v<R, SelectMidiPort>) {
          pending.midi_port.emplace(std::move(r.selector));
        }
      },
      std::move(request));
}

// The settings record's own rule for its master gain.
float sanitize_master_gain(float gain) noexcept { return normalize_master_gain(gain); }

ActorControlBlock::ActorControlBlock(RepaintCallback repaint_callback, float start_gain)
    : repaint(std::move(repaint_callback)), master_gain(sanitize_master_gain(start_gain)) {}

void ActorControlBlock::set_master_gain(float gain) noexcept {
  master_gain.store(sanitize_master_gain(gain), std::memory_order_relaxed);
  // The release store publishes the gain written before it: a thread that takes the flag with
  // acquire ordering cannot then read the previous gain.
  gain_changed.store(true, std::memory_order_release);
  wake.ring();
}

void ActorControlBlock::request_repaint() const {
  if (repaint) {
    repaint();
  }
}

}  // namespace tambrelo
