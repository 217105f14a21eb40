#pragma once
// The audio thread's owner of the engine. Built on the owning thread after the
// engine and the command queue, then handed to the device callback, which
// calls render_stereo for every block; nothing else touches it afterwards.
// Each block runs in a fixed order: hand-overs from other threads, live
// commands, frame-scheduled commands and rendering, then reporting.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tambrelo/pcm/frame_clock.hpp"
#include "tambrelo/pcm/render_ahead.hpp"
#include "tambrelo/realtime/retire_ring.hpp"
#include "tambrelo/realtime/spsc_ring.hpp"
#include "tambrelo/synth/engine/engine_command.hpp"
#include "tambrelo/synth/engine/render_segment.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/output/command_recording.hpp"
#include "tambrelo/synth/output/probe_channel.hpp"
#include "tambrelo/synth/output/render_diagnostics.hpp"
#include "tambrelo/synth/playback/sequence_batch.hpp"
#include "tambrelo/synth/schedule/command_queue.hpp"
#include "tambrelo/synth/source/source_program.hpp"

namespace tambrelo {

using LiveCommandRing = SpscRing<EngineCommand>;

inline constexpr std::uint64_t kLiveCommandsPerBlock = 256;
inline constexpr std::uint64_t kLiveCommandsPerPass = 64;
inline constexpr std::uint64_t kDiagnosticsCapacity = 8;
// Bit 0 of the shared source rendering status word.
inline constexpr std::uint32_t kSourceRenderingFailed = 1;

// When the device says the block will be heard, as (seconds, nanoseconds) of
// the monotonic clock; 10^9 nanoseconds means none.
struct PlaybackInstant {
  static constexpr std::uint32_t kNone = 1'000'000'000;
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = kNone;

  static PlaybackInstant none() noexcept { return {}; }
  static PlaybackInstant at(std::uint64_t seconds, std::uint32_t nanoseconds) noexcept {
    return {seconds, nanoseconds < kNone ? nanoseconds : kNone};
  }
  bool present() const noexcept { return nanoseconds < kNone; }
  // The monotonic instant, or none.
  std::optional<ClockInstant> instant() const noexcept {
    if (!present()) return std::nullopt;
    return ClockInstant(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
  }
  friend bool operator==(const PlaybackInstant&, const PlaybackInstant&) = default;
};

class EngineRenderer {
 public:
  // Owner thread. pending_batch: a returned sequence batch still to be given
  // back (none normally); it goes back through the ring first.
  EngineRenderer(SynthEngine engine, LiveCommandRing::Consumer live, RetireSlot<SequenceBatch> batch_return,
                 std::unique_ptr<SequenceBatch> pending_batch, EngineCommandReceiver receiver);

  // ---- owner thread, before the renderer moves to the callback ----
  // A diagnostics channel of capacity 8; the new writer replaces any previous
  // one. None, with nothing changed, should the channel be refused.
  std::optional<DiagnosticsReader> attach_diagnostics();
  // A probe channel of `capacity` records; the new writer replaces any
  // previous one.
  ProbeReader attach_probe(std::uint64_t capacity = kProbeRecordCapacity);
  // The command recording; replaces any previous writer.
  void attach_recording(RecordingWriter writer);
  // Each rendered block then publishes which frame it holds and when; replaces
  // any previous publisher.
  void install_frame_clock(FrameClockPublisher publisher) { frame_clock_.emplace(std::move(publisher)); }
  // Starting render-ahead moves both to its handle.
  std::optional<FrameClockPublisher> take_frame_clock() noexcept;
  PlaybackInstant take_playback_instant() noexcept;
  // Source programs for this renderer; answers the status cell the handle
  // watches. Replaces any previous runtime.
  std::shared_ptr<SourceProgramStatus> install_source_programs(std::unique_ptr<SourceProgramRuntime> runtime);

  // ---- audio thread ----
  // The device callback's entry: renders min(left, right) frames and fills
  // the rest of both buffers with silence.
  void render_stereo(std::span<float> left, std::span<float> right) noexcept;
  // The device callback writes the block's playback instant before each
  // render; the render takes it (the cell is none afterwards).
  void set_playback_instant(PlaybackInstant instant) noexcept { playback_instant_ = instant; }
  PlaybackInstant playback_instant() const noexcept { return playback_instant_; }
  // The render-ahead worker's call: one block of `frames` frames (at most the
  // buffers' length), reporting the frames rendered and whether it faulted.
  SourceRender render_for_source(std::span<float> left, std::span<float> right, std::uint64_t frames) noexcept;

  // ---- state ----
  SynthEngine& engine() noexcept { return engine_; }
  const SynthEngine& engine() const noexcept { return engine_; }
  const EngineCommandReceiver& receiver() const noexcept { return receiver_; }
  const std::shared_ptr<EngineShared>& shared() const noexcept { return shared_; }
  std::uint64_t live_passes() const noexcept { return live_passes_; }
  DiagnosticsWriter* diagnostics() noexcept { return diagnostics_ ? &*diagnostics_ : nullptr; }
  RecordingWriter* recording() noexcept { return recording_ ? &recording_ : nullptr; }
  FrameClockPublisher* frame_clock() noexcept { return frame_clock_ ? &*frame_clock_ : nullptr; }
  ProbeWriter* probe() noexcept { return probe_ ? &*probe_ : nullptr; }
  SourceProgramRuntime* source_programs() noexcept { return source_programs_.get(); }

 private:
  friend SegmentOutcome render_block(EngineRenderer& renderer, std::span<float> left, std::span<float> right) noexcept;

  SynthEngine engine_;
  EngineCommandReceiver receiver_;
  LiveCommandRing::Consumer live_;
  std::uint64_t live_passes_;
  RetireSlot<SequenceBatch> batch_return_;
  std::shared_ptr<EngineShared> shared_;
  std::optional<DiagnosticsWriter> diagnostics_;
  RecordingWriter recording_;
  std::optional<ProbeWriter> probe_;
  std::optional<FrameClockPublisher> frame_clock_;
  std::unique_ptr<SourceProgramRuntime> source_programs_;
  PlaybackInstant playback_instant_;
  std::array<EngineCommand, kLiveCommandsPerPass> popped_{};
};

// What the device callback holds: the renderer itself (direct form), or the
// handle of a render-ahead worker that owns it. Dropped on an owner thread.
class RendererSlot {
 public:
  explicit RendererSlot(std::unique_ptr<EngineRenderer> renderer) noexcept : direct_(std::move(renderer)) {}
  explicit RendererSlot(std::unique_ptr<RenderAheadHandle> handle) noexcept : ahead_(std::move(handle)) {}

  // audio thread: always fills both buffers.
  void render_stereo(std::span<float> left, std::span<float> right) noexcept;
  void set_playback_instant(PlaybackInstant instant) noexcept;

  EngineRenderer* direct() noexcept { return direct_.get(); }
  RenderAheadHandle* render_ahead() noexcept { return ahead_.get(); }

 private:
  std::unique_ptr<EngineRenderer> direct_;
  std::unique_ptr<RenderAheadHandle> ahead_;
};

// No configuration: the renderer, boxed, for direct rendering. Otherwise a
// worker renders ahead through it (its frame clock and pending playback
// instant move to the handle), or the start's failure as InvalidInput.
tl::expected<RendererSlot, PcmError> spawn_render_ahead(std::unique_ptr<EngineRenderer> renderer,
                                                        std::optional<RenderAheadConfig> config,
                                                        RenderAheadStartOptions options = {});

// audio thread: one block of min(left, right) frames; frames beyond those are
// left as they are.
SegmentOutcome render_block(EngineRenderer& renderer, std::span<float> left, std::span<float> right) noexcept;

// The block's real-time budget in microseconds: frames x 10^6 / rate, rounded,
// clamped to 0..4294967295.
std::uint32_t block_budget_us(std::uint64_t frames, float sample_rate) noexcept;

}  // namespace tambrelo
