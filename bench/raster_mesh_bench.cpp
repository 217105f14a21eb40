// The mesh rasteriser: triangles and pixels per second per triangle class,
// fine against coarse, the rectangle path on and off, on toolkit frames and
// synthetic meshes, with the reference rasteriser of the tests beside it;
// span solving with prepared divisors against 64-bit division; and the
// fills per level beside std::fill_n and std::memcpy.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reference_raster.hpp"
#include "tambrelo/raster/mesh/render.hpp"
#include "tambrelo/raster/mesh/triangle.hpp"
#include "tambrelo/raster/raster/rect.hpp"
#include "tambrelo/raster/surface/fill.hpp"
#include "tambrelo/toolkit/harness.hpp"

namespace {

using namespace tambrelo::raster;
namespace tk = tambrelo::toolkit;

constexpr std::size_t kWidth = 640, kHeight = 400;
// The synthetic meshes and BM_Fill find their texture by this id, so a store must have it set
// before anything is drawn with it.
constexpr tk::TextureId kTexture = tk::TextureId::user(1);

// Meshes are drawn in the order of the list, each with its own clip rectangle. The store must hold
// the texture each mesh names, and triangles must match the indices, since the reported rate is
// computed from it.
struct Scene {
  std::vector<std::pair<ScreenMesh, tk::Rect>> meshes;
  TextureStore store{false};
  std::size_t triangles = 0;
};

// Pixels the scene's triangles cover, counted by the rasteriser's own spans.
double covered_pixels(const Scene& scene) {
  // Overlapping triangles count a pixel once each, as each of them draws it. The fine scale is
  // used for coarse runs too, so both precisions report against the same count.
  double pixels = 0;
  for (const auto& [mesh, clip] : scene.meshes) {
    const PixelClip c = pixel_clip_of(clip, kWidth, kHeight);
    // The bound drops an incomplete last group: with 7 indices only those at 0 and 3 start a
    // triangle.
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
      std::array<tk::Pos2, 3> p;
      for (std::size_t k = 0; k < 3; ++k)
        p[k] = {mesh.vertices[mesh.indices[i + k]].x, mesh.vertices[mesh.indices[i + k]].y};
      const auto s = setup_triangle<kFineScale>(c, p);
      if (!s) continue;
      const EdgeDivisors d = prepare_edge_divisors(*s);
      // Edge values at the start of the first row. They are kept without the biases, which go into
      // a fresh copy for each row; adding them here and there would count them twice.
      std::array<std::int64_t, 3> v{s->edges[0].value, s->edges[1].value, s->edges[2].value};
      for (std::int64_t y = s->y0; y < s->y1; ++y) {
        const std::array<std::int64_t, 3> b{v[0] + s->biases[0], v[1] + s->biases[1], v[2] + s->biases[2]};
        // The span is half-open and relative to x0, so its length is the pixel count: 3 to 10 is 7
        // pixels. A row without coverage yields no span and adds nothing.
        if (const auto span = span_for_row(b, s->edges, s->x1 - s->x0, d))
          pixels += static_cast<double>(span->second - span->first);
        // Stepping by whole numbers moves the edges down a row without rounding. It must also
        // happen for rows without a span, or later rows would be solved with stale values.
        for (std::size_t k = 0; k < 3; ++k) v[k] += s->edges[k].y_step;
      }
    }
  }
  return pixels;
}

TextureStore synthetic_store() {
  tk::ColorImage image(64, 64);
  for (std::size_t y = 0; y < 64; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      // The largest value is 63 * 3 = 189, so neither product overflows a byte and no colour byte
      // exceeds the alpha of 255.
      image.at(x, y) = tk::Color32::from_rgba_premultiplied(static_cast<std::uint8_t>(x * 3),
                                                            static_cast<std::uint8_t>(y * 3), 90, 255);
    }
  }
  TextureStore store(false);
  store.apply_texture_sets(std::vector<std::pair<tk::TextureId, tk::ImageDelta>>{
      {kTexture, {image, tk::TextureOptions::linear(), std::nullopt}}});
  return store;
}

// The value serves as benchmark argument, random seed, and index into both kClassNames and the
// scene array of BM_SyntheticClass, so all of these follow this order.
enum Class { kSolid = 0, kGouraud = 1, kTextured = 2, kGeneral = 3 };
const char* const kClassNames[] = {"solid", "gouraud", "textured", "general"};

// 2000 triangles of 2 to 40 pixels a side, of one class.
Scene synthetic(Class c) {
  Scene s;
  s.store = synthetic_store();
  // Each class has its own repeatable sequence, so the triangles differ between classes in place
  // and size, not only in attributes. Pixels per second takes that difference into account.
  std::mt19937 rng(static_cast<unsigned>(c));
  // Positions stay below 600 and sides reach at most 40, which keeps each triangle within the 640
  // pixels of width.
  std::uniform_real_distribution<float> pos(0, static_cast<float>(kWidth - 40)), side(2, 40), uv(0, 1);
  ScreenMesh m;
  m.texture_id = kTexture;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    // The remainder folds the range of 0 to 600 into 0 to 360, leaving 40 pixels for the side: 500
    // becomes 140.
    const float x = pos(rng), y = std::fmod(pos(rng), static_cast<float>(kHeight - 40));
    // Setting the top bit keeps the alpha at 128 or more: 0x12345678 becomes 0x92345678. The
    // per-vertex colours below are plain random words and may have any alpha.
    const std::uint32_t colour = static_cast<std::uint32_t>(rng()) | 0x80000000u;
    const bool vary_uv = c == kTextured || c == kGeneral;
    const bool vary_colour = c == kGouraud || c == kGeneral;
    for (int k = 0; k < 3; ++k) {
      // Vertex 0 is the corner, 1 lies to its right and 2 below it. All triangles thus share one
      // winding, and with sides of at least 2 none is degenerate.
      const float dx = k == 1 ? side(rng) : 0.0f, dy = k == 2 ? side(rng) : 0.0f;
      m.vertices.push_back({x + dx, y + dy, vary_uv ? uv(rng) : 0.0f, vary_uv ? uv(rng) : 0.0f,
                            vary_colour ? static_cast<std::uint32_t>(rng()) : colour});
    }
    // No vertices are shared: triangle 2 uses 6, 7 and 8.
    m.indices.insert(m.indices.end(), {3 * i, 3 * i + 1, 3 * i + 2});
  }
  s.triangles = 2000;
  s.meshes.push_back({std::move(m), tk::Rect{{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}}});
  return s;
}

// A toolkit frame: panels, buttons, rounded and blurred rectangles, circles,
// paths and text; with `rects_and_glyphs`, only rectangles and text.
Scene toolkit_frame(bool rects_and_glyphs) {
  tk::Harness h({{static_cast<float>(kWidth), static_cast<float>(kHeight)}, 1.0f, 0.0, tk::Theme::Dark});
  const auto ui = [rects_and_glyphs](tk::Context& ctx) {
    tk::Painter p = ctx.layer_painter(tk::LayerId::background());
    const tk::Visuals& vis = ctx.style()->visuals;
    p.rect_filled({{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}}, {}, vis.panel_fill);
    for (int row = 0; row < 12; ++row) {
      for (int col = 0; col < 6; ++col) {
        // The last column ends at 10 + 5 * 105 + 96 = 631 and the last row at 10 + 11 * 32 + 24 =
        // 386, so the whole grid fits the surface.
        const tk::Pos2 at{10.0f + 105.0f * static_cast<float>(col), 10.0f + 32.0f * static_cast<float>(row)};
        p.rect_filled({at, at + tk::Vec2{96, 24}}, {}, vis.widgets.inactive.bg_fill);
        p.text(at + tk::Vec2{6, 5}, tk::Align2::left_top(), "Button 42", tk::FontId::proportional(13.0f),
               tk::Color32::from_gray(220));
        // Two cells in each row qualify, 24 of the 72, so the rounded and round shapes are mixed
        // in among the plain ones.
        if (!rects_and_glyphs && (row + col) % 3 == 0) {
          p.rect({at, at + tk::Vec2{96, 24}}, tk::CornerRadius::same(6), tk::TRANSPARENT,
                 tk::Stroke(1.0f, vis.hyperlink_color));
          p.circle_filled(at + tk::Vec2{86, 12}, 5.0f, vis.warn_fg_color);
        }
      }
    }
  };
  h.run(ui);
  h.run(ui);
  Scene s;
  // The whole history is replayed in order, not just the latest delta, so that textures set by the
  // earlier run are present for the meshes taken below.
  for (const tk::TexturesDelta& d : h.texture_history()) s.store.apply_texture_sets(d.set);
  for (const tk::ClippedPrimitive& c : h.primitives()) {
    // Primitives that hold something other than a mesh give a null pointer here and are left out,
    // as are empty meshes.
    const auto* mesh = std::get_if<tk::Mesh>(&c.primitive);
    if (mesh == nullptr || mesh->is_empty()) continue;
    // The conversion takes this box as an argument; the scene does not keep it.
    tk::Rect box = tk::Rect::nothing();
    s.meshes.push_back({to_screen_mesh(*mesh, false, 1.0f, box), c.clip_rect});
    s.triangles += mesh->indices.size() / 3;
  }
  return s;
}

bool use_level(benchmark::State& state, SimdLevel level) {
  if (!simd_level_supported(level)) {
    state.SkipWithError("this processor lacks the level");
    return false;
  }
  return true;
}

// Times whole frames of a scene, clearing included, and reports rates from per-frame counts. The
// scene is built by the caller beforehand, so its construction stays out of the timing.
void draw_scene(benchmark::State& state, const Scene& scene, SimdLevel level, RasterPrecision precision, bool rect,
                bool specialize, const std::string& label) {
  if (!use_level(state, level)) return;
  std::vector<std::uint32_t> pixels(kWidth * kHeight);
  const PixelSurface target(pixels.data(), pixels.size(), kWidth, kHeight);
  for (auto _ : state) {
    // Each frame starts from zeroed pixels, so blending does not build up over iterations. The
    // clear of 256,000 words is part of the measured time and weighs more on scenes with little
    // coverage.
    std::fill(pixels.begin(), pixels.end(), 0u);
    for (const auto& [mesh, clip] : scene.meshes) {
      rasterize_mesh(precision, level, scene.store, target, clip, mesh, 0, 0, specialize, rect);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  // This counter kind multiplies the value by the iterations and divides by the time, so it takes
  // the count of one frame: 2000 triangles in 1 ms make 2 million per second.
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(scene.triangles), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pixels/s"] = benchmark::Counter(covered_pixels(scene), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(label + ", " + simd_level_name(level) + (precision == RasterPrecision::Fine ? ", fine" : ", coarse") +
                 (rect ? ", rect path on" : ", rect path off"));
}

void BM_SyntheticClass(benchmark::State& state) {
  const auto c = static_cast<Class>(state.range(0));
  // Built on the first call and reused by all later argument sets, outside the timed loop. The
  // order has to match Class, since c is the index.
  static const Scene scenes[] = {synthetic(kSolid), synthetic(kGouraud), synthetic(kTextured), synthetic(kGeneral)};
  draw_scene(state, scenes[c], static_cast<SimdLevel>(state.range(1)), static_cast<RasterPrecision>(state.range(2)),
             true, true, kClassNames[c]);
}
BENCHMARK(BM_SyntheticClass)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}, {0, 1}})->ArgNames({"class", "level", "coarse"});

void BM_ToolkitFrame(benchmark::State& state) {
  static const Scene frame = toolkit_frame(false);
  draw_scene(state, frame, static_cast<SimdLevel>(state.range(0)), static_cast<RasterPrecision>(state.range(1)),
             state.range(2) != 0, true, "toolkit frame");
}
BENCHMARK(BM_ToolkitFrame)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})->ArgNames({"level", "coarse", "rect"});

void BM_RectsAndGlyphsFrame(benchmark::State& state) {
  static const Scene frame = toolkit_frame(true);
  // The level is the detected one and the precision is fixed, so the two runs differ in the
  // rectangle path alone.
  draw_scene(state, frame, detect_simd_level(), RasterPrecision::Fine, state.range(0) != 0, true,
             "rectangles and glyphs");
}
BENCHMARK(BM_RectsAndGlyphsFrame)->Arg(0)->Arg(1)->ArgName("rect");

// The reference rasteriser of the tests on the toolkit frame, for scale.
void BM_ReferenceToolkitFrame(benchmark::State& state) {
  // A static local of this function, hence a separate copy from the one in BM_ToolkitFrame, though
  // built by the same call.
  static const Scene frame = toolkit_frame(false);
  std::vector<std::uint32_t> pixels(kWidth * kHeight);
  for (auto _ : state) {
    std::fill(pixels.begin(), pixels.end(), 0u);
    for (const auto& [mesh, clip] : frame.meshes) {
      const PixelClip c = pixel_clip_of(clip, kWidth, kHeight);
      reference::draw(kFineScale, mesh, *frame.store.texture(mesh.texture_id), c, 0, 0, pixels, kWidth);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(frame.triangles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReferenceToolkitFrame)->Unit(benchmark::kMillisecond);

// The same span solving with a 64-bit division per bounding edge.
[[gnu::noinline]] std::optional<std::pair<std::int64_t, std::int64_t>> span_dividing(
    const std::array<std::int64_t, 3>& v, const std::array<EdgeEquation, 3>& edges, std::int64_t n) {
  std::int64_t start = 0, end = n;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t d = edges[i].x_step;
    // A negative edge that does not rise never reaches zero, so the row is empty. Otherwise the
    // start is the first column at zero or above: -7 with step 3 gives 6 / 3 + 1 = 3, and -6 gives
    // 5 / 3 + 1 = 2, where the value is exactly 0.
    if (v[i] < 0) {
      if (d <= 0) return std::nullopt;
      start = std::max(start, (-v[i] - 1) / d + 1);
    } else if (d < 0) {
      // The end is one past the last column still at zero or above: 7 with step -3 gives 7 / 3 + 1
      // = 3, as column 2 holds 1 and column 3 holds -2. An edge that starts at zero or above and
      // does not fall sets no bound.
      end = std::min(end, v[i] / -d + 1);
    }
  }
  if (start < end) return std::pair{start, end};
  return std::nullopt;
}

// Solves all rows of 256 fixed triangles per iteration. Both variants get the same triangles from
// the same seed, and the divisors are prepared before the loop, so their preparation is not
// measured.
void BM_SpanSolving(benchmark::State& state) {
  const bool prepared = state.range(0) != 0;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> pos(0, 600);
  std::vector<std::pair<TriangleSetup, EdgeDivisors>> setups;
  // Larger than the range of the positions, so the clip cuts off no triangle.
  const PixelClip clip{0, 0, 1024, 1024};
  while (setups.size() < 256) {
    std::array<tk::Pos2, 3> p{tk::Pos2{pos(rng), pos(rng)}, tk::Pos2{pos(rng), pos(rng)}, tk::Pos2{pos(rng), pos(rng)}};
    // Brings random triangles to the winding that synthetic() builds. With (0, 0), (0, 10), (10,
    // 0) the test is 100 > 0, and the swap puts the point on the right second and the lower one
    // third.
    if ((p[2].x - p[0].x) * (p[1].y - p[0].y) > (p[2].y - p[0].y) * (p[1].x - p[0].x)) std::swap(p[1], p[2]);
    // Triangles that the setup turns down are skipped, and the loop draws on until 256 are
    // accepted.
    if (const auto s = setup_triangle<kFineScale>(clip, p)) setups.push_back({*s, prepare_edge_divisors(*s)});
  }
  std::int64_t rows = 0;
  for (auto _ : state) {
    for (const auto& [s, d] : setups) {
      std::array<std::int64_t, 3> v{s.edges[0].value, s.edges[1].value, s.edges[2].value};
      for (std::int64_t y = s.y0; y < s.y1; ++y) {
        const std::array<std::int64_t, 3> b{v[0] + s.biases[0], v[1] + s.biases[1], v[2] + s.biases[2]};
        auto span = prepared ? span_for_row(b, s.edges, s.x1 - s.x0, d) : span_dividing(b, s.edges, s.x1 - s.x0);
        benchmark::DoNotOptimize(span);
        for (std::size_t k = 0; k < 3; ++k) v[k] += s.edges[k].y_step;
        ++rows;
      }
    }
  }
  // The rows were summed over all iterations, so this is a plain rate; the iteration-invariant
  // kind would multiply by the iterations again.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.SetLabel(prepared ? "prepared divisors" : "64-bit division");
}
BENCHMARK(BM_SpanSolving)->Arg(1)->Arg(0)->ArgName("prepared");

// The order matters beyond indexing kFillNames: kinds from kFillN on are the library calls, and
// the label omits the level for them by comparing with kFillN.
enum Fill { kOpaque = 0, kBlended = 1, kAlphaZero = 2, kDirect = 3, kSampled = 4, kFillN = 5, kMemcpy = 6 };
const char* const kFillNames[] = {"opaque",           "blended",     "blended alpha 0", "textured direct copy",
                                  "textured sampled", "std::fill_n", "std::memcpy"};

void BM_Fill(benchmark::State& state) {
  const auto kind = static_cast<Fill>(state.range(0));
  const auto level = static_cast<SimdLevel>(state.range(1));
  const auto n = static_cast<std::size_t>(state.range(2));
  if (!use_level(state, level)) return;
  const std::size_t rows = 64;
  // Not reset between iterations, so the blended kinds work on their own earlier result.
  std::vector<std::uint32_t> pixels(n * rows, 0x80402010u);
  const PixelSurface target(pixels.data(), pixels.size(), n, rows);
  // One texel per pixel: a texture one texel larger than the rectangle each way.
  tk::ColorImage image(n + 1, rows + 1, tk::Color32::from_rgba_premultiplied(40, 80, 120, 200));
  TextureStore store(false);
  store.apply_texture_sets(std::vector<std::pair<tk::TextureId, tk::ImageDelta>>{
      {kTexture, {image, tk::TextureOptions::nearest(), std::nullopt}}});
  const RasterTexture& texture = *store.texture(kTexture);
  TriangleParams p;
  p.clip = {0, 0, n, rows};
  p.box_min = {0, 0};
  p.box_max = {static_cast<float>(n), static_cast<float>(rows)};
  // For the direct kind the coordinates span exactly n of the n + 1 texels: with n = 4, 0.8 of 5
  // texels is 4 for 4 pixels. At 0.9 it would be 4.5 texels for 4 pixels, which is no longer one
  // to one.
  const float u1 = kind == kDirect ? static_cast<float>(n) / static_cast<float>(n + 1) : 0.9f;
  const float v1 = kind == kDirect ? static_cast<float>(rows) / static_cast<float>(rows + 1) : 0.9f;
  p.uvs = {tk::Pos2{0, 0}, tk::Pos2{u1, 0}, tk::Pos2{u1, v1}};
  p.uniform_color_word = 0xFFFFFFFFu;
  // The blended kind with alpha 0 keeps nonzero colour bytes, so the word as a whole is not zero.
  p.solid_color_word = kind == kAlphaZero ? 0x00102030u : kind == kOpaque ? 0xFF102030u : 0x80102030u;
  const auto plan = plan_textured_rect(texture, p);
  // Without this check a change in the planning rules could let the run time the sampled path
  // under the label of the direct copy.
  if (kind == kDirect && !(plan && plan->direct)) {
    state.SkipWithError("the fixture does not take the direct copy");
    return;
  }
  for (auto _ : state) {
    switch (kind) {
      case kOpaque: target.fill_rect_opaque(level, p); break;
      case kBlended:
      case kAlphaZero: target.fill_rect_blended(level, p); break;
      case kDirect:
      case kSampled: fill_rect_textured(level, target, texture, p); break;
      case kFillN:
        // Writes the same word over the same area as the opaque fill, which makes the two times
        // comparable.
        for (std::size_t y = 0; y < rows; ++y) std::fill_n(pixels.data() + y * n, n, 0xFF102030u);
        break;
      case kMemcpy:
        // The pitches differ: texture rows are n + 1 texels long and surface rows n, so with n = 4
        // row 2 is read from 10 and written to 8.
        for (std::size_t y = 0; y < rows; ++y)
          std::memcpy(pixels.data() + y * n, texture.pixels.data() + y * (n + 1), n * 4);
        break;
    }
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n * rows));
  state.SetLabel(std::string(kFillNames[kind]) + (kind >= kFillN ? "" : std::string(", ") + simd_level_name(level)));
}
// The first product gives 105 runs and the second adds 14. The library calls ignore the level, so
// they run with level 0 alone.
BENCHMARK(BM_Fill)
    ->ArgsProduct({{kOpaque, kBlended, kAlphaZero, kDirect, kSampled}, {0, 1, 2}, {1, 3, 4, 31, 32, 64, 1280}})
    ->ArgsProduct({{kFillN, kMemcpy}, {0}, {1, 3, 4, 31, 32, 64, 1280}})
    ->ArgNames({"fill", "level", "pixels"});

}  // namespace
