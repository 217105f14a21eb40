#include "app/controller_io/actor_seams.hpp"

namespace tambrelo {

// Bank discovery, the engine command queue, the MIDI intake and the output
// lifecycles join these services as they are built.
ActorServices default_actor_services() { return ActorServices{}; }

}  // namespace tambrelo
