#pragma once
// The monotonic clock that timed waits and deadlines read. Code that waits or
// measures takes a Clock, so tests can hand it a virtual one and run timing
// paths fast and exactly. Never used on the audio thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "tambrelo/realtime/doorbell.hpp"

namespace tambrelo {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual Instant now() const noexcept = 0;

  // Gives the processor to another thread for a moment.
  virtual void yield_now() const noexcept = 0;

  // One wait on `signal` with `lock` held, ending at the latest when this
  // clock reaches `deadline`. It may end early or spuriously: callers loop on
  // their own condition and compare now() with the deadline.
  virtual void wait_until(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                          Instant deadline) const = 0;

  // Waits until `bell` rings or this clock reaches `deadline` (Instant::max():
  // no deadline); true when it rang. The ring is taken.
  virtual bool wait_for_ring(Doorbell& bell, Instant deadline) const = 0;
};

// std::chrono::steady_clock.
class SteadyClock final : public Clock {
 public:
  Instant now() const noexcept override;
  void yield_now() const noexcept override;
  void wait_until(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, Instant deadline) const override;
  bool wait_for_ring(Doorbell& bell, Instant deadline) const override;
};

// The process-wide steady clock. It is never destroyed, so threads that
// outlive main may still read it.
const std::shared_ptr<const Clock>& monotonic_clock();

// Deadline arithmetic that cannot overflow: a huge duration gives the latest
// representable instant.
Instant deadline_after(Instant from, Duration duration) noexcept;

}  // namespace tambrelo
