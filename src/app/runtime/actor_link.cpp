/*
 * Adapts a performance actor handle to the ActorLink interface by passing each call straight to
 * the handle, with no state of its own besides it.
 */
#include "app/runtime/actor_link.hpp"

namespace tambrelo {
namespace {

class HandleLink final : public ActorLink {
 public:
  explicit HandleLink(PerformanceActorHandle handle) : handle_(std::move(handle)) {}
  bool send_action(PerformanceAction action) override { return handle_.send_action(std::move(action)); }
  void request(ActorRequest request) override { handle_.request(std::move(request)); }
  void refresh_status() override { handle_.refresh_status(); }
  const RuntimeStatus& status() const override { return handle_.status(); }
  void set_master_gain(float gain) override { handle_.set_master_gain(gain); }

 private:
  // Held by value, so it is destroyed with the link, also through a base pointer.
  PerformanceActorHandle handle_;
};

}  // namespace

std::unique_ptr<ActorLink> link_actor(PerformanceActorHandle handle) {
  return std::make_unique<HandleLink>(std::move(handle));
}

}  // namespace tambrelo
