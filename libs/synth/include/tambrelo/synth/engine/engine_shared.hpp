#pragma once
// The engine's shared state, held by reference count by the engine, the
// renderer and any watcher. The audio thread writes it with relaxed stores
// once per segment; other threads read each field as a snapshot. The overrun
// count and the staged-fault counter are incremented atomically.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/mpe/mpe_status.hpp"

namespace tambrelo {

// Status byte of the published work figures (only with a work budget).
enum class WorkStatus : std::uint8_t { NoBudget = 0, Available = 1, Unavailable = 2 };

class EngineShared {
 public:
  struct TrackEntry {
    std::atomic<std::uint8_t> accepts_identified_notes{0};
    std::atomic<std::uint8_t> accepts_parameter_events{0};
    std::atomic<std::uint8_t> model_present{0};
    std::array<std::atomic<std::uint64_t>, kWorkCounters> model{};
    std::atomic<std::uint64_t> generation{0};
  };

  // One per MPE receiver; written after every MPE command while enabled.
  struct MpeStatusRecord {
    std::atomic<std::uint8_t> enabled{0};
    std::atomic<std::uint64_t> rejected_notes{0};
    std::atomic<std::uint64_t> unmatched_note_offs{0};
    std::atomic<std::uint8_t> lower_members{0};
    std::atomic<std::uint8_t> upper_members{0};
    std::atomic<std::uint8_t> lower_member_range{0};
    std::atomic<std::uint8_t> upper_member_range{0};
    std::atomic<std::uint8_t> lower_manager_range{0};
    std::atomic<std::uint8_t> upper_manager_range{0};
    std::atomic<std::uint32_t> routed_notes{0};
    std::atomic<std::uint8_t> identity_exhausted{0};
  };

  EngineShared(std::size_t track_count, float plan_latency, std::size_t mpe_receivers = 0);
  EngineShared(const EngineShared&) = delete;
  EngineShared& operator=(const EngineShared&) = delete;

  // ---- readers (any thread) ----
  std::uint32_t active_voices() const noexcept { return active_voices_.load(std::memory_order_relaxed); }
  std::uint32_t overrun_count() const noexcept { return overrun_count_.load(std::memory_order_relaxed); }
  std::uint32_t refused_note_ons() const noexcept { return refused_note_ons_.load(std::memory_order_relaxed); }
  std::uint32_t refused_for_work() const noexcept { return refused_for_work_.load(std::memory_order_relaxed); }
  // The segment counter; the block render renders one segment per block.
  std::uint64_t blocks_rendered() const noexcept { return segments_.load(std::memory_order_relaxed); }
  std::uint64_t playback_position() const noexcept { return playback_position_.load(std::memory_order_relaxed); }
  bool playing() const noexcept { return playing_.load(std::memory_order_relaxed) != 0; }
  double beat_position() const noexcept { return beat_position_.load(std::memory_order_relaxed); }
  double tempo() const noexcept { return tempo_.load(std::memory_order_relaxed); }
  bool transport_running() const noexcept { return transport_running_.load(std::memory_order_relaxed) != 0; }
  std::uint64_t staged_faults() const noexcept { return staged_faults_.load(std::memory_order_relaxed); }
  float plan_latency() const noexcept { return plan_latency_; }
  std::uint32_t last_render_us() const noexcept { return last_render_us_.load(std::memory_order_relaxed); }
  std::uint32_t block_budget_us() const noexcept { return block_budget_us_.load(std::memory_order_relaxed); }
  WorkStatus work_status() const noexcept {
    return static_cast<WorkStatus>(work_status_.load(std::memory_order_relaxed));
  }
  WorkModel work() const noexcept;
  // Bit 0: a staged source failed to render part of a block. Raised by the
  // renderer, reported by the engine handle.
  std::uint32_t source_rendering_status() const noexcept {
    return source_rendering_status_.load(std::memory_order_acquire);
  }

  std::size_t track_count() const noexcept { return track_count_; }
  bool accepts_identified_notes(std::size_t track) const noexcept {
    return tracks_[track].accepts_identified_notes.load(std::memory_order_relaxed) != 0;
  }
  bool accepts_parameter_events(std::size_t track) const noexcept {
    return tracks_[track].accepts_parameter_events.load(std::memory_order_relaxed) != 0;
  }
  std::optional<WorkModel> track_work_model(std::size_t track) const noexcept;
  std::size_t mpe_record_count() const noexcept { return mpe_record_count_; }
  // The last status of receiver `source`; none without an enabled record.
  std::optional<MpeStatus> mpe_status(std::size_t source) const noexcept;
  std::uint64_t track_generation(std::size_t track) const noexcept {
    return tracks_[track].generation.load(std::memory_order_relaxed);
  }

  // ---- writers (the building thread, then the audio thread) ----
  TrackEntry& track(std::size_t index) noexcept { return tracks_[index]; }
  void set_track_work_model(std::size_t track, const std::optional<WorkModel>& model) noexcept;
  MpeStatusRecord* mpe_record(std::size_t source) noexcept {
    return source < mpe_record_count_ ? &mpe_records_[source] : nullptr;
  }
  // Copies the status into the source's record when it exists and is enabled.
  void publish_mpe_status(std::size_t source, const MpeStatus& status) noexcept;

  struct SegmentFigures {
    std::uint64_t playback_position = 0;
    std::uint8_t playing = 0;
    std::uint32_t active_voices = 0;
    std::uint64_t segments = 0;
    std::uint32_t refused_note_ons = 0;
    std::uint32_t refused_for_work = 0;
    double beat_position = 0.0;
    double tempo = 0.0;
    std::uint8_t transport_running = 0;
  };
  void publish_segment(const SegmentFigures& figures) noexcept;
  void publish_transport(double beat_position, double tempo, std::uint8_t running) noexcept;
  void publish_work(WorkStatus status, const std::optional<WorkModel>& work) noexcept;
  void count_staged_fault() noexcept { staged_faults_.fetch_add(1, std::memory_order_relaxed); }
  // The block render's timing.
  void publish_render_time(std::uint32_t render_us, std::uint32_t budget_us) noexcept {
    last_render_us_.store(render_us, std::memory_order_relaxed);
    block_budget_us_.store(budget_us, std::memory_order_relaxed);
  }
  void count_overrun() noexcept { overrun_count_.fetch_add(1, std::memory_order_relaxed); }
  void raise_source_rendering_status(std::uint32_t bits) noexcept {
    source_rendering_status_.fetch_or(bits, std::memory_order_acq_rel);
  }

 private:
  const std::size_t track_count_;
  std::unique_ptr<TrackEntry[]> tracks_;
  const float plan_latency_;
  const std::size_t mpe_record_count_;
  std::unique_ptr<MpeStatusRecord[]> mpe_records_;

  std::atomic<double> beat_position_{0.0};
  std::atomic<double> tempo_{120.0};
  std::atomic<std::uint8_t> transport_running_{1};

  std::atomic<std::uint8_t> work_status_{0};
  std::array<std::atomic<std::uint64_t>, kWorkCounters> work_{};
  std::atomic<std::uint64_t> staged_faults_{0};

  std::atomic<std::uint32_t> active_voices_{0};
  std::atomic<std::uint32_t> refused_note_ons_{0};
  std::atomic<std::uint32_t> refused_for_work_{0};

  std::atomic<std::uint32_t> last_render_us_{0};
  std::atomic<std::uint32_t> block_budget_us_{0};
  std::atomic<std::uint32_t> overrun_count_{0};
  std::atomic<std::uint32_t> source_rendering_status_{0};

  std::atomic<std::uint64_t> playback_position_{0};
  std::atomic<std::uint8_t> playing_{0};
  std::atomic<std::uint64_t> segments_{0};
};

}  // namespace tambrelo
