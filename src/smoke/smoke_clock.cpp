/*
 * Pairs the steady clock with the thread's sleep, and clamps negative durations to zero before the
 * unsigned cast could wrap them.
 */
#include "smoke/smoke_clock.hpp"

#include <chrono>
#include <thread>

namespace tambrelo {

SmokeClock SmokeClock::steady() {
  return {[] { return std::chrono::steady_clock::now(); }, [](Duration d) { std::this_thread::sleep_for(d); }};
}

std::uint64_t whole_milliseconds(Duration elapsed) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace tambrelo
