#pragma once
// Waiting for what another thread makes true. The condition is the test's
// criterion; the limit only ends a wait that would otherwise hang, so it is
// generous enough for a machine many times slower than a developer's.

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace tambrelo::test {

inline constexpr std::chrono::seconds kPatience{60};

// Polls `condition` until it holds, at first every 0.25 ms and then at
// doubling pauses of up to 16 ms (a condition that asks the X server or the
// sound server is not asked a thousand times a second); false when `limit`
// passed without it.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::steady_clock::duration limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::chrono::steady_clock::duration pause = std::chrono::microseconds(250);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, std::chrono::milliseconds(16));
  }
  return true;
}

// The first answer of `poll` that tests true; after `limit`, the last one.
template <class Poll>
auto eventually_value(Poll&& poll, std::chrono::steady_clock::duration limit = kPatience) -> decltype(poll()) {
  decltype(poll()) answer = poll();
  (void)eventually(
      [&] {
        if (answer) return true;
        answer = poll();
        return static_cast<bool>(answer);
      },
      limit);
  return answer;
}

}  // namespace tambrelo::test
