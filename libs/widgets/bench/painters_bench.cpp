// The kit's painters and transitions per frame: an OLED trace (a 300-point
// glow line, its area and three dots) beside the toolkit's own feathered
// polyline through the same points (and the glow line alone: two passes
// of the line), each painted and tessellated; 500
// transitions of a frame beside 500 bare reads and writes of the temporary
// memory; a 40-character label cut to fit. Allocations per painter call are
// counted over many calls in one frame (the paint list's own growth is
// spread over them); those runs keep hundreds of meshes alive at once, so
// their times are not the painters' cost.

#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/components/oled_screen/oled_screen.hpp"
#include "tambrelo/widgets/primitives/surface.hpp"
#include "tambrelo/widgets/primitives/text.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Context;
using toolkit::Painter;
using toolkit::Pos2;

const Color32 kA = Color32::from_rgb(0x34, 0xD3, 0x99);
const Color32 kB = Color32::from_rgb(0x8B, 0x5C, 0xF6);

toolkit::RawInput frame_input(double t) {
  toolkit::RawInput raw;
  raw.screen_size_px = toolkit::Vec2{1280, 720};
  raw.native_pixels_per_point = 1.0f;
  raw.time = t;
  return raw;
}

std::vector<Pos2> trace_points() {
  std::vector<Pos2> pts;
  for (int i = 0; i < 300; ++i) {
    float x = 20.0f + static_cast<float>(i) * 4.0f;
    pts.push_back({x, 300.0f + 80.0f * std::sin(x * 0.02f) * std::cos(x * 0.007f)});
  }
  return pts;
}

void oled_trace(Painter& p, const std::vector<Pos2>& pts) {
  paint_oled_area(p, pts, 420.0f, kA, kB, 0.28f, 0.02f);
  paint_oled_glow_line(p, pts, kA, kB, 1.7f, 0.92f);
  for (std::size_t i : {60u, 150u, 299u}) paint_oled_dot({p, true}, pts[i].x, pts[i].y, 2.5f, kA);
}

void glow_line(Painter& p, const std::vector<Pos2>& pts) { paint_oled_glow_line(p, pts, kA, kB, 1.7f, 0.92f); }

void plain_line(Painter& p, const std::vector<Pos2>& pts) { p.line(pts, toolkit::Stroke(1.7f, kA)); }

// Paints one frame of `paint` and tessellates it.
template <class Paint>
void frame_to_meshes(benchmark::State& state, Paint paint) {
  Context ctx;
  const auto pts = trace_points();
  ctx.run(frame_input(0), [](Context&) {});  // the font atlas is built once, before timing
  double t = 0;
  std::size_t vertices = 0, indices = 0;
  for (auto _ : state) {
    ctx.begin_frame(frame_input(t += 0.016));
    Painter p = ctx.layer_painter(toolkit::LayerId::background());
    paint(p, pts);
    toolkit::FullOutput out = ctx.end_frame();
    auto prims = ctx.tessellate(out.shapes, out.pixels_per_point);
    vertices = indices = 0;
    for (const auto& prim : prims) {
      if (const auto* m = std::get_if<toolkit::Mesh>(&prim.primitive)) {
        vertices += m->vertices.size();
        indices += m->indices.size();
      }
    }
    benchmark::DoNotOptimize(prims.data());
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["indices"] = static_cast<double>(indices);
}

void BM_OledTrace(benchmark::State& state) { frame_to_meshes(state, oled_trace); }
BENCHMARK(BM_OledTrace)->Unit(benchmark::kMicrosecond);

void BM_OledGlowLineOnly(benchmark::State& state) { frame_to_meshes(state, glow_line); }
BENCHMARK(BM_OledGlowLineOnly)->Unit(benchmark::kMicrosecond);

void BM_ToolkitFeatheredPolyline(benchmark::State& state) { frame_to_meshes(state, plain_line); }
BENCHMARK(BM_ToolkitFeatheredPolyline)->Unit(benchmark::kMicrosecond);

// Heap allocations per call of one painter, over 200 calls in a frame.
template <class Paint>
void allocations_per_call(benchmark::State& state, Paint paint) {
  Context ctx;
  const auto pts = trace_points();
  constexpr int kCalls = 200;
  ctx.run(frame_input(0), [](Context&) {});
  double per_call = 0;
  for (auto _ : state) {
    ctx.begin_frame(frame_input(0));
    Painter p = ctx.layer_painter(toolkit::LayerId::background());
    test::RealtimeGuard guard;
    for (int i = 0; i < kCalls; ++i) paint(p, pts);
    guard.disarm();
    per_call = static_cast<double>(guard.allocations()) / kCalls;
    benchmark::DoNotOptimize(ctx.end_frame());
  }
  state.counters["allocs_per_call"] = per_call;
}

void BM_AllocsGlowLine(benchmark::State& s) {
  allocations_per_call(s, [](Painter& p, const auto& pts) { paint_oled_glow_line(p, pts, kA, kB, 1.7f, 0.92f); });
}
void BM_AllocsArea(benchmark::State& s) {
  allocations_per_call(s, [](Painter& p, const auto& pts) { paint_oled_area(p, pts, 420, kA, kB, 0.28f, 0.02f); });
}
void BM_AllocsDot(benchmark::State& s) {
  allocations_per_call(s, [](Painter& p, const auto&) { paint_oled_dot({p, true}, 40, 40, 2.5f, kA); });
}
void BM_AllocsHalo(benchmark::State& s) {
  allocations_per_call(s, [](Painter& p, const auto&) { paint_oled_glow(p, 200, 200, 80, kA, 0.5f); });
}
void BM_AllocsSheen(benchmark::State& s) {
  allocations_per_call(s, [](Painter& p, const auto&) {
    paint_oled_sheen(p, toolkit::Rect({0, 0}, {400, 120}), kA, 0.45f);
  });
}
void BM_AllocsGradient(benchmark::State& s) {
  allocations_per_call(s, [](Painter& p, const auto&) {
    paint_rounded_gradient(p, toolkit::Rect({0, 0}, {200, 40}), toolkit::CornerRadius::same(8), kA, kB);
  });
}
void BM_AllocsShadowAndFrame(benchmark::State& s) {
  allocations_per_call(s, [](Painter& p, const auto&) {
    const toolkit::Rect r({10, 10}, {110, 40});
    paint_shadow(p, r, toolkit::CornerRadius::same(6), {{0, 4}, 12, 2, Color32::from_black_alpha(90)});
    paint_frame(p, r, toolkit::CornerRadius::same(6), kB);
  });
}
void BM_AllocsSparklineWithGap(benchmark::State& s) {
  // A lone sample, then two runs: 3 allocations a run, none for the lone one.
  static const std::vector<float> samples = {1, NAN, 2, 4, 3, NAN, 5, 6, 4, 2, 3, 5, 7};
  allocations_per_call(s, [](Painter& p, const auto&) {
    paint_sparkline(p, toolkit::Rect({0, 0}, {160, 48}), samples, kA, true);
  });
}
BENCHMARK(BM_AllocsGlowLine)->Iterations(3);
BENCHMARK(BM_AllocsArea)->Iterations(3);
BENCHMARK(BM_AllocsDot)->Iterations(3);
BENCHMARK(BM_AllocsHalo)->Iterations(3);
BENCHMARK(BM_AllocsSheen)->Iterations(3);
BENCHMARK(BM_AllocsGradient)->Iterations(3);
BENCHMARK(BM_AllocsShadowAndFrame)->Iterations(3);
BENCHMARK(BM_AllocsSparklineWithGap)->Iterations(3);

constexpr int kTransitions = 500;

std::vector<toolkit::Id> transition_ids() {
  std::vector<toolkit::Id> ids;
  for (int i = 0; i < kTransitions; ++i) ids.push_back(toolkit::Id::make("tambrelo-bench-row").with(i));
  return ids;
}

// 500 running transitions read in one frame.
void BM_AnimateValue500(benchmark::State& state) {
  Context ctx;
  const auto ids = transition_ids();
  ctx.run(frame_input(0), [&](Context& c) {
    for (auto id : ids) animate_value(0.14f, Easing::EaseOutCubic, c, id, 0.0f, false, false);
  });
  ctx.begin_frame(frame_input(0.05));
  for (auto id : ids) animate_value(0.14f, Easing::EaseOutCubic, ctx, id, 1.0f, false, false);
  float sum = 0;
  for (auto _ : state) {
    for (auto id : ids) sum += animate_value(0.14f, Easing::EaseOutCubic, ctx, id, 1.0f, false, false).value;
  }
  benchmark::DoNotOptimize(sum);
  ctx.end_frame();
}
BENCHMARK(BM_AnimateValue500)->Unit(benchmark::kMicrosecond);

// The same entries read and written bare.
void BM_TemporaryMemory500(benchmark::State& state) {
  Context ctx;
  const auto ids = transition_ids();
  ctx.begin_frame(frame_input(0));
  for (auto id : ids) ctx.memory().insert_temp(transition_key(id), TransitionState{});
  float sum = 0;
  for (auto _ : state) {
    for (auto id : ids) {
      TransitionState* s = ctx.memory().temp_ptr<TransitionState>(transition_key(id));
      s->to = 1.0f;
      sum += s->from;
    }
  }
  benchmark::DoNotOptimize(sum);
  ctx.end_frame();
}
BENCHMARK(BM_TemporaryMemory500)->Unit(benchmark::kMicrosecond);

// A 40-character label cut to about half its width.
void BM_ElideText40(benchmark::State& state) {
  Context ctx;
  const std::string label = "Monitor of Studio Output 3 / Line 1 + 2 ";
  const toolkit::FontId font = toolkit::FontId::proportional(13.0f);
  ctx.begin_frame(frame_input(0));
  const float max = layout_single_line(ctx, label, font)->size.x / 2.0f;
  int layouts = 0;
  LineLayout counting = [&](std::string_view t) {
    ++layouts;
    return layout_single_line(ctx, t, font);
  };
  for (auto _ : state) {
    layouts = 0;
    benchmark::DoNotOptimize(elide_with(counting, label, max));
  }
  ctx.end_frame();
  state.counters["characters"] = static_cast<double>(toolkit::char_count(label));
  state.counters["layouts"] = layouts;
}
BENCHMARK(BM_ElideText40)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambrelo::widgets
