// A sheet of all 230 icons at 16 and at 32 px: the glyph code alone (shapes
// added to a painter), painted and tessellated, and the tessellation alone of
// the same captured shapes. Times per sheet; the point and vertex totals of a
// sheet are reported as counters.

#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/tessellator.hpp"
#include "tambrelo/widgets/icons/icon.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::ClippedShape;

const toolkit::Color32 kInk = toolkit::Color32::from_rgb(244, 245, 251);

// A frame kept open for the whole benchmark, so the loop measures painting only.
struct Frame {
  Frame() {
    toolkit::RawInput raw;
    raw.screen_size_px = toolkit::Vec2{1280.0f, 1024.0f};
    ctx.begin_frame(raw);
  }
  ~Frame() { ctx.end_frame(); }
  toolkit::Context ctx;
};

std::vector<ClippedShape> paint_sheet(toolkit::Context& ctx, float side) {
  toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
  for (int id = 0; id < kIconCount; ++id) {
    float x = static_cast<float>(id % 20) * (side + 4);
    float y = static_cast<float>(id / 20) * (side + 4);
    paint_icon(static_cast<IconId>(id), p, toolkit::Rect({x, y}, {x + side, y + side}), kInk);
  }
  return ctx.graphics().drain();
}

// A tessellator that reserves the room of the sheet's mesh up front, as the
// frame loop does from the frame before.
toolkit::Tessellator tessellator(const std::vector<ClippedShape>& sheet) {
  toolkit::Tessellator t(1.0f, toolkit::TessellationOptions{}, {1024, 1024});
  t.tessellate_shapes(sheet);
  auto [vertices, indices] = t.largest_mesh();
  t.set_capacity_hint(vertices, indices);
  return t;
}

std::size_t point_total(const std::vector<ClippedShape>& shapes) {
  std::size_t n = 0;
  for (const ClippedShape& s : shapes) {
    if (const auto* path = std::get_if<toolkit::PathShape>(&s.shape)) n += path->points.size();
  }
  return n;
}

std::size_t vertex_total(const std::vector<toolkit::ClippedPrimitive>& primitives) {
  std::size_t n = 0;
  for (const auto& p : primitives) {
    if (const auto* mesh = std::get_if<toolkit::Mesh>(&p.primitive)) n += mesh->vertices.size();
  }
  return n;
}

void report(benchmark::State& state, const std::vector<ClippedShape>& shapes) {
  auto t = tessellator(shapes);
  state.counters["shapes"] = static_cast<double>(shapes.size());
  state.counters["points"] = static_cast<double>(point_total(shapes));
  state.counters["vertices"] = static_cast<double>(vertex_total(t.tessellate_shapes(shapes)));
}

void BM_IconSheetGlyphCode(benchmark::State& state) {
  Frame frame;
  float side = static_cast<float>(state.range(0));
  for (auto _ : state) {
    auto shapes = paint_sheet(frame.ctx, side);
    benchmark::DoNotOptimize(shapes.data());
  }
  report(state, paint_sheet(frame.ctx, side));
}

void BM_IconSheetPaintedAndTessellated(benchmark::State& state) {
  Frame frame;
  float side = static_cast<float>(state.range(0));
  auto t = tessellator(paint_sheet(frame.ctx, side));
  for (auto _ : state) {
    auto primitives = t.tessellate_shapes(paint_sheet(frame.ctx, side));
    benchmark::DoNotOptimize(primitives.data());
  }
  report(state, paint_sheet(frame.ctx, side));
}

void BM_IconSheetTessellationOnly(benchmark::State& state) {
  Frame frame;
  auto shapes = paint_sheet(frame.ctx, static_cast<float>(state.range(0)));
  auto t = tessellator(shapes);
  for (auto _ : state) {
    auto primitives = t.tessellate_shapes(shapes);
    benchmark::DoNotOptimize(primitives.data());
  }
  report(state, shapes);
}

BENCHMARK(BM_IconSheetGlyphCode)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconSheetPaintedAndTessellated)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconSheetTessellationOnly)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambrelo::widgets
