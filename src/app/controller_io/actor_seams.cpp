#include "app/controller_io/actor_seams.hpp"

#include "app/controller_io/engine_command_queue.hpp"

namespace tambrelo {

// Bank discovery, the MIDI intake and the output lifecycles join these
// services as they are built.
ActorServices default_actor_services() {
  ActorServices services;
  services.make_command_queue = [] { return std::make_unique<EngineCommandQueue>(); };
  return services;
}

std::shared_ptr<const Environment> shared_process_environment() {
  return std::shared_ptr<const Environment>(std::shared_ptr<const Environment>{}, &process_environment());
}

}  // namespace tambrelo
