#include "tambrelo/synth/engine/engine_shared.hpp"

namespace tambrelo {

EngineShared::EngineShared(std::size_t track_count, float plan_latency)
    : track_count_(track_count), tracks_(std::make_unique<TrackEntry[]>(track_count)), plan_latency_(plan_latency) {}

WorkModel EngineShared::work() const noexcept {
  WorkModel out;
  for (std::size_t i = 0; i < kWorkCounters; ++i) out.counters[i] = work_[i].load(std::memory_order_relaxed);
  return out;
}

std::optional<WorkModel> EngineShared::track_work_model(std::size_t track) const noexcept {
  const TrackEntry& entry = tracks_[track];
  if (entry.model_present.load(std::memory_order_relaxed) == 0) return std::nullopt;
  WorkModel out;
  for (std::size_t i = 0; i < kWorkCounters; ++i) out.counters[i] = entry.model[i].load(std::memory_order_relaxed);
  return out;
}

void EngineShared::set_track_work_model(std::size_t track, const std::optional<WorkModel>& model) noexcept {
  TrackEntry& entry = tracks_[track];
  for (std::size_t i = 0; i < kWorkCounters; ++i) {
    entry.model[i].store(model ? model->counters[i] : 0, std::memory_order_relaxed);
  }
  entry.model_present.store(model ? 1 : 0, std::memory_order_relaxed);
}

void EngineShared::publish_segment(const SegmentFigures& f) noexcept {
  playback_position_.store(f.playback_position, std::memory_order_relaxed);
  playing_.store(f.playing, std::memory_order_relaxed);
  active_voices_.store(f.active_voices, std::memory_order_relaxed);
  segments_.store(f.segments, std::memory_order_relaxed);
  refused_note_ons_.store(f.refused_note_ons, std::memory_order_relaxed);
  refused_for_work_.store(f.refused_for_work, std::memory_order_relaxed);
  publish_transport(f.beat_position, f.tempo, f.transport_running);
}

void EngineShared::publish_transport(double beat_position, double tempo, std::uint8_t running) noexcept {
  beat_position_.store(beat_position, std::memory_order_relaxed);
  tempo_.store(tempo, std::memory_order_relaxed);
  transport_running_.store(running, std::memory_order_relaxed);
}

void EngineShared::publish_work(WorkStatus status, const std::optional<WorkModel>& work) noexcept {
  work_status_.store(static_cast<std::uint8_t>(status), std::memory_order_relaxed);
  if (work) {
    for (std::size_t i = 0; i < kWorkCounters; ++i) work_[i].store(work->counters[i], std::memory_order_relaxed);
  }
}

}  // namespace tambrelo
