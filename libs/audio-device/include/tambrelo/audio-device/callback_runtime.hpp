#pragma once
// What the device callback owns once it has taken over from the output worker,
// and the one-shot slot through which it takes it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tambrelo/audio-device/stop_fade.hpp"
#include "tambrelo/pcm/scope_capture.hpp"

namespace tambrelo {

// The instant a buffer will be heard, on the local monotonic clock.
using PlaybackTime = std::chrono::steady_clock::time_point;

// What the callback drives: the engine's render handle. The output engine
// runtime wraps the engine's renderer in it. audio thread, all of it.
class CallbackRenderer {
 public:
  virtual ~CallbackRenderer() = default;
  // The playback-instant cell: stored before each render, read and cleared by
  // the renderer at the start of its next render.
  virtual void set_playback_instant(std::optional<PlaybackTime> instant) noexcept = 0;
  // Fills both slices (equal lengths); a short render zero-fills the rest.
  virtual void render_stereo(std::span<float> left, std::span<float> right) noexcept = 0;
};

// The engine part of a CallbackRuntime, built with the engine.
struct CallbackEnginePart {
  std::unique_ptr<CallbackRenderer> renderer;
  std::unique_ptr<ScopeCapture> scope;  // none: the program captures no scope
  std::uint32_t sample_rate = 0;
};

// Pending until the first rendered buffer, then done.
struct PromotionState {
  bool pending = false;
  std::uint32_t buffer_frames = 0;
  std::uint32_t sample_rate = 0;

  static PromotionState pending_for(std::uint32_t buffer_frames, std::uint32_t sample_rate) noexcept {
    return {true, buffer_frames, sample_rate};
  }
  static PromotionState done() noexcept { return {}; }
};

// Owned by one data callback once taken. Built on the output worker, which
// allocates the scratch buffers before any stream exists.
struct CallbackRuntime {
  // Scratch buffers get max(buffer_frames, 1) frames each, so even a runtime
  // for 0 frames has room for the one-frame chunks the callback then renders.
  CallbackRuntime(CallbackEnginePart engine, std::uint64_t channels, std::uint64_t buffer_frames,
                  PromotionState promotion);

  std::unique_ptr<CallbackRenderer> renderer;
  std::unique_ptr<ScopeCapture> scope;
  std::uint32_t sample_rate = 0;
  std::vector<float> left;
  std::vector<float> right;
  std::uint64_t channels = 1;  // at least 1
  std::uint64_t buffer_frames = 0;
  PromotionState promotion;
  StopFade stop_fade;  // at the engine's sample rate
};

// Shared by the worker and the data callbacks of every stream built from it;
// the taken flag gives the runtime to exactly one callback.
class RendererHandoff {
 public:
  explicit RendererHandoff(std::optional<CallbackRuntime> runtime) : slot_(std::move(runtime)) {}
  RendererHandoff(const RendererHandoff&) = delete;
  RendererHandoff& operator=(const RendererHandoff&) = delete;

  // audio thread: the first caller sets the flag (clear -> set) and moves the
  // slot's content out; every later caller, and a winner that found the slot
  // empty, gets none. Moves, never allocates.
  std::optional<CallbackRuntime> take() noexcept;

  bool taken() const noexcept { return taken_.load(std::memory_order_acquire); }

 private:
  std::optional<CallbackRuntime> slot_;
  std::atomic<bool> taken_{false};
};

}  // namespace tambrelo
