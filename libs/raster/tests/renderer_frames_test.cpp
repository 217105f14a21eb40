// Whole toolkit frames through the renderer: change detection across
// unchanged, hovered, pressed, scrolled and resized frames, the two paths
// against each other and against the reference rasteriser, and the same
// pixels at every level and pool size.

#include <functional>
#include <string>

#include "levels.hpp"
#include "renderer_fixture.hpp"
#include "toolkit_scenes.hpp"

namespace tambrelo::raster {
namespace {

using namespace test;
using toolkit::Harness;
using toolkit::Theme;
using toolkit::Vec2;

// A stage that paints every frame it runs through its renderers.
struct Stage {
  explicit Stage(Theme theme = Theme::Dark, float ppp = 1.0f, Vec2 size = kStageScreen)
      : harness({size, ppp, 0.0, theme}),
        ppp(ppp),
        width(static_cast<std::size_t>(size.x * ppp)),
        height(static_cast<std::size_t>(size.y * ppp)) {}

  const std::vector<ClippedPrimitive>& run() {
    harness.run([&](toolkit::Context& ctx) { stage_scene(ctx, state, layout); });
    return harness.primitives();
  }
  std::vector<std::uint32_t> paint(SoftwareRenderer& r) {
    Canvas target(width, height);
    r.paint(target.surface(), harness.primitives(), harness.textures_delta(), ppp);
    return target.pixels;
  }
  // The latest frame as a renderer that never saw the earlier ones paints it.
  std::vector<std::uint32_t> paint_fresh() {
    SoftwareRenderer fresh(false, 1);
    for (const TexturesDelta& d : harness.texture_history()) fresh.apply_texture_sets(d.set);
    Canvas target(width, height);
    fresh.paint(target.surface(), harness.primitives(), {}, ppp);
    return target.pixels;
  }
  std::vector<std::uint32_t> step(SoftwareRenderer& r) {
    harness.advance(1.0 / 60.0);
    run();
    return paint(r);
  }

  Harness harness;
  StageState state;
  StageLayout layout;
  float ppp;
  std::size_t width, height;
};

// Every layer rasterised in the latest paint lies inside the area (pixels,
// with a pixel for feathering).
void expect_fresh_layers_inside(const SoftwareRenderer& r, Rect area, float ppp, const char* what) {
  const auto fresh = fresh_layers(r);
  EXPECT_FALSE(fresh.empty()) << what;
  EXPECT_EQ(fresh.size(), r.changed_count()) << what;
  for (const PrimitiveLayer* l : fresh) {
    EXPECT_GE(static_cast<float>(l->origin_x) + 1.0f, area.min.x * ppp) << what;
    EXPECT_GE(static_cast<float>(l->origin_y) + 1.0f, area.min.y * ppp) << what;
    EXPECT_LE(static_cast<float>(l->origin_x + l->width), area.max.x * ppp + 1.0f) << what;
    EXPECT_LE(static_cast<float>(l->origin_y + l->height), area.max.y * ppp + 1.0f) << what;
  }
}

TEST(RendererFrames, AnUnchangedFrameRasterisesAndComposesNothing) {
  for (float ppp : {1.0f, 2.0f}) {
    Stage stage(Theme::Light, ppp);
    auto r = make_renderer(4);
    stage.step(*r);
    stage.step(*r);
    EXPECT_GT(r->changed_count(), 0u);
    const auto before = stage.step(*r);
    const auto after = stage.step(*r);
    EXPECT_EQ(r->changed_count(), 0u) << ppp;
    EXPECT_EQ(dirty_tiles(*r), 0u) << ppp;
    EXPECT_GT(covered_tiles(*r), 0u) << ppp;
    EXPECT_EQ(after, before) << ppp;
  }
}

TEST(RendererFrames, HoverPressAndScrollReRasteriseOnlyTheirArea) {
  for (float ppp : {1.0f, 2.0f}) {
    Stage stage(Theme::Dark, ppp);
    auto r = make_renderer(4);
    for (int i = 0; i < 3; ++i) stage.step(*r);
    const Rect button = stage.layout.button;
    stage.harness.move_pointer(button.center());
    stage.step(*r);
    expect_fresh_layers_inside(*r, stage.layout.button_area, ppp, "hover");
    stage.harness.press();
    stage.step(*r);
    expect_fresh_layers_inside(*r, stage.layout.button_area, ppp, "press");
    stage.harness.release();
    stage.step(*r);
    stage.harness.move_pointer(
        {stage.layout.list_area.center().x, stage.layout.list_area.max.y - 30});  // below the popup
    stage.step(*r);
    stage.step(*r);
    stage.harness.scroll({0.0f, -40.0f});
    stage.step(*r);
    EXPECT_EQ(stage.state.list_offset, 40.0f);
    expect_fresh_layers_inside(*r, stage.layout.list_area, ppp, "scroll");
    stage.step(*r);
    EXPECT_EQ(r->changed_count(), 0u) << "the frame after the scroll";
    // The frame after all that is as a fresh renderer paints it.
    EXPECT_EQ(stage.step(*r), stage.paint_fresh()) << ppp;
  }
}

TEST(RendererFrames, AHeldKeyReRasterisesOnlyTheKeyboard) {
  Stage stage;
  auto r = make_renderer(4);
  for (int i = 0; i < 3; ++i) stage.step(*r);
  stage.state.held_key = 39;
  stage.step(*r);
  expect_fresh_layers_inside(*r, stage.layout.keyboard_area, 1.0f, "held key");
  EXPECT_LE(dirty_tiles(*r), r->tiles_x() * 3);
}

TEST(RendererFrames, AResizeRedrawsEverythingAsAFreshRendererDoes) {
  // Sizes in turn, from the stage's: wider (memory the frame never had),
  // smaller then back (memory that still holds an older paint's pixels), and
  // large enough for huge pages then back.
  struct Case {
    const char* what;
    std::vector<Vec2> sizes;
  };
  const Vec2 s = kStageScreen;
  for (const Case& c :
       {Case{"a column wider", {{s.x + 1, s.y}}}, Case{"a column narrower and back", {{s.x - 1, s.y}, s}},
        Case{"half as large and back", {{s.x / 2, s.y / 2}, s}},
        Case{"twice as large and back", {{s.x * 2, s.y * 2}, s}}}) {
    Stage stage;
    auto r = make_renderer(4);
    for (int i = 0; i < 3; ++i) stage.step(*r);
    for (const Vec2 size : c.sizes) {
      stage.harness.set_screen_size(size);
      stage.width = static_cast<std::size_t>(size.x);
      stage.height = static_cast<std::size_t>(size.y);
      stage.run();
      stage.run();
      const auto resized = stage.paint(*r);
      EXPECT_TRUE(r->resized()) << c.what;
      EXPECT_EQ(r->changed_count(), r->layers().size()) << c.what;
      EXPECT_EQ(resized, stage.paint_fresh()) << c.what << " at " << size.x << " x " << size.y;
    }
  }
}

// One panel of widgets drawn as one primitive, as the program's stage
// draws much of itself: rounded fills, strokes, circles, a gradient, a
// blurred shadow and text in a grid, over several tile rows.
struct Panel {
  int lit = -1;        // the widget drawn in the selection colour
  float shift = 0.0f;  // points widget 5 moves right
  bool extra = false;  // one more widget in the middle of the list
  std::string caption = "Gain";

  void show(toolkit::Context& ctx) const {
    using namespace toolkit;
    const Visuals& vis = ctx.style()->visuals;
    Painter p = ctx.layer_painter(LayerId::background());
    p.rect_filled({{0, 0}, {300, 260}}, CornerRadius{}, vis.panel_fill);
    for (int i = 0; i < 24; ++i) {
      const int row = i / 6;
      const Pos2 at{8.0f + 48.0f * static_cast<float>(i % 6) + (i == 5 ? shift : 0.0f),
                    8.0f + 40.0f * static_cast<float>(row)};
      const Color32 fill = i == lit ? vis.selection.bg_fill : vis.widgets.inactive.bg_fill;
      p.rect_blurred({at + Vec2{1, 2}, at + Vec2{41, 34}}, CornerRadius::same(4), vis.window_shadow.color, 3.0f);
      p.rect({at, at + Vec2{40, 32}}, CornerRadius::same(4), fill, Stroke(1.0f, vis.widgets.hovered.bg_fill));
      p.circle(at + Vec2{12, 16}, 7.5f, vis.faint_bg_color, Stroke(1.5f, vis.hyperlink_color));
      p.text(at + Vec2{22, 10}, Align2::left_top(), i == 9 ? caption : std::to_string(i), FontId::proportional(11),
             vis.text_color());
      if (extra && i == 11) p.circle_filled(at + Vec2{30, 26}, 3.0f, vis.warn_fg_color);
    }
  }
};

TEST(RendererFrames, AChangeInsideOnePrimitiveDrawsOnlyItsRowsAgainAndPaintsAsAFreshRendererDoes) {
  for (float ppp : {1.0f, 2.0f}) {
    Harness h({{300, 260}, ppp, 0.0, Theme::Dark});
    const auto width = static_cast<std::size_t>(300 * ppp), height = static_cast<std::size_t>(260 * ppp);
    Panel panel;
    auto r = make_renderer(4);
    // A second renderer keeps its window's pixels from paint to paint, as
    // the software host does, and writes only the tiles that changed.
    auto kept = make_renderer(2);
    Canvas window(width, height, 0x12345678u);
    const auto paint = [&] {
      h.advance(1.0 / 60.0);
      h.run([&](toolkit::Context& ctx) { panel.show(ctx); });
      Canvas target(width, height);
      r->paint(target.surface(), h.primitives(), h.textures_delta(), ppp);
      kept->paint_replacing(window.surface(), h.primitives(), h.textures_delta(), ppp, TargetHolds::LastPaint);
      SoftwareRenderer fresh(false, 1);
      for (const TexturesDelta& d : h.texture_history()) fresh.apply_texture_sets(d.set);
      Canvas expected(width, height);
      fresh.paint(expected.surface(), h.primitives(), {}, ppp);
      EXPECT_EQ(target.pixels, expected.pixels) << "ppp " << ppp;
      EXPECT_EQ(window.pixels, expected.pixels) << "kept window, ppp " << ppp;
    };
    paint();
    paint();
    ASSERT_EQ(r->changed_count(), 0u);
    struct Change {
      const char* what;
      std::function<void()> apply;
      int patched;  // 1: drawn again in part, 0: whole, -1: either
    };
    const std::vector<Change> changes{
        {"a widget lights up", [&] { panel.lit = 14; }, 1},
        {"it goes dark, another lights", [&] { panel.lit = 3; }, 1},
        {"a widget moves a third of a point", [&] { panel.shift = 0.33f; }, 1},
        {"a widget is added in the middle", [&] { panel.extra = true; }, 1},
        {"a caption changes length (glyphs the atlas has)", [&] { panel.caption = "Gainin"; }, 1},
        {"everything returns", [&] { panel = Panel{}; }, -1},
    };
    for (const Change& c : changes) {
      c.apply();
      paint();
      const auto fresh = fresh_layers(*r);
      ASSERT_EQ(fresh.size(), 1u) << c.what;
      if (c.patched >= 0) {
        EXPECT_EQ(fresh.front()->patched, c.patched == 1) << c.what;
      }
      if (c.patched == 1) {
        EXPECT_LT(dirty_tiles(*r), covered_tiles(*r) / 2) << c.what;
        EXPECT_GT(dirty_tiles(*r), 0u) << c.what;
      }
      paint();
      EXPECT_EQ(r->changed_count(), 0u) << c.what;
      EXPECT_EQ(dirty_tiles(*r), 0u) << c.what;
    }
  }
}

std::vector<std::uint32_t> paint_still(const StillFrame& f, bool tiled, std::size_t threads = 1,
                                       SimdLevel level = detect_simd_level(),
                                       std::span<const ClippedPrimitive> only = {}) {
  auto r = make_renderer(threads, tiled);
  r->lower_simd_level(level);
  Canvas target(f.width, f.height);
  r->paint(target.surface(), only.empty() ? std::span<const ClippedPrimitive>(f.primitives) : only, f.textures, f.ppp);
  return target.pixels;
}

class WholeFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(WholeFrames, BothPathsAgreeWithEachOtherAndTheReference) {
  const auto [stage_like, theme, ppp] = GetParam();
  const std::string name = "renderer-" + frame_case_name(GetParam());
  const StillFrame f = still_frame(stage_like, theme, ppp);
  TextureStore store(false);
  store.apply_texture_sets(f.textures.set);

  // Each mesh alone: the same pixels by either path, except next to a clip
  // edge that cuts the mesh (a vertex left of or above the layer's origin
  // truncates the other way there).
  std::size_t cut = 0;
  for (const ClippedPrimitive& p : f.primitives) {
    const auto* mesh = std::get_if<toolkit::Mesh>(&p.primitive);
    if (mesh == nullptr || mesh->is_empty()) continue;
    Rect box{{3.4028235e38f, 3.4028235e38f}, {-3.4028235e38f, -3.4028235e38f}};
    to_screen_mesh(*mesh, false, ppp, box);
    const Rect clip = scaled_clip(p, ppp);
    const bool inside =
        box.min.x >= clip.min.x && box.min.y >= clip.min.y && box.max.x <= clip.max.x && box.max.y <= clip.max.y;
    cut += inside ? 0 : 1;
    const std::span<const ClippedPrimitive> one(&p, 1);
    const auto tiled = paint_still(f, true, 1, detect_simd_level(), one);
    const auto direct = paint_still(f, false, 1, detect_simd_level(), one);
    std::vector<bool> off_edge(tiled.size());
    bool any = false;
    for (std::size_t y = 0; y < f.height; ++y) {
      for (std::size_t x = 0; x < f.width; ++x) {
        const std::size_t i = y * f.width + x;
        const auto near = [](std::size_t at, float edge) {
          return std::abs(static_cast<float>(at) + 0.5f - edge) <= 1.5f;
        };
        const bool by_edge =
            !inside && (near(x, clip.min.x) || near(x, clip.max.x) || near(y, clip.min.y) || near(y, clip.max.y));
        off_edge[i] = tiled[i] != direct[i] && !by_edge;
        any = any || off_edge[i];
      }
    }
    if (any) {
      ADD_FAILURE() << name << ", primitive " << (&p - f.primitives.data()) << (inside ? " (inside its clip)" : "")
                    << ": the paths differ; "
                    << picture_mismatch(name + "-single", direct, tiled, off_edge, f.width, f.height);
      break;
    }
  }
  if (stage_like) {
    EXPECT_LT(cut, f.primitives.size()) << "some meshes lie inside their clip";
  }

  // The whole frame: within 2 of the reference rasteriser by either path
  // (on the small scene; the stage's clips are too large for its per-pixel tests).
  std::vector<std::uint32_t> expected(f.width * f.height, 0u);
  for (const ClippedPrimitive& p : stage_like ? std::span<const ClippedPrimitive>() : std::span(f.primitives)) {
    const auto* mesh = std::get_if<toolkit::Mesh>(&p.primitive);
    if (mesh == nullptr || mesh->is_empty()) continue;
    Rect box{{3.4028235e38f, 3.4028235e38f}, {-3.4028235e38f, -3.4028235e38f}};
    const ScreenMesh s = to_screen_mesh(*mesh, false, ppp, box);
    const RasterTexture* texture = store.texture(s.texture_id);
    if (texture == nullptr) continue;
    reference::draw(kFineScale, s, *texture, reference_clip(scaled_clip(p, ppp), f.width, f.height), 0, 0, expected,
                    f.width);
  }
  const auto tiled = paint_still(f, true, 1);
  const auto direct = paint_still(f, false, 1);
  write_png(picture_path(name + ".png"), tiled, f.width, f.height);
  int worst_tiled = 0, worst_direct = 0;
  if (stage_like) expected = direct;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    worst_tiled = std::max(worst_tiled, channel_distance(expected[i], tiled[i]));
    worst_direct = std::max(worst_direct, channel_distance(expected[i], direct[i]));
  }
  EXPECT_LE(worst_tiled, 2) << name << ": "
                            << picture_mismatch(name + "-tiled", expected, tiled, {}, f.width, f.height);
  EXPECT_LE(worst_direct, 2) << name << ": "
                             << picture_mismatch(name + "-direct", expected, direct, {}, f.width, f.height);

  // The same bytes at every level and on one or four threads.
  EXPECT_EQ(paint_still(f, true, 4), tiled) << name << " on four threads";
  for (SimdLevel level : kAllLevels) {
    if (!runs_level(level)) return;
    EXPECT_EQ(paint_still(f, true, 1, level), tiled) << name << " at " << simd_level_name(level);
  }
}

INSTANTIATE_TEST_SUITE_P(ScenesThemesAndScales, WholeFrames, kFrameCases,
                         [](const auto& info) { return frame_case_name(info.param); });

}  // namespace
}  // namespace tambrelo::raster
