#pragma once
// The clock the self-tests pace and measure themselves with: the steady clock
// and the thread's sleep in the program, a virtual pair in tests.

#include <functional>

#include "tambrelo/concurrency/clock.hpp"

namespace tambrelo {

struct SmokeClock {
  std::function<Instant()> now;
  std::function<void(Duration)> sleep;

  static SmokeClock steady();
};

// Whole milliseconds of a duration, rounded down (0 for a negative one).
std::uint64_t whole_milliseconds(Duration elapsed) noexcept;

}  // namespace tambrelo
