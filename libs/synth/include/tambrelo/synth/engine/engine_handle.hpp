#pragma once
// The owning side's grip on a running engine: it sends live commands without
// waiting, frees what the audio thread retired and reports engine-side
// failures as text. Owner thread only.

#include <memory>
#include <optional>
#include <string>

#include "tambrelo/realtime/retire_ring.hpp"
#include "tambrelo/synth/engine/engine_renderer.hpp"
#include "tambrelo/synth/engine/engine_shared.hpp"
#include "tambrelo/synth/output/command_recording.hpp"
#include "tambrelo/synth/output/probe_channel.hpp"
#include "tambrelo/synth/output/render_diagnostics.hpp"
#include "tambrelo/synth/playback/sequence_batch.hpp"

namespace tambrelo {

class EngineHandle {
 public:
  EngineHandle(LiveCommandRing::Producer live, RetireOwner<SequenceBatch> batches, std::shared_ptr<EngineShared> shared,
               std::optional<DiagnosticsReader> diagnostics = std::nullopt,
               std::optional<RecordingReader> recording = std::nullopt);
  EngineHandle(EngineHandle&&) noexcept = default;
  EngineHandle& operator=(EngineHandle&& other) noexcept;
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;
  ~EngineHandle() { release(); }

  // Frees retired batches, then queues the command; false, queuing nothing,
  // when the ring's producer flag is taken or the ring is full (or the handle
  // was released). Accepted commands keep their order.
  bool try_send(const EngineCommand& command);
  // The text of an engine-side failure, or none.
  std::optional<std::string> failure_message() const;
  // Watches the render-ahead worker started for this engine: its failure is
  // reported, and release stops and joins it first.
  void watch_render_ahead(RenderAheadWatch watch) { render_ahead_ = std::move(watch); }
  const RenderAheadWatch& render_ahead() const noexcept { return render_ahead_; }
  // Releases every part; the readers are detached first, so that the audio
  // side reports them as not attached.
  void release() noexcept;
  bool released() const noexcept { return !live_; }

  const std::shared_ptr<EngineShared>& shared() const noexcept { return shared_; }
  DiagnosticsReader* diagnostics() noexcept { return diagnostics_ ? &*diagnostics_ : nullptr; }
  RecordingReader* recording() noexcept { return recording_ ? &*recording_ : nullptr; }
  // The reader end of the renderer's probe channel, disabled on release.
  void keep_probe(ProbeReader reader) { probe_.emplace(std::move(reader)); }
  ProbeReader* probe() noexcept { return probe_ ? &*probe_ : nullptr; }
  // The owning side of the sequence batch ring: deposits go through here.
  RetireOwner<SequenceBatch>& batches() noexcept { return batches_; }
  const LiveCommandRing::Producer& live_ring() const noexcept { return live_; }
  // The status cell of the renderer's source programs, read by failure_message.
  void watch_source_programs(std::shared_ptr<const SourceProgramStatus> status) noexcept {
    source_status_ = std::move(status);
  }
  const SourceProgramStatus* source_programs() const noexcept { return source_status_.get(); }

 private:
  LiveCommandRing::Producer live_;
  RetireOwner<SequenceBatch> batches_;
  std::shared_ptr<EngineShared> shared_;
  RenderAheadWatch render_ahead_;
  std::shared_ptr<const SourceProgramStatus> source_status_;
  std::optional<DiagnosticsReader> diagnostics_;
  std::optional<RecordingReader> recording_;
  std::optional<ProbeReader> probe_;
};

}  // namespace tambrelo
