/*
 * Blocks a thread until a token arrives through the State it shares with its Unparkers. unpark
 * sets the token under the mutex and then signals; park_until consumes it. The token is a flag, so
 * repeated unparks before a park count once.
 */
#include "tambrelo/concurrency/parker.hpp"

namespace tambrelo {

Parker::Parker(std::shared_ptr<const Clock> clock) : state_(std::make_shared<State>(std::move(clock))) {}

void Parker::park() { park_until(Instant::max()); }

bool Parker::park_until(Instant deadline) {
  std::unique_lock lock(state_->mutex);
  while (!state_->token) {
    if (deadline == Instant::max()) {
      state_->signal.wait(lock);
      continue;
    }
    // Reached only without a token, so a token present at the deadline still wins.
    if (state_->clock->now() >= deadline) {
      return false;
    }
    state_->clock->wait_until(state_->signal, lock, deadline);
  }
  state_->token = false;
  return true;
}

bool Parker::park_for(Duration timeout) { return park_until(deadline_after(state_->clock->now(), timeout)); }

Unparker Parker::unparker() const { return Unparker(state_); }

void Unparker::unpark() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->token = true;
  }
  state_->signal.notify_one();
}

}  // namespace tambrelo
