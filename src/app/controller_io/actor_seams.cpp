#include "app/controller_io/actor_seams.hpp"

#include "app/controller_io/engine_command_queue.hpp"
#include "input/devices/rtmidi_backend.hpp"
#include "input/intake/midi_intake.hpp"

namespace tambrelo {

// Bank discovery and the output lifecycles join these services as they are
// built.
ActorServices default_actor_services() {
  ActorServices services;
  services.make_command_queue = [] { return std::make_unique<EngineCommandQueue>(); };
  services.make_midi_intake = [](std::optional<std::string> selector) -> std::unique_ptr<MidiIntakePort> {
    return std::make_unique<MidiIntake>(std::move(selector), MidiIntakeOptions{rtmidi_backend_factory()});
  };
  return services;
}

std::shared_ptr<const Environment> shared_process_environment() {
  return std::shared_ptr<const Environment>(std::shared_ptr<const Environment>{}, &process_environment());
}

}  // namespace tambrelo
