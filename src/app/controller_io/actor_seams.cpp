#include "app/controller_io/actor_seams.hpp"

#include "app/controller_io/engine_command_queue.hpp"
#include "app/controller_io/output_lifecycle.hpp"
#include "input/devices/rtmidi_backend.hpp"
#include "input/intake/midi_intake.hpp"

namespace tambrelo {

// Bank discovery joins these services once the streamed piano is assembled.
ActorServices default_actor_services() {
  ActorServices services;
  services.make_command_queue = [] { return std::make_unique<EngineCommandQueue>(); };
  services.make_output_lifecycle = &make_system_output_lifecycle;
  services.make_midi_intake = [](std::optional<std::string> selector) -> std::unique_ptr<MidiIntakePort> {
    return std::make_unique<MidiIntake>(std::move(selector), MidiIntakeOptions{rtmidi_backend_factory()});
  };
  return services;
}

void queue_master_gain(EngineCommandPort& queue, PatchId patch, const PerformanceAdapter& adapter, float gain) {
  if (queue.length() >= queue.limit()) {
    queue.count_dropped(queue.length());
    queue.resync_engine(patch, adapter);
    if (queue.length() >= queue.limit()) {
      queue.count_dropped(1);
      return;
    }
  }
  queue.push_master_gain(gain);
}

std::shared_ptr<const Environment> shared_process_environment() {
  return std::shared_ptr<const Environment>(std::shared_ptr<const Environment>{}, &process_environment());
}

}  // namespace tambrelo
