#pragma once
// The engine of one audio output, built on the output worker once the device's
// rate is known: the engine with every track's instrument, the rings through
// which the product talks to it, and its renderer. The audio side goes back to
// the worker as the engine part of the callback runtime; the product side goes
// to the spawner on the handoff channel. Output worker thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include <tl/expected.hpp>

#include "tambrelo/audio-device/callback_runtime.hpp"
#include "tambrelo/concurrency/channel.hpp"
#include "tambrelo/pcm/pcm_error.hpp"
#include "tambrelo/pcm/scope_capture.hpp"
#include "tambrelo/synth/engine/engine_config.hpp"
#include "tambrelo/synth/engine/engine_handle.hpp"
#include "tambrelo/synth/engine/engine_renderer.hpp"
#include "tambrelo/synth/schedule/command_queue.hpp"

namespace tambrelo {

// The product side, sent once.
struct EngineHandoff {
  EngineHandle engine_handle;
  // The frame-scheduled command ring's sender; nothing in the product sends on it.
  EngineCommandSender scheduled_commands;
  std::optional<ScopeReader> scope_reader;  // only when a scope was asked for
};

inline constexpr std::uint64_t kRetireRingSlots = 8;

// Slots of the live command ring for a requested command capacity: 0 gives
// 1024, more than 16384 gives 16384, then at least 2, rounded up to a power of two.
std::uint64_t live_ring_capacity(std::uint64_t command_capacity) noexcept;

// The engine's render handle: the renderer slot the device callback renders
// through (the product's is the direct form). audio thread, apart from
// construction and destruction.
class EngineRenderHandle final : public CallbackRenderer {
 public:
  explicit EngineRenderHandle(RendererSlot slot) : slot_(std::move(slot)) {}

  void set_playback_instant(std::optional<PlaybackTime> instant) noexcept override;
  void render_stereo(std::span<float> left, std::span<float> right) noexcept override {
    slot_.render_stereo(left, right);
  }

  // The renderer of the direct form; null when a worker renders ahead.
  EngineRenderer* renderer() noexcept { return slot_.direct(); }
  RendererSlot& slot() noexcept { return slot_; }

 private:
  RendererSlot slot_;
};

// The engine's playback-instant cell value for a local monotonic instant.
PlaybackInstant engine_playback_instant(std::optional<PlaybackTime> instant) noexcept;

// Builds the engine at the device's rate and sends the EngineHandoff; a
// spawner that has gone leaves the handoff undelivered and the build still
// succeeds. On failure everything built so far, the sender included, is
// released before the error returns.
tl::expected<CallbackEnginePart, PcmError> build_output_runtime(EngineConfig config, std::uint64_t command_capacity,
                                                                std::uint32_t sample_rate, bool scope,
                                                                Sender<EngineHandoff> handoff);

}  // namespace tambrelo
