/*
 * Supplies time in two forms: the system's steady clock, and a virtual clock whose time is one
 * atomic tick count. Virtual time stands still until a thread yields, waits or advances it, and
 * each such move ends in advance_to. Relative moves first pass through deadline_after, which keeps
 * the sum from overflowing.
 */
#include "tambrelo/concurrency/clock.hpp"

#include <thread>

#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo {

Instant SteadyClock::now() const noexcept { return std::chrono::steady_clock::now(); }

void SteadyClock::yield_now() const noexcept { std::this_thread::yield(); }

void SteadyClock::wait_until(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                             Instant deadline) const {
  signal.wait_until(lock, deadline);
}

bool SteadyClock::wait_for_ring(Doorbell& bell, Instant deadline) const { return bell.wait_until(deadline); }

const std::shared_ptr<const Clock>& monotonic_clock() {
  // Deliberately leaked: threads that outlive main must still find it.
  static const auto* clock = new std::shared_ptr<const Clock>(std::make_shared<SteadyClock>());
  return *clock;
}

Instant deadline_after(Instant from, Duration duration) noexcept {
  if (duration <= Duration::zero()) {
    return from;
  }
  // Compares the room left rather than the sum, which could overflow: from a point 10 ticks below
  // the maximum, a duration of 20 gives 10 < 20 and so Instant::max(), which waiters here take as
  // "no deadline".
  if (Instant::max() - from < duration) {
    return Instant::max();
  }
  return from + duration;
}

namespace {
// Far enough from the epoch that "now minus a few seconds" stays meaningful.
constexpr Instant kVirtualOrigin = Instant{} + std::chrono::seconds(1000);
}  // namespace

VirtualClock::VirtualClock(Duration yield_step)
    : yield_step_(yield_step), ticks_(kVirtualOrigin.time_since_epoch().count()) {}

Instant VirtualClock::origin() noexcept { return kVirtualOrigin; }

Instant VirtualClock::now() const noexcept {
  return Instant(Instant::duration(ticks_.load(std::memory_order_acquire)));
}

void VirtualClock::yield_now() const noexcept { advance_to(deadline_after(now(), yield_step_)); }

void VirtualClock::wait_until(std::condition_variable&, std::unique_lock<std::mutex>& lock, Instant deadline) const {
  // Let other threads have the lock for a moment, as a real wait would.
  lock.unlock();
  advance_to(deadline);
  lock.lock();
}

bool VirtualClock::wait_for_ring(Doorbell& bell, Instant deadline) const {
  if (bell.take()) {
    return true;
  }
  // An endless wait must not move the clock: advance_to never goes back, so a jump to
  // Instant::max() would leave it stuck there.
  if (deadline != Instant::max()) {
    advance_to(deadline);
  }
  return bell.take();
}

void VirtualClock::advance(Duration by) noexcept { advance_to(deadline_after(now(), by)); }

void VirtualClock::advance_to(Instant instant) const noexcept {
  Instant::rep target = instant.time_since_epoch().count();
  Instant::rep current = ticks_.load(std::memory_order_relaxed);
  // A failed exchange reloads current, so the loop also ends when another thread has already
  // passed the target. Concurrent moves to 5 and 9 leave 9 in either order.
  while (current < target &&
         !ticks_.compare_exchange_weak(current, target, std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
}

}  // namespace tambrelo
