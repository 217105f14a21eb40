/*
 * Gives the actor its reading end of the MIDI path. The constructor splits one ring, hands the
 * producer to the lifecycle worker and keeps the consumer, so records reach `drain` through the
 * ring while ports and status come back as reports through `poll_lifecycle`. A port change, an
 * overflow and a counted interruption all clear the activity flag and discard the waiting records.
 * The connection generation is shared with the worker and advanced here, which is how records of
 * an earlier port are told apart.
 */
#include "input/intake/midi_intake.hpp"

#include <utility>

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

MidiIntake::MidiIntake(std::optional<std::string> selector, MidiIntakeOptions options)
    : requested_(selector), generation_(std::make_shared<MidiConnectionGeneration>(0)) {
  auto [producer, consumer] = make_midi_ring();
  ring_ = std::move(consumer);
  // Must precede the spawn, which moves `selector` away.
  status_ = selector ? MidiInputStatus::connecting(*selector) : MidiInputStatus::disconnected();
  Result<MidiLifecycle> worker =
      spawn_midi_lifecycle(std::move(selector), std::move(producer), generation_, std::move(options.backend),
                           std::move(options.clock), options.start_thread);
  if (worker) {
    worker_.emplace(std::move(*worker));
  } else {
    status_ = MidiInputStatus::interrupted(std::move(worker.error().message));
  }
}

MidiIntake::~MidiIntake() {
  if (worker_) {
    worker_->stop();
  }
}

bool MidiIntake::select_port(std::optional<std::string> selector) {
  // 1. Keys may be held by the old port's channels.
  const bool release = connected_id_.has_value() || drain_state_.activity;
  // Both were read into `release` first; clearing them keeps a repeated call from asking for the
  // same release again.
  connected_id_.reset();
  drain_state_.activity = false;

  // 2.-3. Records of the old connection, including those still on their way,
  // no longer match; those waiting are dropped now.
  advance_midi_generation(*generation_);
  discard_waiting();

  // 4.-5. The new request. Without a worker nothing will connect, so the
  // status keeps saying why instead of claiming to connect.
  requested_ = selector;
  // The constructor's request is number 0, so the first change is 1. `poll_lifecycle` compares
  // this number with the report's `selection_id`.
  saturating_increment(request_count_);
  if (worker_) {
    status_ = selector ? MidiInputStatus::connecting(*selector) : MidiInputStatus::disconnected();
    worker_->request_port(std::move(selector), request_count_);
  }
  return release;
}

void MidiIntake::refresh() {
  if (worker_) {
    worker_->request_refresh();
  }
}

bool MidiIntake::handle_overflow() {
  const std::uint64_t signal = ring_.extension().overflow_signal.load(std::memory_order_acquire);
  if (signal == overflow_seen_) {
    return false;
  }
  // Stores the value read before the discard, so an overflow signalled meanwhile still differs and
  // is caught by the next call. Several overflows between two calls count as one.
  overflow_seen_ = signal;
  saturating_increment(overflows_handled_);
  drain_state_.activity = false;
  discard_waiting();
  return true;
}

bool MidiIntake::poll_lifecycle() {
  if (!worker_) {
    return false;
  }
  std::optional<MidiLifecycleReport> report = worker_->report();
  if (!report || report->publications == publications_seen_) {
    return false;
  }
  ports_ = std::move(report->ports);
  backend_operations_ = report->backend_operations;
  backend_busy_ = report->busy;
  publications_seen_ = report->publications;

  // An older request's report must not overwrite a fresh request's state.
  if (report->selection_id == request_count_) {
    status_ = std::move(report->status);
    connected_id_ = std::move(report->connected_id);
  }

  // Checked whatever the report's `selection_id`, so a loss under an older request still flushes
  // the ring and asks for a release.
  if (report->interruptions == interruptions_seen_) {
    return false;
  }
  interruptions_seen_ = report->interruptions;
  drain_state_.activity = false;
  discard_waiting();
  return true;
}

std::size_t MidiIntake::drain(std::span<InputEvent, kMidiDrainEvents> events) {
  std::size_t fill = 0;
  return drain_midi_ring(ring_, *generation_, drain_state_, events, fill);
}

MidiIntakeCounters MidiIntake::counters() const {
  MidiIntakeCounters counters;
  // Relaxed is enough for a plain statistic. It is read live, while the backend values below date
  // from the last adopted report.
  counters.packets_dropped = ring_.extension().dropped.load(std::memory_order_relaxed);
  counters.overflows_handled = overflows_handled_;
  counters.last_record_time = drain_state_.last_record_time;
  counters.backend_operations = backend_operations_;
  counters.backend_busy = backend_busy_;
  return counters;
}

void MidiIntake::ring_on_records(Doorbell* bell) { ring_.extension().reader.store(bell, std::memory_order_release); }

void MidiIntake::discard_waiting() noexcept { ring_.discard(); }

}  // namespace tambrelo
