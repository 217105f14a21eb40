// The software back end's loop on the X server, in this process: an idle
// window sleeps, a burst of repaint requests from another thread paints one
// frame, and the process holds one such loop only.
//
// The burst is sent while the loop is held inside a frame, so that a sender
// pre-empted halfway cannot let a frame run between its requests (a request
// made after a frame began rightly asks for another).

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "startup/software/software_launch.hpp"
#include "support/eventually.hpp"
#include "support/ogg_fixture.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

struct Shared {
  std::atomic<std::shared_ptr<toolkit::Context>> ctx;
  std::atomic<int> frames{0};
  std::atomic<bool> close{false};
  // The next first pass waits (at most 10 s) until the burst has been sent.
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
};

class QuietApp final : public HostedApp {
 public:
  explicit QuietApp(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void update(toolkit::Region& root) override {
    if (root.ctx().current_pass_index() == 0) {
      if (shared_->hold.exchange(false)) {
        shared_->held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!shared_->release && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      ++shared_->frames;
    }
    root.ctx()
        .layer_painter(toolkit::LayerId::background())
        .rect_filled(root.max_rect(), {}, toolkit::Color32::from_rgb(30, 60, 90));
    if (shared_->close) root.ctx().send_viewport_cmd(toolkit::command::Close{});
  }
  void save(KeyValueStorage&) override {}

 private:
  std::shared_ptr<Shared> shared_;
};

using test::eventually;

TEST(SoftwareLoop, AnIdleWindowPaintsNothingABurstOfRequestsPaintsOnceAndASecondLoopIsRefused) {
  // A private preferences folder, set before any thread runs.
  const test::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  auto shared = std::make_shared<Shared>();
  SoftwareLaunchSeams seams;
  seams.watch_system_theme = false;
  seams.create_app = [shared](std::shared_ptr<toolkit::Context> ctx, std::unique_ptr<PreferencesStore> store,
                              RevealRect) {
    shared->ctx.store(std::move(ctx));
    return std::pair<std::unique_ptr<HostedApp>, std::unique_ptr<PreferencesStore>>{std::make_unique<QuietApp>(shared),
                                                                                    std::move(store)};
  };
  std::uint64_t painted = 0;
  std::uint64_t allocations = 0;
  seams.after_run = [&](const SoftwareHost& host, std::uint64_t) {
    painted = host.frames_painted();
    allocations = host.buffer_allocations();
  };

  int idle_frames = -1;
  int burst_frames = -1;
  std::thread driver([&] {
    const bool shown = eventually([&] { return shared->frames.load() > 0; }, 10s);
    if (!shown) {
      shared->close = true;
      return;
    }
    // What the window system sends around the first frame settles first:
    // half a second without a frame (or ten seconds).
    for (int seen = -1, i = 0; seen != shared->frames.load() && i < 20; ++i) {
      seen = shared->frames.load();
      std::this_thread::sleep_for(500ms);
    }
    const int before = shared->frames.load();
    std::this_thread::sleep_for(5s);
    idle_frames = shared->frames.load() - before;
    std::shared_ptr<toolkit::Context> ctx = shared->ctx.load();
    // One request starts a frame that is held while the burst is sent.
    shared->hold = true;
    ctx->request_repaint();
    if (eventually([&] { return shared->held.load(); }, 10s)) {
      for (int i = 0; i < 100; ++i) ctx->request_repaint();
      shared->release = true;
      const int held_frame = before + idle_frames + 1;
      // The burst's frame, then time for any further one.
      eventually([&] { return shared->frames.load() > held_frame; }, 10s);
      std::this_thread::sleep_for(500ms);
      burst_frames = shared->frames.load() - held_frame;
    }
    shared->close = true;
    ctx->request_repaint();
  });
  const LaunchResult result = launch_software_backend(seams);
  driver.join();
  ASSERT_TRUE(result.has_value()) << result.error().debug;
  EXPECT_EQ(idle_frames, 0);
  EXPECT_EQ(burst_frames, 1);
  EXPECT_GE(painted, 3u);
  EXPECT_EQ(allocations, 1u);

  // One loop per process.
  const LaunchResult again = launch_software_backend(seams);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "the SDL event loop has failed");
  EXPECT_EQ(again.error().debug, "EventLoop(\"an SDL event loop was already created in this process\")");
}

}  // namespace
}  // namespace tambrelo
