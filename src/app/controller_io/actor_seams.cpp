/*
 * Connects the actor's services to the program's real parts and holds small helpers that sit
 * between them. The queue, lifecycle and intake are given as functions, so building the services
 * creates none of them yet.
 */
#include "app/controller_io/actor_seams.hpp"

#include "app/controller_io/bank_discovery_service.hpp"
#include "app/controller_io/engine_command_queue.hpp"
#include "app/controller_io/output_lifecycle.hpp"
#include "input/devices/rtmidi_backend.hpp"
#include "input/intake/midi_intake.hpp"
#include "tambrelo/synth/instruments/piano/piano_stream_stats.hpp"

namespace tambrelo {

PianoStreamCounters read_stream_counters(const PianoStreamStats& stats) noexcept {
  PianoStreamCounters counters;
  counters.worker_decode_packets = stats.worker_decode_packets();
  counters.underrun_frames = stats.underrun_frames();
  counters.dropped_starts = stats.dropped_starts();
  counters.dropped_cancels = stats.dropped_cancels();
  counters.decode_errors = stats.decode_errors();
  counters.non_worker_decode_attempts = stats.non_worker_decode_attempts();
  counters.active_streams = stats.active_streams();
  counters.last_decode_error = static_cast<std::uint8_t>(stats.last_decode_error());
  return counters;
}

ActorServices default_actor_services() {
  ActorServices services;
  services.discover_bank = &discover_program_piano_bank;
  services.make_command_queue = [] { return std::make_unique<EngineCommandQueue>(); };
  services.make_output_lifecycle = &make_system_output_lifecycle;
  services.make_midi_intake = [](std::optional<std::string> selector) -> std::unique_ptr<MidiIntakePort> {
    return std::make_unique<MidiIntake>(std::move(selector), MidiIntakeOptions{rtmidi_backend_factory()});
  };
  return services;
}

void queue_master_gain(EngineCommandPort& queue, PatchId patch, const PerformanceAdapter& adapter, float gain) {
  if (queue.length() >= queue.limit()) {
    // What is queued is counted as lost before the rebuild discards it. With 8 commands at a limit
    // of 8, the dropped counter rises by 8.
    queue.count_dropped(queue.length());
    queue.resync_engine(patch, adapter);
    // push_master_gain leaves the limit to its caller, so the length is checked again; if there is
    // still no room, the gain alone is counted as dropped.
    if (queue.length() >= queue.limit()) {
      queue.count_dropped(1);
      return;
    }
  }
  queue.push_master_gain(gain);
}

std::shared_ptr<const Environment> shared_process_environment() {
  // Aliasing an empty shared_ptr gives a non-null pointer without a control block, so letting go
  // of the last copy does not delete the process environment.
  return std::shared_ptr<const Environment>(std::shared_ptr<const Environment>{}, &process_environment());
}

}  // namespace tambrelo
