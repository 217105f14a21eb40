#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/bank/in_order_work.hpp"

namespace tambrelo {
namespace {

// Items whose work may fail and whose admission may refuse: what the caller
// sees must be what a plain loop of admit, work and take shows, however far
// the work runs ahead.
TEST(InOrderWork, TakesInOrderAndTheFirstFailureInOrderWins) {
  struct Case {
    const char* name;
    std::size_t n;
    std::optional<std::size_t> work_fails;  // slow, then failing
    std::optional<std::size_t> refused;     // admission says no
    std::size_t expected_taken;             // items taken successfully
    const char* expected_outcome;
  } cases[] = {
      {"all pass", 40, std::nullopt, std::nullopt, 40, "done"},
      {"a slow failure before a refusal", 40, 6, 7, 6, "work 6"},
      {"a refusal before a failure", 40, 9, 4, 4, "refused 4"},
      {"the first item fails", 5, 0, std::nullopt, 0, "work 0"},
      {"the last item is refused", 5, std::nullopt, 4, 4, "refused 4"},
  };
  for (const Case& c : cases) {
    for (std::size_t window : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      const std::thread::id caller = std::this_thread::get_id();
      std::vector<char> failed(c.n, 0);
      std::vector<std::size_t> admitted, taken;
      std::set<std::thread::id> ordered_threads;
      std::optional<std::string> refused, failure;
      run_in_order(
          c.n, window,
          [&](std::size_t i) {
            ordered_threads.insert(std::this_thread::get_id());
            admitted.push_back(i);
            if (c.refused == i) {
              refused = "refused " + std::to_string(i);
              return false;
            }
            return true;
          },
          [&](std::size_t i) {
            if (c.work_fails == i) {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              failed[i] = 1;
            }
          },
          [&](std::size_t i) {
            ordered_threads.insert(std::this_thread::get_id());
            if (failed[i]) {
              failure = "work " + std::to_string(i);
              return false;
            }
            taken.push_back(i);
            return true;
          });
      // As the bank's loops read it: a failed take, else a refusal.
      EXPECT_EQ(failure.value_or(refused.value_or("done")), c.expected_outcome);
      ASSERT_EQ(taken.size(), c.expected_taken);
      for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
      for (std::size_t i = 0; i < admitted.size(); ++i) EXPECT_EQ(admitted[i], i);
      // Never more than the window ahead of the oldest untaken item.
      EXPECT_LE(admitted.size(), taken.size() + window + 1);
      EXPECT_EQ(ordered_threads, std::set<std::thread::id>{caller});
    }
  }
}

// Stopping on a failure skips the work still queued behind it.
TEST(InOrderWork, WorkQueuedBehindAStopIsSkipped) {
  std::atomic<std::size_t> worked{0};
  run_in_order(
      64, 8, [](std::size_t) { return true; },
      [&](std::size_t i) {
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        worked.fetch_add(1);
      },
      [](std::size_t) { return false; });
  EXPECT_LE(worked.load(), 8u);
  EXPECT_GE(worked.load(), 1u);
}

// Whichever thread runs the item that throws, the caller gets the exception
// and nothing waits for that item forever.
TEST(InOrderWork, AnExceptionInTheWorkReachesTheCaller) {
  for (std::size_t window : {std::size_t{1}, std::size_t{4}}) {
    EXPECT_THROW(run_in_order(
                     32, window, [](std::size_t) { return true; },
                     [](std::size_t i) {
                       if (i == 5) throw std::runtime_error("out of memory");
                     },
                     [](std::size_t) { return true; }),
                 std::runtime_error)
        << window;
  }
}

}  // namespace
}  // namespace tambrelo
