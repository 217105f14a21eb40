#pragma once
// A doorbell: any thread rings it, one thread sleeps until it rings or a
// deadline passes. Ringing is wait-free (one atomic exchange, and a futex
// wake only when the waiter sleeps, which never blocks), so the audio thread
// and the MIDI library's callback may ring. Rings while nobody waits are kept
// as one; the waiter looks for its work after each wait, rung or not.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace tambrelo {

class Doorbell {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Any thread, the audio thread included.
  void ring() noexcept {
    if (state_.exchange(kRung, std::memory_order_acq_rel) == kSleeping) {
      futex(FUTEX_WAKE_PRIVATE, 1, nullptr);
    }
  }

  // Waiter thread: takes a ring that came, without sleeping.
  bool take() noexcept { return state_.exchange(kIdle, std::memory_order_acq_rel) == kRung; }

  // True while the waiter sleeps and nothing has rung since it began to.
  bool sleeping() const noexcept { return state_.load(std::memory_order_acquire) == kSleeping; }

  // Waiter thread: true when rung, false when the deadline passed first.
  // Instant::max() waits for a ring only.
  bool wait_until(Instant deadline) noexcept {
    while (true) {
      std::uint32_t seen = kIdle;
      if (!state_.compare_exchange_strong(seen, kSleeping, std::memory_order_acq_rel) && seen == kRung) {
        return take();
      }
      // Sleeping: a ring now changes the word and ends the wait.
      if (deadline == Instant::max()) {
        futex(FUTEX_WAIT_BITSET_PRIVATE, kSleeping, nullptr);
      } else {
        // steady_clock is CLOCK_MONOTONIC, the clock of an absolute bitset wait.
        const auto since = deadline.time_since_epoch();
        if (since <= std::chrono::steady_clock::now().time_since_epoch()) {
          return take();
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec at{};
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        futex(FUTEX_WAIT_BITSET_PRIVATE, kSleeping, &at);
      }
      if (state_.load(std::memory_order_acquire) == kRung) {
        return take();
      }
    }
  }

 private:
  static constexpr std::uint32_t kIdle = 0;
  static constexpr std::uint32_t kRung = 1;
  static constexpr std::uint32_t kSleeping = 2;

  void futex(int op, std::uint32_t value, const timespec* at) noexcept {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), op, value, at, nullptr, FUTEX_BITSET_MATCH_ANY);
  }

  std::atomic<std::uint32_t> state_{kIdle};
};

}  // namespace tambrelo
