/*
 * Status board between the rendering side and its observers: positions, voice counts, work
 * counters, and per-track and per-source records, kept in atomics. The publish methods store field
 * by field and the getters load the same way, all with relaxed order and without locks. Each value
 * is therefore intact by itself, but a reader that overlaps a publication may combine fields of
 * two different ones. Code that needs a consistent set cannot get it from here.
 */
#include "tambrelo/synth/engine/engine_shared.hpp"

namespace tambrelo {

EngineShared::EngineShared(std::size_t track_count, float plan_latency, std::size_t mpe_receivers)
    : track_count_(track_count),
      tracks_(std::make_unique<TrackEntry[]>(track_count)),
      plan_latency_(plan_latency),
      mpe_record_count_(mpe_receivers),
      mpe_records_(std::make_unique<MpeStatusRecord[]>(mpe_receivers)) {
  // Each source passed at construction starts out enabled; this flag decides whether its status
  // can be read or written at all.
  for (std::size_t i = 0; i < mpe_receivers; ++i) mpe_records_[i].enabled.store(1, std::memory_order_relaxed);
}

std::optional<MpeStatus> EngineShared::mpe_status(std::size_t source) const noexcept {
  // An index past the last source and a disabled source give the same empty result, so callers
  // cannot tell the two apart.
  if (source >= mpe_record_count_) return std::nullopt;
  const MpeStatusRecord& r = mpe_records_[source];
  if (r.enabled.load(std::memory_order_relaxed) == 0) return std::nullopt;
  constexpr auto o = std::memory_order_relaxed;
  MpeStatus s;
  s.rejected_notes = r.rejected_notes.load(o);
  s.unmatched_note_offs = r.unmatched_note_offs.load(o);
  s.lower_members = r.lower_members.load(o);
  s.upper_members = r.upper_members.load(o);
  s.lower_member_range = r.lower_member_range.load(o);
  s.upper_member_range = r.upper_member_range.load(o);
  s.lower_manager_range = r.lower_manager_range.load(o);
  s.upper_manager_range = r.upper_manager_range.load(o);
  s.routed_notes = r.routed_notes.load(o);
  s.identity_exhausted = r.identity_exhausted.load(o) != 0;
  return s;
}

void EngineShared::publish_mpe_status(std::size_t source, const MpeStatus& s) noexcept {
  MpeStatusRecord* r = mpe_record(source);
  // Publishing to an absent or disabled record is silently dropped, which lets the caller publish
  // without asking first.
  if (r == nullptr || r->enabled.load(std::memory_order_relaxed) == 0) return;
  constexpr auto o = std::memory_order_relaxed;
  r->rejected_notes.store(s.rejected_notes, o);
  r->unmatched_note_offs.store(s.unmatched_note_offs, o);
  r->lower_members.store(s.lower_members, o);
  r->upper_members.store(s.upper_members, o);
  r->lower_member_range.store(s.lower_member_range, o);
  r->upper_member_range.store(s.upper_member_range, o);
  r->lower_manager_range.store(s.lower_manager_range, o);
  r->upper_manager_range.store(s.upper_manager_range, o);
  r->routed_notes.store(s.routed_notes, o);
  r->identity_exhausted.store(s.identity_exhausted ? 1 : 0, o);
}

WorkModel EngineShared::work() const noexcept {
  WorkModel out;
  for (std::size_t i = 0; i < kWorkCounters; ++i) out.counters[i] = work_[i].load(std::memory_order_relaxed);
  return out;
}

// The track indexes the array directly, so it must be below the track count given to the
// constructor. An empty result means that no model is set, which differs from a model whose
// counters are all zero.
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
    // An empty model also zeroes the counters, so no figures of the previous model remain behind
    // the cleared flag.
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
  // Without a model only the status changes; the counters keep their last published values, and
  // work() goes on returning those.
  if (work) {
    for (std::size_t i = 0; i < kWorkCounters; ++i) work_[i].store(work->counters[i], std::memory_order_relaxed);
  }
}

}  // namespace tambrelo
