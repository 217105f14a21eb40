// The application's frame on the main thread: the first-pass work plus one
// pass on the headless harness with a stand-in actor (time, heap
// allocations, style installations), a whole OpenGL frame of the native
// runner at 1280 x 620, a send on a full action channel (its 0.5 ms retry),
// and releasing the application (the actor's 250 ms stop limit).

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/runtime/app_theme.hpp"
#include "app/runtime/host_slots.hpp"
#include "app/runtime/piano_app.hpp"
#include "bench_app_services.hpp"
#include "startup/window.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// Timed frames alternate between pressing and releasing Z, so each one carries a change of key
// state, not an idle repaint. One frame feeds the input, moves the harness clock on by 1/60 s and
// then runs the app's update. The per-frame figures are sums over the whole loop divided by the
// loop's own frame count.
void BM_FirstPassWorkAndOnePass(benchmark::State& state) {
  toolkit::Harness harness(toolkit::HarnessOptions{{1280.0f, 620.0f}, 1.0f, 0.0, toolkit::Theme::Dark});
  auto installs = std::make_shared<std::atomic<int>>(0);
  auto app = PianoApp::create(harness.shared_ctx(), nullptr, WindowHooks{}, false, bench_services(installs));
  auto frame = [&](bool press) {
    press ? harness.key_press(toolkit::Key::Z) : harness.key_release(toolkit::Key::Z);
    harness.advance(1.0 / 60.0);
    harness.run_ui([&](toolkit::Region& root) { app->update(root); });
  };
  // Even steps press and odd steps release, so the tenth step (i = 9) leaves the key up and the
  // timed loop can start with a press. An odd number of steps would make its first press a repeat.
  for (int i = 0; i < 10; ++i) frame(i % 2 == 0);  // fonts and atlas settle
  // Read after the warm-up, so installations made while creating the app and settling are left out
  // of the rate below.
  const int installs_before = *installs;
  std::uint64_t allocations = 0;
  std::uint64_t frames = 0;
  bool press = true;
  for (auto _ : state) {
    // A new guard per iteration counts that frame alone; its count has to be read before the guard
    // goes out of scope.
    test::RealtimeGuard guard;
    frame(press);
    allocations += guard.allocations();
    press = !press;
    ++frames;
  }
  state.counters["allocations/frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
  // Scaled to 1000 frames because installations are rare: 3 of them in 600 frames show as 5.
  state.counters["installs/1000 frames"] = 1000.0 * (*installs - installs_before) / static_cast<double>(frames);
}
BENCHMARK(BM_FirstPassWorkAndOnePass)->Unit(benchmark::kMicrosecond);

void BM_OpenGlFrame1280x620(benchmark::State& state) {
  toolkit::NativeOptions options;
  options.window = main_window_attributes();
  options.pixels_per_point = 1.0f;
  // No waiting for the display's refresh; otherwise the figure would be the monitor's period and
  // not the cost of the frame.
  options.swap_interval = 0;
  auto installs = std::make_shared<std::atomic<int>>(0);
  auto runner = toolkit::NativeRunner::create(std::move(options), [&](toolkit::CreationContext& cc) {
    auto app = PianoApp::create(cc.ctx, nullptr, WindowHooks{}, false, bench_services(installs));
    return std::make_unique<PianoAppSlots>(std::move(app), nullptr);
  });
  if (!runner) {
    state.SkipWithError(("no window: " + runner.error().message).c_str());
    return;
  }
  toolkit::NativeRunner& r = **runner;
  // One pass that does not wait runs ahead of the loop, so its share of the start-up work stays
  // out of the timing.
  r.run_once(0ms);
  for (auto _ : state) {
    // The count is taken before the repaint is requested, and the loop runs passes until it moves,
    // because a pass may return without having painted. A false result from run_once also ends the
    // wait, so the loop cannot spin on a runner that has finished.
    const std::uint64_t before = r.frames_painted();
    r.ctx().request_repaint();
    while (r.frames_painted() == before && r.run_once(100ms)) {
    }
  }
}
BENCHMARK(BM_OpenGlFrame1280x620)->Unit(benchmark::kMicrosecond);

// The actor held in bank discovery reads nothing: the channel stays full.
ActorServices held_actor_services(std::chrono::milliseconds ignore_stop_for) {
  ActorServices services = default_actor_services();
  services.make_output_lifecycle = nullptr;
  // The limit is captured by value because the services, and this function with them, outlive the
  // call that builds them.
  services.discover_bank = [ignore_stop_for](const DiscoveryProgress&,
                                             const CancelPredicate& cancel) -> BankDiscoveryResult {
    const auto start = std::chrono::steady_clock::now();
    // Discovery ends only when a stop is asked for and ignore_stop_for has passed since discovery
    // began, not since the stop. With 0 ms the first poll that sees the stop ends it; with 400 ms,
    // a stop asked for after 10 ms is ignored for about 390 ms more.
    while (!cancel() || std::chrono::steady_clock::now() - start < ignore_stop_for) {
      std::this_thread::sleep_for(1ms);
    }
    return DiscoveryCancelled{};
  };
  return services;
}

void BM_SendActionOnFullChannel(benchmark::State& state) {
  auto handle =
      PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, ActorStartConfig{}, held_actor_services(0ms));
  // The held actor takes nothing out, so these sends use up the whole capacity and each timed send
  // below meets a full channel.
  for (std::size_t i = 0; i < kActionChannelCapacity; ++i) {
    handle.send_action(PerformanceAction::named(PerformanceActionKind::NoteOn, 60, 0.5f, "Z"));
  }
  const bool release = state.range(0) != 0;
  for (auto _ : state) {
    // A note-on is dropped at once; a release is retried for 0.5 ms first.
    benchmark::DoNotOptimize(handle.send_action(PerformanceAction::named(
        release ? PerformanceActionKind::NoteOff : PerformanceActionKind::NoteOn, 60, 0.5f, "Z")));
  }
  state.SetLabel(release ? "note-off (retried)" : "note-on (dropped at once)");
}
BENCHMARK(BM_SendActionOnFullChannel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ReleaseApplication(benchmark::State& state) {
  const std::chrono::milliseconds slow{state.range(0)};
  toolkit::Harness harness;
  for (auto _ : state) {
    state.PauseTiming();
    auto installs = std::make_shared<std::atomic<int>>(0);
    PianoAppServices services = bench_services(installs);
    // The app gets an actor that is held in discovery, so the argument alone decides how long the
    // actor takes to stop.
    services.spawn_actor = [slow](ActorSpawn spawn) {
      return link_actor(PerformanceActorHandle::spawn_headless(spawn.patch, spawn.master_gain, spawn.config,
                                                               held_actor_services(slow)));
    };
    auto app = PianoApp::create(harness.shared_ctx(), nullptr, WindowHooks{}, false, std::move(services));
    state.ResumeTiming();
    // Dropping the app is the step being timed; building it happens while the timer is paused. For
    // the 400 ms case the hold is already running by now, so it outlasts the 250 ms limit only if
    // less than 150 ms has passed since discovery began.
    app.reset();
  }
  state.SetLabel(slow.count() == 0 ? "actor stops at once" : "actor slower than the limit");
}
// The count is fixed because paused time does not count towards the library's minimum run time:
// with an actor that stops at once, it would build a great many apps to fill that time.
BENCHMARK(BM_ReleaseApplication)->Arg(0)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace tambrelo
