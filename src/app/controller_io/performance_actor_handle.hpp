#pragma once
// The interface side of the performance actor, owned by one thread (the
// interface thread or a self-test). Nothing here waits for the actor: actions
// are sent without blocking (a short bounded retry for the kinds that must not
// be lost), requests are stored under a lock held for a few assignments, the
// status is copied with a try-lock, and shutdown waits at most a given time.

#include <memory>
#include <optional>

#include "app/controller_io/actor_control_block.hpp"
#include "app/controller_io/actor_request.hpp"
#include "app/controller_io/actor_seams.hpp"
#include "app/controller_io/performance_actor.hpp"
#include "app/status/runtime_status.hpp"
#include "performance/performance_action.hpp"
#include "tambrelo/concurrency/channel.hpp"
#include "tambrelo/concurrency/thread.hpp"

namespace tambrelo {

inline constexpr std::size_t kActionChannelCapacity = 512;
inline constexpr Duration kSendRetryBudget = std::chrono::microseconds(500);
inline constexpr Duration kDropShutdownTimeout = std::chrono::milliseconds(250);

class PerformanceActorHandle {
 public:
  // Starts the actor. `repaint` asks the window to redraw soon; it is called
  // from the actor thread. Always returns a handle: a failure to start shows
  // in its status.
  static PerformanceActorHandle spawn(PatchId patch, float master_gain, ActorStartConfig config,
                                      RepaintCallback repaint, ActorServices services = default_actor_services());
  // The same without a window: the repaint does nothing.
  static PerformanceActorHandle spawn_headless(PatchId patch, float master_gain, ActorStartConfig config,
                                               ActorServices services = default_actor_services());

  PerformanceActorHandle(PerformanceActorHandle&& other) noexcept;
  PerformanceActorHandle& operator=(PerformanceActorHandle&& other) noexcept;
  PerformanceActorHandle(const PerformanceActorHandle&) = delete;
  PerformanceActorHandle& operator=(const PerformanceActorHandle&) = delete;
  // Shuts down with 250 ms, then releases the action sender before the shared
  // status, so an actor still running finds its channel closed.
  ~PerformanceActorHandle();

  // Hands one action to the actor, blocking for at most 0.5 ms. True when it
  // was queued (for a panic: when the reset flag was set).
  bool send_action(PerformanceAction action);

  void request(ActorRequest request);

  // Copies the shared status if nobody holds it at this instant.
  void refresh_status();

  const RuntimeStatus& status() const noexcept { return status_; }

  // The actor counts as alive while its thread has been started and has not
  // finished.
  bool actor_alive() const noexcept { return thread_.has_value() && !thread_->is_finished(); }

  // True when spawning started the actor thread, whatever became of it since
  // (a shutdown without a thread answers true, so that alone proves nothing).
  bool started_actor_thread() const noexcept { return started_actor_thread_; }

  // The control block shared with the actor.
  ActorControlBlock& control_block() const noexcept { return *control_; }

  // The sanitised gain into the control block, then its flag.
  void set_master_gain(float gain) noexcept;

  // True when no actor thread is left or it was joined cleanly within the
  // time; false when it failed or was left to the reaper.
  bool shutdown(Duration timeout);

 private:
  PerformanceActorHandle() = default;
  void report_actor_gone();
  void release() noexcept;

  std::optional<Sender<PerformanceAction>> action_sender_;
  std::optional<Receiver<ActorAck>> ack_receiver_;
  RuntimeStatus status_;
  StatusSlot status_slot_;
  std::shared_ptr<ActorControlBlock> control_;
  std::optional<Thread> thread_;
  std::shared_ptr<const Clock> clock_;
  ThreadStarter start_thread_;
  bool started_actor_thread_ = false;
};

// Copies the shared snapshot into `into` unless the slot is held at this
// instant or poisoned. True when it copied.
bool copy_status_if_free(Mutex<RuntimeStatus>& slot, RuntimeStatus& into);

// The body of the "tambrelo actor reaper" thread: joins the actor whenever it
// ends.
void actor_reaper_main(Thread actor);

}  // namespace tambrelo
