#pragma once
// The actor's side of MIDI input: the ring reader with its drop counts, the
// connection generation, the lifecycle worker's handle and what its last
// adopted report said. Records of an older connection are never applied, and
// every lost record, lost connection or port change releases the MIDI keys.
// Actor thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/devices/midi_backend.hpp"
#include "input/devices/midi_lifecycle.hpp"
#include "input/intake/midi_intake_port.hpp"
#include "tambrelo/concurrency/clock.hpp"
#include "tambrelo/concurrency/thread.hpp"

namespace tambrelo {

struct MidiIntakeOptions {
  MidiBackendFactory backend;
  std::shared_ptr<const Clock> clock = monotonic_clock();  // the worker's
  ThreadStarter start_thread = &Thread::spawn;
};

class MidiIntake final : public MidiIntakePort {
 public:
  // Makes the ring and starts the lifecycle worker with the selector; without
  // a worker the status says why and MIDI stays off.
  MidiIntake(std::optional<std::string> selector, MidiIntakeOptions options);
  MidiIntake(const MidiIntake&) = delete;
  MidiIntake& operator=(const MidiIntake&) = delete;
  // Stops and joins the worker.
  ~MidiIntake() override;

  bool select_port(std::optional<std::string> selector) override;
  bool has_worker() const override { return worker_.has_value(); }
  void refresh() override;
  bool handle_overflow() override;
  bool poll_lifecycle() override;
  std::size_t drain(std::span<InputEvent, kMidiDrainEvents> events) override;
  MidiInputStatus status() const override { return status_; }
  std::vector<MidiPortEntry> ports() const override { return ports_; }
  MidiIntakeCounters counters() const override;
  void ring_on_records(Doorbell* bell) override;

  const std::optional<std::string>& connected_port_id() const noexcept { return connected_id_; }
  std::uint64_t request_count() const noexcept { return request_count_; }

 private:
  // Drops what waits in the ring, unless the consumer flag is taken.
  void discard_waiting() noexcept;

  MidiInputStatus status_;
  std::vector<MidiPortEntry> ports_;
  std::optional<std::string> requested_;
  std::uint64_t request_count_ = 0;
  std::optional<std::string> connected_id_;
  MidiRing::Consumer ring_;
  std::shared_ptr<MidiConnectionGeneration> generation_;
  std::uint64_t overflow_seen_ = 0;
  std::uint64_t overflows_handled_ = 0;  // saturating
  MidiDrainState drain_state_;           // last record time and the activity flag
  std::uint64_t publications_seen_ = 0;
  std::uint64_t interruptions_seen_ = 0;
  std::uint64_t backend_operations_ = 0;
  bool backend_busy_ = false;
  std::optional<MidiLifecycle> worker_;
};

}  // namespace tambrelo
