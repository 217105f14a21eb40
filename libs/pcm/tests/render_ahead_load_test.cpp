// The worker against a simulated device callback at the real period while
// every core is kept busy.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "tambrelo/pcm/render_ahead.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

class RampSource final : public RenderAheadSource {
 public:
  explicit RampSource(std::chrono::microseconds delay = 0us) : delay_(delay) {}
  SourceRender render_for_source(std::span<float> left, std::span<float> right, std::uint64_t frames) override {
    if (delay_ > 0us) std::this_thread::sleep_for(delay_);
    for (std::uint64_t i = 0; i < frames; ++i) {
      left[i] = static_cast<float>(next_ + i);
      right[i] = static_cast<float>(next_ + i);
    }
    next_ += frames;
    return {frames, false};
  }

 private:
  std::chrono::microseconds delay_;
  std::uint64_t next_ = 0;
};

class CoreStress {
 public:
  CoreStress() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        // Background load, as a build beside the player would be: every core
        // busy, at the lowest priority.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
        volatile std::uint64_t x = 0;
        while (!done_.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
  }
  ~CoreStress() {
    done_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

struct CallbackRun {
  std::uint64_t in_order = 0;  // frames whose value was their absolute number
  std::uint64_t out_of_order = 0;
  std::chrono::nanoseconds longest{0};
};

// Reads `blocks` blocks of 256 frames, one every 5.33 ms (48 kHz). With
// `after_worker`, each read also waits until the worker has pushed the
// block's frames, so a loaded machine delays the reads instead of deciding
// what they find: the criterion is the order and the count of the frames.
CallbackRun run_callback(RenderAheadHandle& handle, int blocks, bool after_worker = false) {
  CallbackRun run;
  std::thread callback([&] {
    std::vector<float> left(256), right(256);
    const auto period = std::chrono::nanoseconds(256'000'000'000 / 48'000);
    auto next = std::chrono::steady_clock::now();
    std::uint64_t frame = 0;
    for (int b = 0; b < blocks; ++b) {
      std::this_thread::sleep_until(next);
      next += period;
      if (after_worker) {
        (void)test::eventually([&] { return handle.status()->produced.load() >= frame + 256; });
        next = std::max(next, std::chrono::steady_clock::now());
      }
      const std::uint64_t missing_before = handle.status()->missing_frames.load();
      const auto t0 = std::chrono::steady_clock::now();
      render_ahead_read(handle, left, right);
      run.longest = std::max(run.longest, std::chrono::steady_clock::now() - t0);
      const bool had_missing = handle.status()->missing_frames.load() != missing_before;
      for (std::size_t i = 0; i < 256; ++i, ++frame) {
        if (left[i] == static_cast<float>(frame)) {
          ++run.in_order;
        } else if (!(had_missing && left[i] == 0.0f)) {
          ++run.out_of_order;
        }
      }
    }
  });
  callback.join();
  return run;
}

// The reads come at the device's period unless the worker is behind, which
// only a machine loaded beyond this test's own load makes it.
TEST(RenderAheadLoad, AKeepingUpWorkerDeliversEveryFrameOnceInOrder) {
  auto started = start_render_ahead(std::make_unique<RampSource>(), {256, 16}, std::nullopt, std::nullopt);
  ASSERT_TRUE(started);
  RenderAheadHandle& handle = **started;
  CallbackRun run;
  {
    CoreStress stress;
    run = run_callback(handle, 150, true);
  }
  EXPECT_EQ(run.in_order, 150u * 256u);
  EXPECT_EQ(run.out_of_order, 0u);
  EXPECT_EQ(handle.status()->missing_frames.load(), 0u);
  EXPECT_EQ(handle.status()->underrun_callbacks.load(), 0u);
  EXPECT_EQ(handle.status()->stale_frames.load(), 0u);
  RecordProperty("longest_callback_ns", std::to_string(run.longest.count()));
  EXPECT_FALSE(handle.stop_and_join());
  EXPECT_EQ(handle.status()->state(), WorkerState::EndedOnRequest);
}

TEST(RenderAheadLoad, ASlowWorkerIsCountedAndNeverWaitedFor) {
  auto started = start_render_ahead(std::make_unique<RampSource>(8ms), {256, 2}, std::nullopt, std::nullopt);
  ASSERT_TRUE(started);
  RenderAheadHandle& handle = **started;
  CallbackRun run;
  {
    CoreStress stress;
    run = run_callback(handle, 100);
  }
  EXPECT_GT(handle.status()->missing_frames.load(), 0u);
  EXPECT_GT(handle.status()->underrun_callbacks.load(), 0u);
  EXPECT_EQ(run.out_of_order, 0u);  // late frames are dropped as stale, never played late
  EXPECT_EQ(run.in_order + handle.status()->missing_frames.load(), 100u * 256u);
  RecordProperty("longest_callback_ns", std::to_string(run.longest.count()));
  std::printf("longest callback: %lld ns; missing %llu frames in %llu underrun callbacks\n",
              static_cast<long long>(run.longest.count()),
              static_cast<unsigned long long>(handle.status()->missing_frames.load()),
              static_cast<unsigned long long>(handle.status()->underrun_callbacks.load()));
  EXPECT_FALSE(handle.stop_and_join());
}

}  // namespace
}  // namespace tambrelo
