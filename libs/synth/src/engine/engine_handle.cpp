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
    release();
    live_ = std::move(other.live_);
    batches_ = std::move(other.batches_);
    shared_ = std::move(other.shared_);
    diagnostics_ = std::move(other.diagnostics_);
    recording_ = std::move(other.recording_);
    render_ahead_ = std::move(other.render_ahead_);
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

std::optional<std::string> EngineHandle::failure_message() const {
  // Source programs report first once they exist.
  if (render_ahead_ && render_ahead_.state() == WorkerState::EndedWithError) {
    return std::string("render-ahead source failed");
  }
  if (shared_ && (shared_->source_rendering_status() & kSourceRenderingFailed) != 0) {
    return std::string("source rendering failed");
  }
  return std::nullopt;
}

void EngineHandle::release() noexcept {
  if (render_ahead_) (void)render_ahead_.stop_and_join();
  render_ahead_ = {};
  live_ = {};
  batches_ = {};
  shared_.reset();
  if (recording_ && *recording_) RecordingChannel::detach(*recording_);
  recording_.reset();
  diagnostics_.reset();
}

}  // namespace tambrelo
