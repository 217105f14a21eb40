#pragma once
// The performance actor as the application object uses it. In the program
// it is the actor's handle; the application's tests give it a stand-in that
// keeps the handle's promises.

#include <memory>

#include "app/controller_io/actor_request.hpp"
#include "app/controller_io/performance_actor_handle.hpp"
#include "app/status/runtime_status.hpp"
#include "performance/performance_action.hpp"

namespace tambrelo {

class ActorLink {
 public:
  virtual ~ActorLink() = default;
  // True when delivered; never waits longer than the handle's retry.
  virtual bool send_action(PerformanceAction action) = 0;
  virtual void request(ActorRequest request) = 0;
  // Copies the actor's status when its lock is free right now.
  virtual void refresh_status() = 0;
  virtual const RuntimeStatus& status() const = 0;
  // The sanitised gain into the control block, then its flag.
  virtual void set_master_gain(float gain) = 0;
};

// Owns the handle; releasing the link stops the actor (250 ms at most).
std::unique_ptr<ActorLink> link_actor(PerformanceActorHandle handle);

}  // namespace tambrelo
