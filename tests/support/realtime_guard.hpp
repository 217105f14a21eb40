#pragma once
// Counts heap allocations and frees made on the current thread while a guard is
// armed. The test programs replace the global operator new and delete; a test
// arms a guard around render calls (or anything that must be real-time safe)
// and expects zero.
//
//   RealtimeGuard guard;
//   renderer.render_stereo(left, right);
//   EXPECT_EQ(guard.allocations(), 0u);

#include <cstdint>

namespace tambrelo::test {

class RealtimeGuard {
 public:
  RealtimeGuard() noexcept;
  ~RealtimeGuard();
  RealtimeGuard(const RealtimeGuard&) = delete;
  RealtimeGuard& operator=(const RealtimeGuard&) = delete;

  std::uint64_t allocations() const noexcept;
  std::uint64_t frees() const noexcept;
  // The bytes those allocations asked for.
  std::uint64_t bytes() const noexcept;
  // Stops counting; the counts stay readable.
  void disarm() noexcept;

 private:
  std::uint64_t allocations_at_start_;
  std::uint64_t frees_at_start_;
  std::uint64_t allocations_at_end_ = 0;
  std::uint64_t frees_at_end_ = 0;
  std::uint64_t bytes_at_start_;
  std::uint64_t bytes_at_end_ = 0;
  bool armed_ = true;
  bool was_armed_;
};

// The heap allocations that one call of f makes on this thread.
template <class F>
std::uint64_t allocations_during(F&& f) {
  RealtimeGuard guard;
  f();
  guard.disarm();
  return guard.allocations();
}

// Raw counters of the current thread, counted only while armed.
std::uint64_t thread_allocation_count() noexcept;
std::uint64_t thread_free_count() noexcept;

// Calls observer(context) at every free made on the current thread, just
// before the memory goes back, whether or not a guard is armed; a null
// observer stops it. For tests of the order in which storage is freed.
using FreeObserver = void (*)(void* context) noexcept;
void set_free_observer(FreeObserver observer, void* context) noexcept;

}  // namespace tambrelo::test
