// The software renderer beside the toolkit's OpenGL renderer on Mesa's
// llvmpipe, on the same frames in the same run: a busy frame (2,000 shapes
// and 200 text runs) and a stage-like frame of about twenty areas, at
// 1280 x 800 (one pixel per point) and 1920 x 1080 (two). For each: a full
// redraw (first paint: every primitive and the textures anew at a size
// the renderer has just been resized to, as after a resize settles; after a
// resize: the same without the textures, two sizes in turn), an unchanged
// frame, a small damaged region (a held key; a hovered button) and a new
// renderer's first paint. Milliseconds per frame for llvmpipe (paint, then
// glFinish), the direct path and the tiled path on 1, 2, 4 and all threads,
// each painting as the software host does (over the window's pixels as they
// are); with the tiled path's changed primitives, DIRTY and COVERED tiles,
// layer and texture bytes, page faults per paint, and llvmpipe's thread
// count (set LP_NUM_THREADS=1 to put llvmpipe beside one thread). Without
// a display the llvmpipe half reports an error and the rest still runs.

#include <sys/resource.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "busy_scene.hpp"
#include "peer/llvmpipe_peer.hpp"
#include "tambrelo/raster/renderer/software_renderer.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "toolkit_scenes.hpp"

namespace tambrelo::raster {
namespace {

using toolkit::ClippedPrimitive;
using toolkit::Harness;
using toolkit::TexturesDelta;

struct Frame {
  std::vector<ClippedPrimitive> primitives;
};

// Two variants of one frame (the second with the damage), the textures
// both need, and the sizes.
struct Scene {
  Frame plain, damaged;
  TexturesDelta textures;
  std::size_t width = 0, height = 0;
  float ppp = 1.0f;
};

enum SceneKind { kBusy = 0, kStage = 1 };
enum Kind { kFirstPaint = 0, kAfterResize = 1, kUnchanged = 2, kHeldKey = 3, kHoveredButton = 4, kNewRenderer = 5 };
const char* const kKindNames[] = {"first_paint", "after_resize",   "unchanged",
                                  "held_key",    "hovered_button", "new_renderer"};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

const Scene& scene(int kind, int size, int damage) {
  static std::map<int, Scene> scenes;
  const int key = kind * 100 + size * 10 + damage;
  if (auto found = scenes.find(key); found != scenes.end()) return found->second;
  Scene s;
  s.width = size == 0 ? 1280 : 1920;
  s.height = size == 0 ? 800 : 1080;
  s.ppp = size == 0 ? 1.0f : 2.0f;
  const toolkit::Vec2 points{static_cast<float>(s.width) / s.ppp, static_cast<float>(s.height) / s.ppp};
  Harness h({points, s.ppp, 0.0, toolkit::Theme::Dark});
  test::StageState state;
  test::StageLayout layout;
  const auto labels = toolkit::bench::texts();
  const auto run = [&](bool damaged) {
    h.advance(1.0 / 60.0);
    if (kind == kBusy) {
      h.run([&](toolkit::Context& ctx) {
        toolkit::bench::paint_scene(ctx, labels);
        // The hovered button of the busy frame: one small highlight.
        if (damaged) {
          ctx.layer_painter(toolkit::LayerId::background())
              .rect_filled({{600, 300}, {680, 328}}, toolkit::CornerRadius::same(4), toolkit::Color32::from_gray(90));
        }
      });
    } else {
      state.held_key = damaged && damage == kHeldKey ? 39 : -1;
      h.run([&](toolkit::Context& ctx) { test::stage_scene(ctx, state, layout); });
    }
    return Frame{h.primitives()};
  };
  // Each variant settles for a frame first (a hover shows a frame after the pointer arrives).
  const bool hover = kind == kStage && damage == kHoveredButton;
  run(false);
  if (hover) h.move_pointer(layout.button.center());
  run(true);
  s.damaged = run(true);
  if (hover) h.pointer_gone();
  run(false);
  s.plain = run(false);
  for (const TexturesDelta& d : h.texture_history()) s.textures.append(d);
  return scenes.emplace(key, std::move(s)).first->second;
}

test::LlvmpipePeer* peer() {
  static std::unique_ptr<test::LlvmpipePeer> p = std::make_unique<test::LlvmpipePeer>();
  return p.get();
}

void label(benchmark::State& state, int kind, int size, int damage) {
  state.SetLabel(std::string(kind == kBusy ? "busy " : "stage ") + (size == 0 ? "1280x800@1 " : "1920x1080@2 ") +
                 kKindNames[damage]);
}

// engine: 0 direct, else tiled on 1, 2, 4 threads or all (engine 4).
void BM_Software(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
  const int damage = static_cast<int>(state.range(2)), engine = static_cast<int>(state.range(3));
  const Scene& s = scene(kind, size, damage);
  const std::size_t threads[] = {1, 1, 2, 4, 0};
  auto make = [&] {
    auto r = std::make_unique<SoftwareRenderer>(true, threads[engine]);
    r->tiled = engine != 0;
    return r;
  };
  auto r = make();
  std::vector<std::uint32_t> target(s.width * s.height, 0u);
  std::vector<std::uint32_t> narrow((s.width - 1) * s.height, 0u);
  // As the host: the window's pixels hold the last paint when it painted them.
  const std::uint32_t* last = nullptr;
  const auto paint = [&](const Frame& f, bool wide, const TexturesDelta& delta) {
    std::vector<std::uint32_t>& t = wide ? target : narrow;
    const TargetHolds holds = t.data() == last ? TargetHolds::LastPaint : TargetHolds::Anything;
    r->paint_replacing(PixelSurface(t.data(), t.size(), wide ? s.width : s.width - 1, s.height), f.primitives, delta,
                       s.ppp, holds);
    last = t.data();
  };
  paint(s.plain, true, s.textures);
  bool flip = false;
  long faults = 0;
  for (auto _ : state) {
    long before = 0;
    switch (damage) {
      case kNewRenderer:
        state.PauseTiming();
        r = make();
        last = nullptr;
        before = minor_faults();
        state.ResumeTiming();
        paint(s.plain, true, s.textures);
        break;
      case kFirstPaint:
        state.PauseTiming();
        paint(s.plain, false, {});
        before = minor_faults();
        state.ResumeTiming();
        paint(s.plain, true, s.textures);
        break;
      case kAfterResize:
        flip = !flip;
        before = minor_faults();
        paint(s.plain, !flip, {});
        break;
      case kUnchanged:
        before = minor_faults();
        paint(s.plain, true, {});
        break;
      default:
        flip = !flip;
        before = minor_faults();
        paint(flip ? s.damaged : s.plain, true, {});
        break;
    }
    faults += minor_faults() - before;
    benchmark::DoNotOptimize(target.data());
  }
  state.counters["page_faults"] =
      static_cast<double>(faults) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  label(state, kind, size, damage);
  state.counters["threads"] = static_cast<double>(r->concurrency());
  state.counters["changed"] = static_cast<double>(r->changed_count());
  state.counters["dirty_tiles"] = static_cast<double>(r->tiles_with(TileFlags::DIRTY));
  state.counters["covered_tiles"] = static_cast<double>(r->tiles_with(TileFlags::COVERED));
  state.counters["layer_bytes"] = static_cast<double>(r->layer_bytes());
  state.counters["texture_bytes"] = static_cast<double>(r->textures().bytes());
  state.counters["primitives"] = static_cast<double>(s.plain.primitives.size());
}

void BM_Llvmpipe(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
  const int damage = static_cast<int>(state.range(2));
  test::LlvmpipePeer* gl = peer();
  if (!gl->ok()) {
    state.SkipWithError(gl->error().c_str());
    return;
  }
  const Scene& s = scene(kind, size, damage);
  gl->paint(s.width, s.height, s.plain.primitives, s.textures, s.ppp);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const Frame& f = damage >= kHeldKey && flip ? s.damaged : s.plain;
    const std::size_t w = damage == kAfterResize && flip ? s.width - 1 : s.width;
    const bool fresh = damage == kFirstPaint || damage == kNewRenderer;
    gl->paint(w, s.height, f.primitives, fresh ? s.textures : TexturesDelta{}, s.ppp);
  }
  label(state, kind, size, damage);
  state.counters["llvmpipe_threads"] = static_cast<double>(test::LlvmpipePeer::threads());
}

void software_args(benchmark::internal::Benchmark* b) {
  for (int kind : {kBusy, kStage}) {
    for (int size : {0, 1}) {
      for (int damage = kFirstPaint; damage <= kNewRenderer; ++damage) {
        if (kind == kBusy && damage == kHeldKey) continue;
        for (int engine = 0; engine <= 4; ++engine) b->Args({kind, size, damage, engine});
      }
    }
  }
  b->ArgNames({"scene", "size", "frame", "engine"});
}

void gl_args(benchmark::internal::Benchmark* b) {
  for (int kind : {kBusy, kStage}) {
    for (int size : {0, 1}) {
      for (int damage = kFirstPaint; damage <= kHoveredButton; ++damage) {
        if (kind == kBusy && damage == kHeldKey) continue;
        b->Args({kind, size, damage});
      }
    }
  }
  b->ArgNames({"scene", "size", "frame"});
}

BENCHMARK(BM_Llvmpipe)->Apply(gl_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Software)->Apply(software_args)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tambrelo::raster
