// The software window host on the X server: its own work per frame (an
// event through the integration, the cleared buffer, the surface wrap and
// the present) at 1280 x 620 and 1920 x 1080 beside SDL's bare update of
// the same window surface; the whole frame of the workspace with a stand-in
// actor; and, from one run of the loop, the wake-ups of an idle window, the
// redraws of a burst of requests and the buffers made for one resize.

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_app_services.hpp"
#include "startup/software/sdl_shell.hpp"
#include "startup/software/software_launch.hpp"
#include "startup/window.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// The process's one loop; none without a display.
SdlEventLoop* shared_loop() {
  // The lambda runs on the first call only. A failed creation leaves a null pointer that later
  // calls return again without another try, so each caller checks for null and skips.
  static std::unique_ptr<SdlEventLoop> loop = [] {
    Result<std::unique_ptr<SdlEventLoop>> made = SdlEventLoop::create();
    return made ? std::move(*made) : nullptr;
  }();
  // Set on each call, so every benchmark starts from scale 1 whatever ran before it.
  if (loop) loop->set_scale_factor(1.0f);
  return loop.get();
}

toolkit::WindowOptions bench_window(int width, int height) {
  toolkit::WindowOptions options;
  options.title = "Tambrelo bench";
  options.inner_size = {static_cast<float>(width), static_cast<float>(height)};
  options.decorations = false;
  options.visible = true;
  return options;
}

void BM_SdlBareSurfaceUpdate(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  if (shared_loop() == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  // Made through SDL directly, without the host's window or presenter, to give the floor the
  // host's own frame is compared with.
  SDL_Window* window = SDL_CreateWindow("Tambrelo bench", 0, 0, width, height, SDL_WINDOW_BORDERLESS);
  SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
  if (surface == nullptr) {
    state.SkipWithError("no window surface");
    // The surface can be missing while the window exists, so the window is released on this path
    // too.
    if (window) SDL_DestroyWindow(window);
    return;
  }
  for (auto _ : state) {
    SDL_UpdateWindowSurface(window);
  }
  // Size of one frame at 4 bytes a pixel: 1280 x 620 gives about 3.17 MB and 1920 x 1080 about
  // 8.29 MB.
  state.counters["MB"] = static_cast<double>(width) * height * 4 / 1e6;
  SDL_DestroyWindow(window);
}
BENCHMARK(BM_SdlBareSurfaceUpdate)->Args({1280, 620})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_HostOwnWorkPerFrame(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0)), height = static_cast<std::uint32_t>(state.range(1));
  SdlEventLoop* loop = shared_loop();
  if (loop == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  Result<std::unique_ptr<HostWindow>> window = loop->create_window(bench_window(state.range(0), state.range(1)));
  // A failed window becomes a failed presenter, so the single check below covers both, and the
  // window is not dereferenced when there is none.
  Result<std::unique_ptr<PixelPresenter>> presenter = window ? loop->create_presenter(**window) : fail("no window");
  if (!presenter || !(*presenter)->resize(width, height)) {
    state.SkipWithError("no window surface");
    return;
  }
  // The event is built by hand and given straight to the integration, so SDL's queue plays no part
  // in the time.
  toolkit::SdlInput integration(1.0f);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  float x = 0.0f;
  for (auto _ : state) {
    // An event through the integration and the frame's input taken.
    motion.motion.x = static_cast<Sint32>(x);
    // Sweeps x from 0 to 501 and back to 0, so each motion event differs from the one before.
    x = x > 500.0f ? 0.0f : x + 1.0f;
    integration.on_event(motion);
    benchmark::DoNotOptimize(integration.take_input((*window)->report(), 0.0));
    // The cleared buffer, its wrap as a surface, the present.
    std::span<std::uint32_t> pixels = (*presenter)->pixels();
    std::fill(pixels.begin(), pixels.end(), 0u);
    const raster::PixelSurface surface(pixels.data(), pixels.size(), width, height);
    benchmark::DoNotOptimize(surface.pixels);
    (*presenter)->present();
  }
  state.counters["MB"] = static_cast<double>(width) * height * 4 / 1e6;
}
BENCHMARK(BM_HostOwnWorkPerFrame)->Args({1280, 620})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// The workspace's frame as the host paints it: passes, save, tessellation,
// the software renderer and the present.
void BM_SoftwareHostWholeFrame1280x620(benchmark::State& state) {
  SdlEventLoop* loop = shared_loop();
  if (loop == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  auto installs = std::make_shared<std::atomic<int>>(0);
  SoftwareLaunch launch;
  launch.attributes = bench_window(1280, 620);
  launch.renderer = std::make_unique<raster::SoftwareRenderer>(true);
  // The app gets a raw pointer to the store before the store is moved into the returned pair.
  // Moving the unique_ptr leaves the store object where it is, so the pointer stays valid as long
  // as the receiver keeps the store alive.
  launch.create_app = [installs](std::shared_ptr<toolkit::Context> ctx, std::unique_ptr<PreferencesStore> store,
                                 RevealRect) {
    auto app = PianoApp::create(std::move(ctx), store.get(), WindowHooks{}, true, bench_services(installs));
    // Adapter that owns the PianoApp and forwards the host's update and save calls to it.
    struct Hosted final : HostedApp {
      std::unique_ptr<PianoApp> app;
      void update(toolkit::Region& root) override { app->update(root); }
      void save(KeyValueStorage& storage) override { app->save(storage); }
    };
    auto hosted = std::make_unique<Hosted>();
    hosted->app = std::move(app);
    return std::pair<std::unique_ptr<HostedApp>, std::unique_ptr<PreferencesStore>>{std::move(hosted),
                                                                                    std::move(store)};
  };
  SoftwareHost host(std::move(launch), std::make_shared<toolkit::Context>());
  // The host is driven by direct calls and the loop is never run here, which leaves it usable for
  // the benchmark that does run it.
  host.resumed(*loop);
  if (host.state() != SoftwareHost::StateKind::Running) {
    state.SkipWithError("the host did not start");
    return;
  }
  const std::uint32_t id = host.window()->id();
  for (int i = 0; i < 5; ++i) host.window_event(*loop, id, RedrawRequested{});  // fonts settle
  for (auto _ : state) {
    host.window_event(*loop, id, RedrawRequested{});
  }
  // A total since the host was made, warm-up frames included, and not a figure per frame.
  state.counters["buffers"] = static_cast<double>(host.buffer_allocations());
}
BENCHMARK(BM_SoftwareHostWholeFrame1280x620)->Unit(benchmark::kMicrosecond);

// A window that paints a fixed colour, resizes when asked and closes when told.
struct Script {
  // Stored by create_app and loaded by the driver thread, hence atomic. The driver loads it only
  // after a frame has been counted, by which time it is set.
  std::atomic<std::shared_ptr<toolkit::Context>> ctx;
  // Raised on the loop's side and read by the driver, which takes differences between readings.
  std::atomic<int> frames{0};
  std::atomic<bool> resize{false};
  std::atomic<bool> close{false};
};

// The loop's side of the script: it counts frames and turns the driver's flags into viewport
// commands during update, so the driver itself only sets flags and asks for repaints.
class ScriptedApp final : public HostedApp {
 public:
  explicit ScriptedApp(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void update(toolkit::Region& root) override {
    toolkit::Context& ctx = root.ctx();
    // A frame may run update in several passes; counting only pass 0 counts frames, not passes.
    if (ctx.current_pass_index() == 0) ++script_->frames;
    ctx.layer_painter(toolkit::LayerId::background()).rect_filled(root.max_rect(), {}, toolkit::Color32::from_gray(40));
    // The exchange clears the flag as it reads it, so one request sends one resize command even if
    // more passes follow.
    if (script_->resize.exchange(false)) ctx.send_viewport_cmd(toolkit::command::InnerSize{{1000.0f, 560.0f}});
    // Not cleared, so the command is sent again in any further update until the window closes.
    if (script_->close) ctx.send_viewport_cmd(toolkit::command::Close{});
  }
  void save(KeyValueStorage&) override {}

 private:
  std::shared_ptr<Script> script_;
};

// Runs the loop itself, so it comes last: the process's loop ends with it.
void BM_IdleBurstAndResizeCounters(benchmark::State& state) {
  SdlEventLoop* loop = shared_loop();
  if (loop == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    auto script = std::make_shared<Script>();
    SoftwareLaunch launch;
    launch.attributes = bench_window(1280, 620);
    launch.renderer = std::make_unique<raster::SoftwareRenderer>(true);
    launch.create_app = [script](std::shared_ptr<toolkit::Context> ctx, std::unique_ptr<PreferencesStore> store,
                                 RevealRect) {
      script->ctx.store(ctx);
      return std::pair<std::unique_ptr<HostedApp>, std::unique_ptr<PreferencesStore>>{
          std::make_unique<ScriptedApp>(script), std::move(store)};
    };
    auto ctx = std::make_shared<toolkit::Context>();
    std::shared_ptr<SdlRepaintProxy> proxy = loop->proxy();
    // Repaint requests are posted to the loop through its proxy, which is how a request from the
    // driver thread reaches a loop that is waiting. The callback holds its own reference to the
    // proxy.
    ctx->set_request_repaint_callback(
        [proxy](const toolkit::RequestRepaintInfo& info) { post_repaint_request(*proxy, HostClock::now(), info); });
    SoftwareHost host(std::move(launch), ctx);
    // -1 marks a figure not yet measured. The driver writes the first three, and they are read
    // only after it is joined.
    double idle_wake_ups = -1, idle_frames = -1, burst_frames = -1, resize_buffers = -1;
    // loop->run below occupies this thread until the window closes, so the timed steps need a
    // thread of their own.
    std::thread driver([&] {
      while (script->frames.load() == 0) std::this_thread::sleep_for(5ms);
      // Gives the frames that follow start-up time to finish before the idle baseline is read.
      std::this_thread::sleep_for(300ms);
      const std::uint64_t wakes = loop->wake_ups();
      const int frames = script->frames.load();
      // Exactly the one second that lets the two differences below be reported as per-second
      // figures.
      std::this_thread::sleep_for(1s);
      idle_wake_ups = static_cast<double>(loop->wake_ups() - wakes);
      idle_frames = script->frames.load() - frames;
      std::shared_ptr<toolkit::Context> c = script->ctx.load();
      for (int i = 0; i < 100; ++i) c->request_repaint();
      std::this_thread::sleep_for(300ms);
      // Frames since the baseline, less those of the idle second: a baseline of 5, 2 idle frames
      // and a count of 9 now give 9 - 5 - 2 = 2.
      burst_frames = script->frames.load() - frames - idle_frames;
      // The flag is set before the repaint is requested, so the frame that the request brings
      // about finds it set.
      script->resize = true;
      c->request_repaint();
      std::this_thread::sleep_for(500ms);
      // The close command is what ends loop->run and lets the benchmark reach the join.
      script->close = true;
      c->request_repaint();
    });
    const std::uint64_t buffers_before = 1;  // the first frame's
    loop->run(host);
    // Must come before the results are read, since they are plain doubles, and before the early
    // return below, since destroying a joinable std::thread ends the process.
    driver.join();
    if (host.error()) {
      state.SkipWithError(host.error()->debug().c_str());
      return;
    }
    // Counts each buffer after the first over the whole run: a total of 2 reports 1 for the
    // resize.
    resize_buffers = static_cast<double>(host.buffer_allocations() - buffers_before);
    state.counters["idle wake-ups/s"] = idle_wake_ups;
    state.counters["idle frames/s"] = idle_frames;
    state.counters["redraws/burst of 100"] = burst_frames;
    state.counters["buffers/resize"] = resize_buffers;
  }
}
// A fixed count stops the library from calling the function again to settle on an iteration count,
// which would run the loop a second time.
BENCHMARK(BM_IdleBurstAndResizeCounters)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambrelo
