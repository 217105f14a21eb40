#pragma once
// What the interface thread and the actor thread share besides the channel
// and the status slot. Flags are set with a plain store and taken with an
// exchange that reads and clears them at once, so a flag set twice between two
// actor iterations acts once. The lock guards only the pending requests.
// Whoever gives the actor work rings its doorbell, so that at rest the actor
// sleeps instead of turning round every 750 us.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/controller_io/actor_request.hpp"
#include "tambrelo/concurrency/mutex.hpp"
#include "tambrelo/realtime/doorbell.hpp"

namespace tambrelo {

// Asks the window to redraw soon; called from the actor thread.
using RepaintCallback = std::function<void()>;

inline constexpr std::uint8_t kNoPatchRequest = 4;

struct PendingRequests {
  // Outer none: no request. Inner none: the system default output / no port.
  std::optional<std::optional<std::string>> output_device;
  std::optional<std::optional<std::string>> midi_port;
  std::optional<std::uint32_t> buffer_frames;
  bool retry_audio = false;
  bool refresh_outputs = false;
  bool refresh_midi = false;
  std::uint8_t patch = kNoPatchRequest;  // a PatchId, or kNoPatchRequest
};

// A later request of a kind replaces the earlier one; an older text is released.
void apply_request(PendingRequests& pending, ActorRequest request);

// Non-finite: 0.72; otherwise clamped to 0.0..1.25.
float sanitize_master_gain(float gain) noexcept;

struct ActorControlBlock {
  ActorControlBlock(RepaintCallback repaint_callback, float start_gain);

  const RepaintCallback repaint;
  std::atomic<std::uint64_t> dropped_actions{0};
  Mutex<PendingRequests> pending;
  std::atomic<float> master_gain;
  std::atomic<bool> stop{false};
  std::atomic<bool> reset_requested{false};
  std::atomic<bool> resync_requested{false};
  std::atomic<bool> gain_changed{false};
  Doorbell wake;

  // Interface side of a gain change: the gain first, then the flag.
  void set_master_gain(float gain) noexcept;
  void request_repaint() const;
};

}  // namespace tambrelo
