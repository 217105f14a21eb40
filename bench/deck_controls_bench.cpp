// The deck's controls on the toolkit's headless harness: microseconds and
// heap allocations per pass of the bay, the keyboard panel and the compact
// strip, beside a pass that only paints the kit's two knob faces (and an
// empty pass) so that the interaction layer's share shows; and the knob's
// value mapping and key step in nanoseconds per call.

#include <benchmark/benchmark.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/widgets/components/knob/knob.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/foundation/knob_mapping.hpp"
#include "ui/stage/computer_controls.hpp"
#include "ui/stage/performance_controls.hpp"

namespace tambrelo {
namespace {

using toolkit::Rect;
using toolkit::Region;

// Measures controls by running the same headless pass many times. Each benchmark builds one Scene,
// hands a drawing closure to run_passes, and that loops over Scene::pass, which steps the clock,
// empties the action lists and draws inside a fixed rectangle. The frame points at the snapshot
// and settings held in the same Scene, so a Scene must stay where it was built; a copy would still
// read the first one's members. The last two benchmarks skip the Scene and time single calls.
struct Scene {
  toolkit::Harness h{toolkit::HarnessOptions{{1280.0f, 720.0f}, 1.0f, 0.0, std::nullopt}};
  KeyboardSnapshot snapshot;
  AppSettings settings;
  UiFrameContext frame;
  UiDraft draft;
  UiPassOutput out;
  AppPalette palette = AppPalette::dark();
  const ui::AppStrings& strings = ui::app_strings(UiLocale::English);
  Scene() {
    snapshot.pedal_down = true;
    frame.keyboard = &snapshot;
    frame.settings = &settings;
  }
  template <class F>
  void pass(Rect area, F&& draw) {
    h.advance(1.0 / 60.0);
    // The lists outlive the pass, so without these clears the actions from earlier passes would
    // pile up and distort the later ones.
    out.ui_actions.clear();
    out.performance_actions.clear();
    h.run_ui([&](Region& root) {
      root.scope_builder(toolkit::RegionBuilder{}.with_max_rect(area), [&](Region& r) { draw(r); });
    });
  }
};

// The caller builds the std::function before the guard exists, so an allocation made by wrapping
// the closure is not counted.
std::uint64_t allocations_of(const std::function<void()>& f) {
  test::RealtimeGuard guard;
  f();
  guard.disarm();
  return guard.allocations();
}

template <class F>
void run_passes(benchmark::State& state, Scene& s, Rect area, F&& draw) {
  auto pass = [&] { s.pass(area, draw); };
  // Two untimed passes let first-use work, such as buffers growing, happen before the clock
  // starts.
  pass();
  pass();
  for (auto _ : state) pass();
  // Counted on one extra pass after the timed loop, so the guard's own cost stays out of the
  // microseconds.
  state.counters["allocs_per_pass"] = static_cast<double>(allocations_of(pass));
  state.counters["shapes"] = static_cast<double>(s.h.shapes().size());
}

// Spans x 1008 to 1268 and y 69 to 139, which leaves 12 points to the window's right edge.
const Rect kBay = Rect::from_min_size({1008.0f, 69.0f}, {260.0f, 70.0f});

void BM_StudioControlsBayPass(benchmark::State& state) {
  Scene s;
  run_passes(state, s, kBay, [&](Region& r) {
    ui::studio_controls_bay(r, s.palette, s.strings, s.frame, s.draft, s.out.ui_actions, s.out.performance_actions);
  });
}
BENCHMARK(BM_StudioControlsBayPass)->Unit(benchmark::kMicrosecond);

// The same two knobs' faces painted by the kit, with no layout or input.
void BM_KnobFacesAlonePass(benchmark::State& state) {
  Scene s;
  run_passes(state, s, kBay, [&](Region& r) {
    const widgets::ThemeTokens tokens = widgets::current_theme(r);
    const char* labels[] = {"Volume", "Velocity"};
    // Ready-made text, so formatting a readout is not part of this figure.
    const char* readouts[] = {"72%", "99"};
    const float values[] = {0.576f, 0.768f};
    for (int i = 0; i < 2; ++i) {
      widgets::Knob face;
      face.label = labels[i];
      face.label_color = tokens.text_muted;
      face.label_band = 15.0f;
      face.dial_size = 34.0f;
      face.value = values[i];
      face.origin = 0.5f;
      face.readout = readouts[i];
      face.label_max_width = 56.0f;
      // Placed from kBay and not by the region's layout: the first face covers x 1008 to 1072, the
      // second 1078 to 1142.
      face.show(r.painter(),
                Rect::from_min_size(kBay.min + toolkit::Vec2{70.0f * static_cast<float>(i), 0.0f}, {64.0f, 70.0f}),
                tokens);
    }
  });
}
BENCHMARK(BM_KnobFacesAlonePass)->Unit(benchmark::kMicrosecond);

// The floor under the other passes: clock step, clears and an empty scope. Subtract it to get what
// the controls themselves cost.
void BM_EmptyPass(benchmark::State& state) {
  Scene s;
  run_passes(state, s, kBay, [](Region&) {});
}
BENCHMARK(BM_EmptyPass)->Unit(benchmark::kMicrosecond);

void BM_ComputerControlsPass(benchmark::State& state) {
  Scene s;
  run_passes(state, s, Rect::from_min_size({400.0f, 69.0f}, {560.0f, 70.0f}),
             [&](Region& r) { ui::show_computer_controls(r, s.strings, s.palette, s.frame, s.out.ui_actions); });
}
BENCHMARK(BM_ComputerControlsPass)->Unit(benchmark::kMicrosecond);

void BM_CompactStripPass(benchmark::State& state) {
  Scene s;
  run_passes(state, s, Rect::from_min_size({16.0f, 60.0f}, {668.0f, 26.0f}), [&](Region& r) {
    // Both rows share one line, so the figure is their sum and the volume row starts where the
    // octave row ends.
    r.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center), [&](Region& line) {
      ui::octave_velocity_row(line, s.palette, s.strings, s.frame, s.out.ui_actions);
      ui::volume_row(line, s.palette, s.strings, s.frame, s.draft, s.out.ui_actions, s.out.performance_actions);
    });
  });
}
BENCHMARK(BM_CompactStripPass)->Unit(benchmark::kMicrosecond);

void BM_KnobUnitToValue(benchmark::State& state) {
  const ui::KnobRange range = ui::KnobRange::of(0.05f, 1.0f);
  float value = 0.5f;
  double delta = 0.0013;
  for (auto _ : state) {
    // Hides the constant from the optimiser, which could otherwise work the mapping out ahead of
    // the loop.
    benchmark::DoNotOptimize(delta);
    const std::optional<float> next = ui::knob_unit_to_value(range, value, delta);
    value = next.value_or(0.5f);
    // Each result is the next call's input. Going back to the bottom of the range at 1.0 keeps the
    // value moving instead of resting at the upper limit.
    if (value >= 1.0f) value = 0.05f;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_KnobUnitToValue);

// With one Page Up press waiting each call (found fifth in the table), and
// with none.
void BM_KnobKeyStep(benchmark::State& state) {
  const bool pressed = state.range(0) != 0;
  toolkit::Harness h;
  // The whole timed loop runs inside one harness run, so setting up a frame is not in the
  // nanoseconds.
  h.run([&](toolkit::Context& ctx) {
    const toolkit::Event press = toolkit::event::Key{toolkit::Key::PageUp, toolkit::Key::PageUp, true, false, {}};
    // Takes the allocation before the loop; the room suffices as long as each step removes the
    // press it was given.
    ctx.input_mut().events.reserve(4);
    for (auto _ : state) {
      // The push is inside the timing, so the difference between the two arguments includes it.
      if (pressed) ctx.input_mut().events.push_back(press);
      benchmark::DoNotOptimize(ui::knob_key_step(ctx));
    }
  });
}
BENCHMARK(BM_KnobKeyStep)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tambrelo
