// The stage display's painters, naming and pass: a feathered line and an
// area under it through the display's 43 trace points beside the toolkit
// painter's own anti-aliased stroke of the same path (each painted 32 times
// a frame and tessellated, so the counter per_call holds the frame's cost
// shared out), with heap allocations per call; chord naming on a triad and
// on all 88 keys sounding; one display pass with ten keys and the pedal
// down, beside an empty frame.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_frame_input.hpp"

#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/chord_naming.hpp"
#include "ui/stage/stage_display.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::Context;
using toolkit::Painter;
using toolkit::Pos2;

const Color32 kA = Color32::from_rgb(0x8B, 0x5C, 0xF6);
const Color32 kB = Color32::from_rgb(0x38, 0xBD, 0xF8);
constexpr int kCallsPerFrame = 32;

using bench::frame_input;

KeyboardSnapshot sounding(std::initializer_list<std::uint8_t> notes) {
  KeyboardSnapshot s;
  for (std::uint8_t n : notes) s.keys[n - 21] = {0.8f, 1, KeyDrawState::Sounding, {0, 0}};
  return s;
}

// The display's trace with a chord held, as the display draws it.
std::vector<Pos2> trace_points() {
  const KeyboardSnapshot kb = sounding({48, 55, 60, 64, 67, 72});
  const auto t = display_trace(toolkit::Rect({100, 100}, {430, 170}), collect_sounding_keys(kb), {1, 0, 0, 0});
  return {t.points.begin(), t.points.end()};
}

template <class Paint>
void painted_and_tessellated(benchmark::State& state, Paint paint) {
  Context ctx;
  const auto pts = trace_points();
  ctx.run(frame_input(0), [](Context&) {});  // the font atlas is built once, before timing
  double t = 0;
  double allocations = 0;
  for (auto _ : state) {
    ctx.begin_frame(frame_input(t += 0.016));
    Painter p = ctx.layer_painter(toolkit::LayerId::background());
    test::RealtimeGuard guard;
    for (int i = 0; i < kCallsPerFrame; ++i) paint(p, pts);
    guard.disarm();
    allocations = static_cast<double>(guard.allocations()) / kCallsPerFrame;
    toolkit::FullOutput out = ctx.end_frame();
    auto prims = ctx.tessellate(out.shapes, out.pixels_per_point);
    benchmark::DoNotOptimize(prims.data());
  }
  state.counters["per_call"] =
      benchmark::Counter(kCallsPerFrame, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_call"] = allocations;
}

void BM_FeatheredLine43(benchmark::State& state) {
  painted_and_tessellated(state, [](Painter& p, const std::vector<Pos2>& pts) {
    paint_feathered_line(p, pts, kA, kB, 0.75f, 0.65f, 0.96f);
  });
}
BENCHMARK(BM_FeatheredLine43)->Unit(benchmark::kMicrosecond);

void BM_AreaUnderLine43(benchmark::State& state) {
  painted_and_tessellated(
      state, [](Painter& p, const std::vector<Pos2>& pts) { paint_area_under_line(p, pts, 170, kA, kB, 0.2f, 0.0f); });
}
BENCHMARK(BM_AreaUnderLine43)->Unit(benchmark::kMicrosecond);

// The toolkit's own anti-aliased stroke of the same path, 1.5 px wide.
void BM_ToolkitStroke43(benchmark::State& state) {
  painted_and_tessellated(state,
                          [](Painter& p, const std::vector<Pos2>& pts) { p.line(pts, toolkit::Stroke(1.5f, kA)); });
}
BENCHMARK(BM_ToolkitStroke43)->Unit(benchmark::kMicrosecond);

void BM_ChordLabelTriad(benchmark::State& state) {
  const KeyboardSnapshot kb = sounding({52, 60, 67});  // C maj / E: found after the bass fails
  for (auto _ : state) benchmark::DoNotOptimize(chord_label(kb, "Acoustic · Balanced"));
}
BENCHMARK(BM_ChordLabelTriad);

void BM_ChordLabelAllKeys(benchmark::State& state) {
  KeyboardSnapshot kb;
  for (KeyboardKey& k : kb.keys) k = {0.8f, 1, KeyDrawState::Sounding, {0, 0}};
  for (auto _ : state) benchmark::DoNotOptimize(chord_label(kb, ""));
}
BENCHMARK(BM_ChordLabelAllKeys);

// One pass of the display in a 340 x 84 slot with ten keys and the pedal
// down, in the dark look; BM_EmptyPass is the frame around it.
template <bool kDisplay>
void display_pass(benchmark::State& state) {
  Context ctx;
  KeyboardSnapshot kb = sounding({36, 43, 48, 52, 55, 60, 64, 67, 72, 76});
  kb.pedal_down = true;
  AppSettings settings;
  UiFrameContext frame;
  frame.keyboard = &kb;
  frame.settings = &settings;
  const AppPalette palette = AppPalette::dark();
  const PatchTexts texts = patch_texts(app_strings(UiLocale::English), PatchId::StudioGrand);
  ctx.run(frame_input(0), [](Context&) {});
  double t = 0;
  for (auto _ : state) {
    ctx.begin_frame(frame_input(t += 0.016));
    if constexpr (kDisplay) {
      toolkit::Region root(ctx, toolkit::Id::make(std::string_view("bench-deck")), toolkit::LayerId::background(),
                           toolkit::Rect({100, 100}, {440, 184}), ctx.screen_rect(), ctx.style());
      const PatchWeights w = patch_morph(ctx, PatchId::StudioGrand, false);
      stage_display(root, palette, frame, texts, "Studio Grand · Sampled", w, patch_glow_colors(w, palette), {340, 84});
    }
    benchmark::DoNotOptimize(ctx.end_frame());
  }
}
void BM_StageDisplayPass(benchmark::State& state) { display_pass<true>(state); }
void BM_EmptyPass(benchmark::State& state) { display_pass<false>(state); }
BENCHMARK(BM_StageDisplayPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambrelo::ui
