// The stage's selector row headless at 1280 px with the audio popup open
// over 50 devices, and at 700 px compact with the MIDI popup open over 20
// ports, beside the toolkit's tessellation of the same shapes: microseconds
// and heap allocations per pass. Then the two name rules per name.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/stage/audio_output_selector.hpp"
#include "ui/stage/midi_input_selector.hpp"
#include "ui/stage/selector_cells.hpp"

namespace tambrelo::ui {
namespace {

// Draws the selector row in a headless toolkit harness with one popup held open, and times the
// passes and their tessellation separately. Scene owns the harness and the data behind the row;
// open() must run before timing, since it finds the combo box in the last pass's accessibility
// output and clicks it. row_pass then repeats whole passes, while row_tessellation copies the
// shapes once and repeats only the tessellation. The remaining benchmarks run the name functions
// over two fixed lists, with no scene.
struct Scene {
  toolkit::Harness h{toolkit::HarnessOptions{{1300.0f, 720.0f}, 1.0f, 0.0, std::nullopt}};
  AppSettings settings;
  RuntimeStatus status;
  AppPalette palette = AppPalette::dark();
  float width = 1280.0f;
  bool compact = false;

  Scene(float w, bool c) : width(w), compact(c) {
    // One onboard device and the 49 from the loop make the 50 of the benchmark's name.
    status.output_devices.push_back({"Onboard Audio: Analog (hw:0,0)", true});
    for (int i = 0; i < 49; ++i)
      status.output_devices.push_back(
          {"Output Device " + std::to_string(i) + " (hw:1," + std::to_string(i) + ")", false});
    for (int i = 0; i < 20; ++i) {
      status.midi_ports.push_back({"midi:Stage Keys " + std::to_string(i) + " 20:" + std::to_string(i),
                                   "Stage Keys " + std::to_string(i) + " 20:" + std::to_string(i)});
    }
    // Matches the second string of the port built at i = 3, so the connected port is also in the
    // list.
    status.midi = MidiInputStatus::connected("Stage Keys 3 20:3");
    // The device built at i = 7, so the preferred output is found among the listed ones.
    settings.preferred_audio_output = "Output Device 7 (hw:1,7)";
  }

  void pass() {
    // Steps the harness clock by one frame at 60 Hz, so anything timed in the toolkit moves on
    // between passes.
    h.advance(1.0 / 60.0);
    const UiFrameContext f = frame_of_status(status, settings);
    // Starts empty in each pass: the row's actions are gathered but not applied, so settings and
    // status stay the same from pass to pass.
    std::vector<UiAction> actions;
    h.run_ui([&](toolkit::Region& root) {
      root.scope_builder(
          toolkit::RegionBuilder{}.with_max_rect(toolkit::Rect::from_min_size({10.0f, 10.0f}, {width, 200.0f})),
          [&](toolkit::Region& stage) {
            stage_selector_row(stage, f, palette, app_strings(UiLocale::English), compact, actions);
          });
    });
    benchmark::DoNotOptimize(actions);
  }

  void open(std::string_view cell) {
    // The accessibility nodes searched below come from a finished pass, so one must run before
    // there is a rectangle to click.
    pass();
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      // The label must equal cell exactly; with no match nothing is clicked and the popup stays
      // closed.
      if (n.info.role == toolkit::WidgetRole::ComboBox && n.info.label == cell) h.click(n.rect.center());
    }
    pass();
    pass();
    // x = 5 lies left of the row, which starts at x = 10, so no cell of the row is hovered while
    // passes are timed.
    h.move_pointer({5.0f, 700.0f});
    pass();
  }
};

void row_pass(benchmark::State& state, float width, bool compact, std::string_view cell) {
  Scene s(width, compact);
  s.open(cell);
  for (auto _ : state) s.pass();
  // Counted on one extra pass after the timed loop, so the counting adds nothing to the measured
  // time.
  state.counters["allocs_per_pass"] = static_cast<double>(tambrelo::test::allocations_during([&] { s.pass(); }));
  state.counters["shapes"] = static_cast<double>(s.h.shapes().size());
}

void row_tessellation(benchmark::State& state, float width, bool compact, std::string_view cell) {
  Scene s(width, compact);
  s.open(cell);
  // A copy, so each run tessellates the same shapes.
  const std::vector<toolkit::ClippedShape> shapes = s.h.shapes();
  std::vector<toolkit::ClippedPrimitive> out;
  auto tessellate = [&] { s.h.ctx().tessellate_into(shapes, 1.0f, out); };
  // An untimed first run lets out grow, so the timed runs can reuse its storage.
  tessellate();
  for (auto _ : state) tessellate();
  state.counters["allocs_per_pass"] = static_cast<double>(tambrelo::test::allocations_during(tessellate));
}

void BM_SelectorRowAudioPopup50Devices(benchmark::State& state) { row_pass(state, 1280.0f, false, "Audio output"); }
BENCHMARK(BM_SelectorRowAudioPopup50Devices)->Unit(benchmark::kMicrosecond);

void BM_SelectorRowAudioPopupTessellation(benchmark::State& state) {
  row_tessellation(state, 1280.0f, false, "Audio output");
}
BENCHMARK(BM_SelectorRowAudioPopupTessellation)->Unit(benchmark::kMicrosecond);

void BM_SelectorRowMidiPopup20Ports(benchmark::State& state) { row_pass(state, 700.0f, true, "MIDI input"); }
BENCHMARK(BM_SelectorRowMidiPopup20Ports)->Unit(benchmark::kMicrosecond);

void BM_SelectorRowMidiPopupTessellation(benchmark::State& state) {
  row_tessellation(state, 700.0f, true, "MIDI input");
}
BENCHMARK(BM_SelectorRowMidiPopupTessellation)->Unit(benchmark::kMicrosecond);

const std::vector<std::string> kPortNames = {"midi:Stage Keys 49 20:0",
                                             "Pad One:Pad One MIDI In 28:0",
                                             "MIDI:Piano",
                                             "Piano 1:",
                                             "Workstation Keyboard With Many Zones 32:1",
                                             "StageKeys"};
const std::vector<std::string> kDeviceNames = {"default",
                                               " Default ",
                                               "pulse",
                                               "pipewire",
                                               "Onboard Audio: Analog (hw:0,0)",
                                               "\u5916\u90E8\u30B9\u30D4\u30FC\u30AB\u30FC"};

// Seconds per name (shown as n for nanoseconds).
void per_name(benchmark::State& state, std::size_t names) {
  // The rate flag multiplies names by the iterations and divides by the elapsed time; kInvert
  // turns that into time per name. With 6 names, 1000 iterations in 0.6 ms give 10 million names
  // per second, shown inverted as 100n.
  state.counters["per_name"] = benchmark::Counter(
      static_cast<double>(names), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MidiPortDisplayName(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& name : kPortNames) benchmark::DoNotOptimize(midi_port_display_name(name));
  }
  per_name(state, kPortNames.size());
}
BENCHMARK(BM_MidiPortDisplayName);

void BM_AudioHostLabel(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& name : kDeviceNames) benchmark::DoNotOptimize(audio_host_label(name));
  }
  per_name(state, kDeviceNames.size());
}
BENCHMARK(BM_AudioHostLabel);

}  // namespace
}  // namespace tambrelo::ui
