// The interface root at 1280 x 720 with ten sounding keys, the keyboard
// surface alone, and the toolkit's tessellation of the same shapes, headless:
// microseconds and heap allocations per pass. Building a pass should cost no
// more than tessellating it; the density allocates nothing.

#include <benchmark/benchmark.h>

#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/stage/keyboard_strip.hpp"

namespace tambrelo {
namespace {

// The stage with ten sounding keys and the pedal down.
struct Scene {
  explicit Scene(toolkit::Vec2 size = {1280.0f, 720.0f}) : h(toolkit::HarnessOptions{size, 1.0f, 0.0, std::nullopt}) {
    init();
  }
  toolkit::Harness h;
  test::StageStatus status;
  // A reference into this scene's own status, so the keys and pedal that init sets later show
  // through it without a copy to refresh.
  const KeyboardSnapshot& snapshot = status.status.keyboard;
  UiFrameContext frame;
  UiDraft draft;
  AppPalette palette = AppPalette::dark();
  void init() {
    for (int i = 0; i < 10; ++i) {
      // Sounds every third key from index 30: i = 0 gives 30, i = 1 gives 33 and i = 9 gives 57.
      status.status.keyboard.keys[static_cast<std::size_t>(30 + 3 * i)] = {0.7f, 1, KeyDrawState::Sounding};
    }
    status.status.keyboard.pedal_down = true;
    status.software_host = true;
    // Taken last, so the frame is made from a status that already has its keys, pedal and host
    // flag.
    frame = status.frame();
  }
};

std::uint64_t allocations_of(const std::function<void()>& f) { return test::allocations_during(f); }

// The comfortable stage at 1280 x 720, or (argument 1) the compact one at
// 700 x 500.
void BM_WorkspacePass(benchmark::State& state) {
  Scene s(state.range(0) == 0 ? toolkit::Vec2{1280.0f, 720.0f} : toolkit::Vec2{700.0f, 500.0f});
  auto pass = [&] {
    // The harness clock moves by a sixtieth of a second before each pass, so successive passes see
    // time go by as at 60 Hz.
    s.h.advance(1.0 / 60.0);
    s.h.run_ui([&](toolkit::Region& root) {
      benchmark::DoNotOptimize(show_workspace(root, s.palette, s.frame, s.draft, WindowHooks{}));
    });
  };
  // Two untimed passes keep first-frame work out of the timings and out of the allocation count.
  pass();
  pass();
  for (auto _ : state) pass();
  // Counts one extra pass after the timed loop, so the figure is for a single pass and not an
  // average.
  state.counters["allocs_per_pass"] = static_cast<double>(allocations_of(pass));
  state.counters["shapes"] = static_cast<double>(s.h.shapes().size());
}
BENCHMARK(BM_WorkspacePass)->ArgName("compact")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_KeyboardSurfacePass(benchmark::State& state) {
  Scene s;
  auto pass = [&] {
    s.h.advance(1.0 / 60.0);
    s.h.run_ui([&](toolkit::Region& root) {
      KeyboardSurfaceConfig config;
      config.colors = ui::keyboard_colors(s.palette);
      config.focus_id = toolkit::Id::make("tambrelo-performance-focus");
      config.snapshot = &s.snapshot;
      // The config is rebuilt in each pass, but these pointers lead into the scene's draft, which
      // outlives it and carries the pointer state from one pass to the next.
      config.pointer = {&s.draft.pointer_note_held, &s.draft.pointer_note};
      config.texts = ui::keyboard_texts(ui::app_strings(UiLocale::English));
      config.height = 400.0f;
      config.reduce_motion = true;
      benchmark::DoNotOptimize(show_keyboard_surface(root, config));
    });
  };
  pass();
  pass();
  for (auto _ : state) pass();
  state.counters["allocs_per_pass"] = static_cast<double>(allocations_of(pass));
}
BENCHMARK(BM_KeyboardSurfacePass)->Unit(benchmark::kMicrosecond);

void BM_WorkspaceTessellation(benchmark::State& state) {
  Scene s;
  for (int i = 0; i < 2; ++i) {
    s.h.run_ui([&](toolkit::Region& root) { show_workspace(root, s.palette, s.frame, s.draft, WindowHooks{}); });
  }
  // Held in a local vector, so each tessellation gets the same input and no interface pass is
  // timed.
  const std::vector<toolkit::ClippedShape> shapes = s.h.shapes();
  // Lives across calls, so the untimed first call can grow it and later ones can reuse its
  // storage.
  std::vector<toolkit::ClippedPrimitive> out;
  auto tessellate = [&] { s.h.ctx().tessellate_into(shapes, 1.0f, out); };
  tessellate();
  for (auto _ : state) tessellate();
  state.counters["allocs_per_pass"] = static_cast<double>(allocations_of(tessellate));
}
BENCHMARK(BM_WorkspaceTessellation)->Unit(benchmark::kMicrosecond);

void BM_ResponsiveDensity(benchmark::State& state) {
  toolkit::Harness h{toolkit::HarnessOptions{{1280.0f, 720.0f}, 1.0f, 0.0, std::nullopt}};
  std::uint64_t allocations = 0;
  // The whole timed loop runs inside one harness pass, since the context is handed only to this
  // callback; the count leaves through the outer variable.
  h.run([&](toolkit::Context& ctx) {
    responsive_density(ctx);
    for (auto _ : state) benchmark::DoNotOptimize(responsive_density(ctx));
    allocations = allocations_of([&] { responsive_density(ctx); });
  });
  state.counters["allocs_per_call"] = static_cast<double>(allocations);
}
BENCHMARK(BM_ResponsiveDensity);

}  // namespace
}  // namespace tambrelo
