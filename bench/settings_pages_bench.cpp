// The settings window's Appearance and Performance pages: one window pass
// showing each, with its heap allocations per pass and, beside it, the
// toolkit's tessellation of the same shapes (tessellate_us); and the two
// level sliders alone.

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_frame_input.hpp"

#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "ui/settings/level_slider.hpp"
#include "ui/settings/level_sliders.hpp"
#include "ui/settings/settings_window.hpp"

namespace tambrelo::ui {
namespace {

using bench::frame_input;

// Drives the settings widgets through a toolkit::Context by hand, frame by frame, to time them and
// count their heap allocations. After untimed warm-up frames, each iteration opens a frame, runs
// the widgets under a RealtimeGuard and closes the frame. The guard covers the widget code alone,
// while the iteration time also takes in the frame's begin and end. For the pages it includes the
// tessellation too, so tessellate_us is a share of the reported time and not an addition to it.
void settings_page_pass(benchmark::State& state, std::uint8_t section) {
  toolkit::Context ctx;
  AppSettings settings;
  // The frame keeps pointers to these optionals and to settings, so they must outlive each pass.
  // With text here and none in the other two notes, the page is measured with a load note present.
  const std::optional<std::string> load = "settings were reset to their defaults: the file is not valid JSON";
  const std::optional<std::string> none;
  UiFrameContext frame;
  frame.settings = &settings;
  frame.settings_load_note = &load;
  frame.settings_save_note = &none;
  frame.font_note = &none;
  frame.software_host = true;
  const AppPalette palette = AppPalette::dark();
  const AppStrings& strings = app_strings(UiLocale::English);
  UiDraft draft;
  draft.open_page = 0;
  draft.settings_section = section;
  std::vector<UiAction> actions;
  auto pass = [&](toolkit::Context& c) { settings_window(c, palette, strings, frame, draft, actions); };
  for (int i = 0; i < 3; ++i) ctx.run(frame_input(i * 0.016), pass);  // sizing passes, fonts
  // Later than the warm-up frames, which end at 0.032, so the time given to the context never runs
  // backwards.
  double t = 1.0;
  double allocations = 0;
  double tessellate_ns = 0;
  for (auto _ : state) {
    ctx.begin_frame(frame_input(t += 0.016));
    test::RealtimeGuard guard;
    pass(ctx);
    // Disarmed before end_frame and the tessellation, so their allocations stay out of the count.
    guard.disarm();
    // Overwritten each time round: the counter shows the last iteration's count, not an average.
    allocations = static_cast<double>(guard.allocations());
    toolkit::FullOutput out = ctx.end_frame();
    const auto start = std::chrono::steady_clock::now();
    auto prims = ctx.tessellate(out.shapes, out.pixels_per_point);
    tessellate_ns += static_cast<double>((std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(prims.data());
    // Keeps the list from growing over the run; clear() leaves the capacity in place, so later
    // passes can refill it without allocating.
    actions.clear();
  }
  state.counters["allocs_per_pass"] = allocations;
  // kAvgIterations divides the sum by the iteration count: 1000 iterations of 20,000 ns add up to
  // 20,000 us, shown as 20.
  state.counters["tessellate_us"] = benchmark::Counter(tessellate_ns / 1000.0, benchmark::Counter::kAvgIterations);
}

void BM_SettingsAppearancePass(benchmark::State& state) { settings_page_pass(state, 0); }
void BM_SettingsPerformancePass(benchmark::State& state) { settings_page_pass(state, 2); }
BENCHMARK(BM_SettingsAppearancePass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsPerformancePass)->Unit(benchmark::kMicrosecond);

// The volume and velocity sliders in a 480 px column, nothing else.
void BM_LevelSlidersAlone(benchmark::State& state) {
  toolkit::Context ctx;
  // Both values start at the default_value given to their slider below.
  float gain = 0.72f;
  float velocity = 0.78f;
  auto sliders = [&](toolkit::Context& c) {
    toolkit::Region root(c, toolkit::Id::make("bench-sliders"), toolkit::LayerId::background(),
                         toolkit::Rect({100, 100}, {580, 300}), c.screen_rect(), c.style());
    LevelSlider{.default_value = 0.72f,
                .width = std::nullopt,
                .id = toolkit::Id::make("settings-master-gain"),
                .value = gain,
                .label = "Master volume",
                .decimals = 1,
                .suffix = std::nullopt,
                .formatter = volume_readout,
                .range = {0.0f, 1.25f},
                .is_signed = false}
        .show(root);
    LevelSlider{.default_value = 0.78f,
                .width = std::nullopt,
                .id = toolkit::Id::make("settings-velocity"),
                .value = velocity,
                .label = "Velocity",
                .decimals = 1,
                .suffix = std::nullopt,
                .formatter = velocity_of_127_readout,
                .range = {0.05f, 1.0f},
                .is_signed = false}
        .show(root);
  };
  // One untimed frame first, so first-use work in the context is not charged to the loop.
  ctx.run(frame_input(0), sliders);
  double t = 1.0;
  double allocations = 0;
  for (auto _ : state) {
    ctx.begin_frame(frame_input(t += 0.016));
    test::RealtimeGuard guard;
    sliders(ctx);
    guard.disarm();
    allocations = static_cast<double>(guard.allocations());
    // The closed frame's output is not tessellated here, so this time covers less than the page
    // benchmarks' does.
    benchmark::DoNotOptimize(ctx.end_frame());
  }
  state.counters["allocs_per_pass"] = allocations;
}
BENCHMARK(BM_LevelSlidersAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambrelo::ui
