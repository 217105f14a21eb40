#include "app/controller_io/performance_actor_handle.hpp"

#include <fmt/format.h>

#include "tambrelo/base/logging.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {
namespace {

constexpr const char* kLogTarget = "tambrelo::audio::core::controller_io";

// Kinds whose loss the actor cannot repair by itself are retried; a dropped
// press only costs that press.
bool dropped_at_once(const PerformanceAction& action) {
  return action.kind == PerformanceActionKind::NoteOn ||
         (action.kind == PerformanceActionKind::Sustain && action.note != 0);
}

}  // namespace

PerformanceActorHandle PerformanceActorHandle::spawn(PatchId patch, float master_gain, ActorStartConfig config,
                                                     RepaintCallback repaint, ActorServices services) {
  PerformanceActorHandle handle;
  handle.clock_ = services.clock;
  handle.start_thread_ = services.start_thread;

  auto actions = bounded_channel<PerformanceAction>(kActionChannelCapacity, services.clock);
  handle.status_slot_ = std::make_shared<Mutex<RuntimeStatus>>(RuntimeStatus::waiting());
  handle.control_ = std::make_shared<ActorControlBlock>(std::move(repaint), master_gain);
  auto ack = bounded_channel<ActorAck>(1, services.clock);

  const ThreadStarter start_thread = services.start_thread;
  Result<Thread> thread = start_thread(
      "tambrelo performance actor", [receiver = std::move(actions.receiver), ack_sender = std::move(ack.sender),
                                     config = std::move(config), slot = handle.status_slot_, control = handle.control_,
                                     services = std::move(services), master_gain, patch]() mutable {
        // The actor sanitises the start gain itself.
        performance_actor_main(std::move(receiver), std::move(ack_sender), std::move(config), std::move(slot),
                               std::move(control), std::move(services), master_gain, patch);
      });

  handle.action_sender_.emplace(std::move(actions.sender));
  handle.ack_receiver_.emplace(std::move(ack.receiver));
  handle.status_ = RuntimeStatus::waiting();
  if (thread) {
    handle.thread_.emplace(std::move(*thread));
    handle.started_actor_thread_ = true;
  } else {
    // The thread's captures, the action receiver among them, are gone, so
    // later sends find the channel closed.
    const std::string message = fmt::format("cannot start performance/audio actor: {}", thread.error().message);
    handle.status_.output = AudioOutputState::failed(message);
    auto shared = handle.status_slot_->lock();
    if (!shared.poisoned()) {
      shared->output = AudioOutputState::failed(message);
    }
  }
  return handle;
}

PerformanceActorHandle PerformanceActorHandle::spawn_headless(PatchId patch, float master_gain, ActorStartConfig config,
                                                              ActorServices services) {
  return spawn(patch, master_gain, std::move(config), RepaintCallback([] {}), std::move(services));
}

PerformanceActorHandle::PerformanceActorHandle(PerformanceActorHandle&& other) noexcept
    : action_sender_(std::move(other.action_sender_)),
      ack_receiver_(std::move(other.ack_receiver_)),
      status_(std::move(other.status_)),
      status_slot_(std::move(other.status_slot_)),
      control_(std::move(other.control_)),
      thread_(std::move(other.thread_)),
      clock_(std::move(other.clock_)),
      start_thread_(std::move(other.start_thread_)),
      started_actor_thread_(other.started_actor_thread_) {
  // A moved-from optional stays engaged with a moved-from value.
  other.action_sender_.reset();
  other.ack_receiver_.reset();
  other.thread_.reset();
}

PerformanceActorHandle& PerformanceActorHandle::operator=(PerformanceActorHandle&& other) noexcept {
  if (this != &other) {
    shutdown(kDropShutdownTimeout);
    release();
    action_sender_ = std::move(other.action_sender_);
    ack_receiver_ = std::move(other.ack_receiver_);
    status_ = std::move(other.status_);
    status_slot_ = std::move(other.status_slot_);
    control_ = std::move(other.control_);
    thread_ = std::move(other.thread_);
    clock_ = std::move(other.clock_);
    start_thread_ = std::move(other.start_thread_);
    started_actor_thread_ = other.started_actor_thread_;
    other.action_sender_.reset();
    other.ack_receiver_.reset();
    other.thread_.reset();
  }
  return *this;
}

PerformanceActorHandle::~PerformanceActorHandle() {
  shutdown(kDropShutdownTimeout);
  release();
}

void PerformanceActorHandle::release() noexcept {
  // A closed channel ends the actor's loop: it must see the close.
  action_sender_.reset();
  if (control_) {
    control_->wake.ring();
  }
  ack_receiver_.reset();
  status_slot_.reset();
  control_.reset();
}

bool PerformanceActorHandle::send_action(PerformanceAction action) {
  if (action.kind == PerformanceActionKind::Panic) {
    // Never queued: the flag reaches the actor even through a full channel.
    control_->reset_requested.store(true, std::memory_order_release);
    control_->wake.ring();
    return true;
  }
  if (!action_sender_) {
    report_actor_gone();
    return false;
  }
  const Instant deadline = deadline_after(clock_->now(), kSendRetryBudget);
  while (true) {
    const SendStatus sent = action_sender_->try_send(std::move(action));
    if (sent == SendStatus::Sent) {
      control_->wake.ring();
      return true;
    }
    if (sent == SendStatus::Closed) {
      report_actor_gone();
      return false;
    }
    if (dropped_at_once(action)) {
      saturating_increment_shared(control_->dropped_actions);
      return false;
    }
    if (clock_->now() < deadline) {
      clock_->yield_now();
      continue;
    }
    // A lost release would leave a note hanging: the actor discards the
    // channel and rebuilds the engine's state at its next iteration.
    saturating_increment_shared(control_->dropped_actions);
    control_->resync_requested.store(true, std::memory_order_release);
    control_->wake.ring();
    return false;
  }
}

void PerformanceActorHandle::request(ActorRequest request) {
  if (actor_alive()) {
    // A poisoned lock is used regardless: the fields are assigned whole.
    auto pending = control_->pending.lock();
    apply_request(*pending, std::move(request));
    control_->wake.ring();
    return;
  }
  report_actor_gone();
}

void PerformanceActorHandle::refresh_status() {
  if (status_slot_) {
    copy_status_if_free(*status_slot_, status_);
  }
}

void PerformanceActorHandle::set_master_gain(float gain) noexcept {
  if (control_) {
    control_->set_master_gain(gain);
  }
}

bool PerformanceActorHandle::shutdown(Duration timeout) {
  if (control_) {
    control_->stop.store(true, std::memory_order_release);
    control_->wake.ring();
  }
  if (!thread_) {
    return true;
  }
  Thread actor = std::move(*thread_);
  thread_.reset();

  auto acknowledged = ack_receiver_->recv_for(timeout);
  if (acknowledged || acknowledged.error() == RecvError::Closed) {
    // Acknowledged, or the thread ended without sending: it ends now.
    return actor.join().clean();
  }

  // Too slow: a reaper joins the actor whenever it ends.
  Result<Thread> reaper = start_thread_("tambrelo actor reaper",
                                        [actor = std::move(actor)]() mutable { actor_reaper_main(std::move(actor)); });
  if (reaper) {
    reaper->detach();
  } else {
    // The actor thread went with the reaper's body and is detached.
    log_target(kLogTarget)->error("could not spawn performance actor shutdown reaper: {}", reaper.error().message);
  }
  return false;
}

void PerformanceActorHandle::report_actor_gone() {
  status_.output = AudioOutputState::failed("performance/audio actor stopped unexpectedly");
}

bool copy_status_if_free(Mutex<RuntimeStatus>& slot, RuntimeStatus& into) {
  auto shared = slot.try_lock();
  if (!shared || shared->poisoned()) {
    return false;
  }
  into = (*shared)->clone();
  return true;
}

void actor_reaper_main(Thread actor) {
  // A failure's text is released with the result.
  (void)actor.join();
}

}  // namespace tambrelo
