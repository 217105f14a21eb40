#pragma once
// A clock for tests: time moves only when the test advances it, when someone
// yields (by a fixed step), or when a timed wait that nothing ends moves it to
// its deadline at once. Code under test therefore never sleeps, and every
// instant it sees is exact. Meant for one thread driving the code; a timed
// wait never blocks, so another thread cannot end it early.

#include <atomic>

#include "tambrelo/concurrency/clock.hpp"

namespace tambrelo {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Duration yield_step = Duration::zero());

  Instant now() const noexcept override;
  void yield_now() const noexcept override;
  void wait_until(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, Instant deadline) const override;
  // A ring already there is taken; otherwise the clock moves to the deadline.
  bool wait_for_ring(Doorbell& bell, Instant deadline) const override;

  void advance(Duration by) noexcept;
  // The instant the clock started at.
  static Instant origin() noexcept;

 private:
  void advance_to(Instant instant) const noexcept;

  Duration yield_step_;
  mutable std::atomic<Instant::rep> ticks_;
};

}  // namespace tambrelo
