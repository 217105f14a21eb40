/*
 * Control side of a running engine: it pushes live commands into a ring, turns several status
 * sources into one error text, and tears the connection down. Sending first drains the batches
 * given back, so they are freed on this side. Move assignment and release() work as a pair: the
 * old connections are closed before the new ones are taken over.
 */
#include "tambrelo/synth/engine/engine_handle.hpp"

namespace tambrelo {

EngineHandle::EngineHandle(LiveCommandRing::Producer live, RetireOwner<SequenceBatch> batches,
                           std::shared_ptr<EngineShared> shared, std::optional<DiagnosticsReader> diagnostics,
                           std::optional<RecordingReader> recording)
    : live_(std::move(live)),
      batches_(std::move(batches)),
      shared_(std::move(shared)),
      diagnostics_(std::move(diagnostics)),
      recording_(std::move(recording)) {}

EngineHandle& EngineHandle::operator=(EngineHandle&& other) noexcept {
  if (this != &other) {
    // Closes the current connection first; plain member moves would skip stopping the worker,
    // detaching the recording and disabling the probe.
    release();
    live_ = std::move(other.live_);
    batches_ = std::move(other.batches_);
    shared_ = std::move(other.shared_);
    diagnostics_ = std::move(other.diagnostics_);
    recording_ = std::move(other.recording_);
    probe_ = std::move(other.probe_);
    render_ahead_ = std::move(other.render_ahead_);
    source_status_ = std::move(other.source_status_);
  }
  return *this;
}

bool EngineHandle::try_send(const EngineCommand& command) {
  if (!live_) return false;
  // 1. Free what the audio thread gave back
  if (batches_.ring()) batches_.drain();
  // 2.-4. The producer flag, room, the copy
  return live_.try_push(command);
}

// The first check that matches wins, so a specific source program error hides the broader
// rendering failure behind it. An absent status reads as 0, and a nonzero byte matching none of
// the named cases falls through to the last message.
std::optional<std::string> EngineHandle::failure_message() const {
  const std::uint8_t source_status = source_status_ ? source_status_->status_byte() : 0;
  // 1. A failed source program
  switch (static_cast<SourceStatus>(source_status)) {
    case SourceStatus::EventBlock: return display(SourceProgramError::of(SourceProgramError::Kind::CallbackBudget));
    case SourceStatus::CursorRejected: return display(SourceProgramError::of(SourceProgramError::Kind::PrefixRejected));
    case SourceStatus::ReservedTrack: return display(SourceProgramError::of(SourceProgramError::Kind::ReservedTrack));
    case SourceStatus::Clear: break;
  }
  // 2. A failed render-ahead source
  if (render_ahead_ && render_ahead_.state() == WorkerState::EndedWithError) {
    return std::string("render-ahead source failed");
  }
  // 3.
  if (shared_ && (shared_->source_rendering_status() & kSourceRenderingFailed) != 0) {
    return std::string("source rendering failed");
  }
  // 4.
  if (source_status != 0) return std::string("source program event/cursor admission failed");
  return std::nullopt;
}

void EngineHandle::release() noexcept {
  // The worker is stopped and joined before any channel is dropped, so it has ended by the time
  // the members below are reset.
  if (render_ahead_) (void)render_ahead_.stop_and_join();
  render_ahead_ = {};
  live_ = {};
  batches_ = {};
  shared_.reset();
  source_status_.reset();
  if (recording_ && *recording_) RecordingChannel::detach(*recording_);
  recording_.reset();
  diagnostics_.reset();
  if (probe_) probe_->disable();
  probe_.reset();
}

}  // namespace tambrelo
