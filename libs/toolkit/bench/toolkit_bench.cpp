// One frame of a busy interface: 2,000 shapes of every kind and 200 text runs,
// painted, gathered and tessellated into premultiplied meshes (with a
// fingerprint of the meshes: the same figure, the same picture), and each
// kind alone; then the tessellation alone; then the same kinds of shapes
// built by the library underneath into its own draw list inside the timed
// loop, for comparison, whole and kind by kind; then the conversion of a
// scene drawn by that library (straight alpha, 16-bit indices) into the
// toolkit's meshes. Times per frame in microseconds.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "busy_scene.hpp"
#include "context/context_impl.hpp"
#include "imgui/imgui_bridge.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::toolkit {
namespace {

using namespace bench;

RawInput frame_input(double t) {
  RawInput raw;
  raw.screen_size_px = Vec2{1280, 720};
  raw.native_pixels_per_point = 1.0f;
  raw.time = t;
  return raw;
}

// FNV-1a over the bytes of every mesh: the same figure means the same picture.
std::uint32_t fingerprint(const std::vector<ClippedPrimitive>& prims) {
  std::uint32_t h = 2166136261u;
  auto bytes = [&h](const void* data, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 16777619u;
  };
  for (const auto& p : prims) {
    bytes(&p.clip_rect, sizeof p.clip_rect);
    if (const auto* m = std::get_if<Mesh>(&p.primitive)) {
      bytes(m->vertices.data(), m->vertices.size() * sizeof(Vertex));
      bytes(m->indices.data(), m->indices.size() * sizeof(m->indices[0]));
    }
  }
  return h;
}

void count(benchmark::State& state, const std::vector<ClippedPrimitive>& prims) {
  std::size_t v = 0, i = 0;
  for (const auto& p : prims) {
    if (const auto* m = std::get_if<Mesh>(&p.primitive)) {
      v += m->vertices.size();
      i += m->indices.size();
    }
  }
  state.counters["fingerprint"] = static_cast<double>(fingerprint(prims));
  state.counters["vertices"] = static_cast<double>(v);
  state.counters["indices"] = static_cast<double>(i);
  state.counters["primitives"] = static_cast<double>(prims.size());
}

void frame_to_meshes(benchmark::State& state, int only) {
  Context ctx;
  auto labels = texts();
  double t = 0;
  std::vector<ClippedPrimitive> prims;
  std::uint64_t allocations = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    test::RealtimeGuard guard;
    {
      ctx.begin_frame(frame_input(t += 0.016));
      paint_scene(ctx, labels, only);
      FullOutput out = ctx.end_frame();
      // As a runner does: last frame's meshes lend their room.
      ctx.tessellate_into(out.shapes, out.pixels_per_point, prims);
      benchmark::DoNotOptimize(prims.data());
    }
    allocations += guard.allocations();
    ++frames;
  }
  count(state, prims);
  state.counters["allocations/frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
}
void BM_FrameToMeshes(benchmark::State& state) { frame_to_meshes(state, kEveryKind); }
BENCHMARK(BM_FrameToMeshes)->Unit(benchmark::kMicrosecond);
// One kind alone, beside BM_LibraryKind: where the frame gains or loses.
// Kind 9 paints nothing (the frame's own cost).
void BM_FrameKind(benchmark::State& state) { frame_to_meshes(state, static_cast<int>(state.range(0))); }
BENCHMARK(BM_FrameKind)->ArgName("kind")->DenseRange(0, kTextRuns + 1)->Unit(benchmark::kMicrosecond);

void BM_Tessellate(benchmark::State& state) {
  Context ctx;
  auto labels = texts();
  FullOutput out = ctx.run(frame_input(0), [&](Context& c) { paint_scene(c, labels); });
  std::vector<ClippedPrimitive> prims;
  for (auto _ : state) {
    ctx.tessellate_into(out.shapes, out.pixels_per_point, prims);
    benchmark::DoNotOptimize(prims.data());
  }
  count(state, prims);
}
BENCHMARK(BM_Tessellate)->Unit(benchmark::kMicrosecond);

// The library underneath draws the same scene, shape for shape, into its own
// draw list: the figure the toolkit's frame is held against.
void library_scene(benchmark::State& state, int only) {
  Context ctx;
  auto labels = texts();
  ctx.begin_frame(frame_input(0));
  detail::ImGuiScope scope(ctx.impl().imgui.context());
  ImDrawList list(ImGui::GetDrawListSharedData());
  auto col = [](Color32 c) {
    auto s = c.to_srgba_unmultiplied();
    return IM_COL32(s[0], s[1], s[2], s[3]);
  };
  for (auto _ : state) {
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    for (int i = 0; i < kShapes; ++i) {
      if (only != kEveryKind && i % 8 != only) continue;
      Pos2 at = spot(i);
      ImVec2 a(at.x, at.y);
      ImU32 c = col(tint(i));
      switch (i % 8) {
        case 0:
          list.AddRectFilled(a, ImVec2(a.x + 80, a.y + 28), c, 6.0f);
          list.AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(a.x + 79.5f, a.y + 27.5f), IM_COL32_BLACK, 6.0f, 0, 1.0f);
          break;
        case 1: list.AddRectFilled(a, ImVec2(a.x + 120, a.y + 34), c, 10.0f, ImDrawFlags_RoundCornersTop); break;
        case 2:  // no blur there: the shadow's fill alone
          list.AddRectFilled(a, ImVec2(a.x + 90, a.y + 40), IM_COL32(0, 0, 0, 60), 12.0f);
          break;
        case 3:
          list.AddCircleFilled(a, 9.0f, c);
          list.AddCircle(a, 9.0f, IM_COL32_WHITE, 0, 1.5f);
          break;
        case 4: list.AddLine(a, ImVec2(a.x + 60, a.y + 12), c, 1.0f); break;
        case 5: {
          const ImVec2 points[] = {a, ImVec2(a.x + 10, a.y + 8), ImVec2(a.x + 20, a.y + 2), ImVec2(a.x + 30, a.y + 12),
                                   ImVec2(a.x + 40, a.y + 4)};
          list.AddPolyline(points, 5, c, 0, 1.42f);
          break;
        }
        case 6: {
          const ImVec2 points[] = {a, ImVec2(a.x + 16, a.y), ImVec2(a.x + 16, a.y + 16), ImVec2(a.x, a.y + 16)};
          list.AddConvexPolyFilled(points, 4, c);
          list.AddPolyline(points, 4, IM_COL32_WHITE, ImDrawFlags_Closed, 1.0f);
          break;
        }
        default: list.AddRectFilledMultiColor(a, ImVec2(a.x + 50, a.y + 20), c, c, 0, 0); break;
      }
    }
    for (int i = 0; i < kTexts && (only == kEveryKind || only == kTextRuns); ++i) {
      Pos2 at = spot(i * 7 + 3);
      list.AddText(ImVec2(at.x, at.y), IM_COL32_WHITE, labels[static_cast<std::size_t>(i)].c_str());
    }
    benchmark::DoNotOptimize(list.VtxBuffer.Data);
  }
  state.counters["vertices"] = static_cast<double>(list.VtxBuffer.Size);
  state.counters["indices"] = static_cast<double>(list.IdxBuffer.Size);
  ctx.end_frame();
}
void BM_LibraryBuildsScene(benchmark::State& state) { library_scene(state, kEveryKind); }
BENCHMARK(BM_LibraryBuildsScene)->Unit(benchmark::kMicrosecond);
void BM_LibraryKind(benchmark::State& state) { library_scene(state, static_cast<int>(state.range(0))); }
BENCHMARK(BM_LibraryKind)->ArgName("kind")->DenseRange(0, kTextRuns)->Unit(benchmark::kMicrosecond);

void BM_LibraryDrawDataToShapes(benchmark::State& state) {
  Context ctx;
  auto labels = texts();
  ctx.begin_frame(frame_input(0));
  detail::ImGuiScope scope(ctx.impl().imgui.context());
  ImDrawList list(ImGui::GetDrawListSharedData());
  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  list.PushTextureID(ImGui::GetIO().Fonts->TexID);
  for (int i = 0; i < kShapes; ++i) {
    Pos2 at = spot(i);
    ImVec2 a(at.x, at.y);
    ImU32 c = IM_COL32(40 + i * 7 % 200, 60 + i * 13 % 180, 90 + i * 3 % 160, i % 3 == 0 ? 160 : 255);
    switch (i % 4) {
      case 0: list.AddRectFilled(a, ImVec2(a.x + 80, a.y + 28), c, 6.0f); break;
      case 1: list.AddCircleFilled(a, 9.0f, c); break;
      case 2: list.AddLine(a, ImVec2(a.x + 60, a.y + 12), c, 1.0f); break;
      default: list.AddRect(a, ImVec2(a.x + 16, a.y + 16), c, 0.0f, 0, 1.0f); break;
    }
  }
  for (int i = 0; i < kTexts; ++i) {
    Pos2 at = spot(i * 7 + 3);
    list.AddText(ImVec2(at.x, at.y), IM_COL32_WHITE, labels[static_cast<std::size_t>(i)].c_str());
  }
  std::vector<ClippedShape> shapes;
  for (auto _ : state) {
    shapes.clear();
    detail::convert_draw_list(list, ImVec2(0, 0), shapes);
    benchmark::DoNotOptimize(shapes.data());
  }
  state.counters["library vertices"] = static_cast<double>(list.VtxBuffer.Size);
  state.counters["library indices"] = static_cast<double>(list.IdxBuffer.Size);
  ctx.end_frame();
}
BENCHMARK(BM_LibraryDrawDataToShapes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambrelo::toolkit
