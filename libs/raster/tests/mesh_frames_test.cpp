// Real toolkit frames (every shape kind and text, both themes, one and two
// pixels per point) drawn by the rasteriser and by the reference rasteriser.

#include <gtest/gtest.h>

#include "levels.hpp"
#include "mesh_fixture.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "toolkit_scenes.hpp"

namespace tambrelo::raster {
namespace {

using namespace tambrelo::toolkit;
using test::Canvas;

using test::kScreen;
using test::scene;

// What a test needs to draw one toolkit frame repeatedly: the shapes, the textures they refer to,
// and the surface size in pixels.
struct Frame {
  std::vector<ClippedPrimitive> primitives;
  TextureStore store{false};
  float ppp = 1.0f;
  std::size_t width = 0, height = 0;
};

// Builds the store by replaying the harness's whole texture history in order, not just the last
// delta, because a texture set in the first run is still needed by the second. Within a delta the
// sets go in before the frees.
Frame make_frame(Theme theme, float ppp) {
  Harness h({kScreen, ppp, 0.0, theme});
  h.run(scene);
  h.run(scene);  // a settled second frame
  Frame f;
  f.primitives = h.primitives();
  for (const TexturesDelta& d : h.texture_history()) {
    f.store.apply_texture_sets(d.set);
    f.store.free_textures(d.free);
  }
  f.ppp = ppp;
  // The screen size is in points, so it grows with the scale; the cast drops any fraction of a
  // pixel.
  f.width = static_cast<std::size_t>(kScreen.x * ppp);
  f.height = static_cast<std::size_t>(kScreen.y * ppp);
  return f;
}

using test::reference_clip;
using test::scaled_clip;

// Each primitive drawn in order; with `solid`, every vertex opaque white on
// the white texel, which leaves exactly each mesh's coverage.
template <class Draw>
void for_each_mesh(const Frame& f, bool solid, Draw draw) {
  for (const ClippedPrimitive& c : f.primitives) {
    const auto* mesh = std::get_if<Mesh>(&c.primitive);
    if (mesh == nullptr || mesh->is_empty()) continue;
    // The box starts inside out, with min at the largest float and max at the lowest, so that the
    // first point folded into it would set both corners. Nothing here reads it afterwards.
    Rect box{{3.4028235e38f, 3.4028235e38f}, {-3.4028235e38f, -3.4028235e38f}};
    ScreenMesh s = to_screen_mesh(*mesh, false, f.ppp, box);
    if (solid) {
      // The changes go to the converted copy, so the frame's own mesh keeps its texture and
      // colours for the later drawings.
      s.texture_id = kFontTexture;
      for (auto& v : s.vertices) v = {v.x, v.y, 0.0f, 0.0f, 0xFFFFFFFFu};
    }
    draw(s, scaled_clip(c, f.ppp));
  }
}

std::vector<std::uint32_t> rasterized(const Frame& f, SimdLevel level, bool specialize = true, bool rect = true) {
  Canvas canvas(f.width, f.height);
  // One canvas takes the meshes in frame order, since later meshes blend over earlier ones.
  for_each_mesh(f, false, [&](const ScreenMesh& s, const Rect& clip) {
    rasterize_mesh(RasterPrecision::Fine, level, f.store, canvas.surface(), clip, s, 0, 0, specialize, rect);
  });
  return canvas.pixels;
}

class ToolkitFrames : public ::testing::TestWithParam<std::tuple<Theme, float>> {};

TEST_P(ToolkitFrames, AgreeWithTheReferenceAtEveryLevel) {
  for (SimdLevel level : test::kAllLevels) {
    // One level that cannot run ends the test before anything is compared, because the comparisons
    // below use the levels without asking again.
    if (!test::runs_level(level)) return;
  }
  const auto [theme, ppp] = GetParam();
  const std::string name =
      std::string("raster-frame-") + (theme == Theme::Dark ? "dark" : "light") + (ppp == 1.0f ? "-1x" : "-2x");
  const Frame f = make_frame(theme, ppp);
  ASSERT_GT(f.primitives.size(), 0u);
  // The coverage pass dereferences the font texture without a check, so the test must stop here if
  // the store lacks it.
  ASSERT_NE(f.store.texture(kFontTexture), nullptr);

  // Coverage of every mesh, bit for bit, with and without the fast paths.
  std::size_t meshes = 0;
  // Each mesh gets buffers of its own, so a wrong pixel cannot hide under a mesh drawn over it.
  for_each_mesh(f, true, [&](const ScreenMesh& s, const Rect& clip) {
    ++meshes;
    std::vector<std::uint8_t> coverage(f.width * f.height, 0);
    std::vector<std::uint32_t> expected(f.width * f.height, 0);
    // Only the coverage decides here; the reference's pixels serve the picture written on a
    // mismatch.
    reference::draw(kFineScale, s, *f.store.texture(kFontTexture), reference_clip(clip, f.width, f.height), 0, 0,
                    expected, f.width, &coverage);
    for (bool fast : {true, false}) {
      Canvas canvas(f.width, f.height);
      rasterize_mesh(RasterPrecision::Fine, SimdLevel::Scalar, f.store, canvas.surface(), clip, s, 0, 0, fast, fast);
      std::vector<bool> differs(canvas.pixels.size());
      bool any = false;
      for (std::size_t i = 0; i < differs.size(); ++i) {
        // Only whether a pixel was touched counts: a coverage of 2 passes just like 1, because
        // triangles of one mesh may overlap.
        differs[i] = (canvas.pixels[i] != 0) != (coverage[i] > 0);
        any = any || differs[i];
      }
      if (any) {
        ADD_FAILURE() << name << ", mesh " << meshes << (fast ? "" : " (no fast paths)") << ": coverage differs; "
                      << test::picture_mismatch(name + "-coverage", expected, canvas.pixels, differs, f.width,
                                                f.height);
        // Leaves the lambda only, so the remaining meshes are still checked; a mesh reports at
        // most one failure.
        return;
      }
    }
  });
  // Without a single mesh the pass above would succeed without comparing anything.
  EXPECT_GT(meshes, 0u);

  // The frame's pixels: every level the same bytes, within 2 of the
  // reference, and within 1 without specialisation.
  const auto actual = rasterized(f, SimdLevel::Scalar);
  std::vector<std::uint32_t> expected(f.width * f.height, 0);
  for_each_mesh(f, false, [&](const ScreenMesh& s, const Rect& clip) {
    reference::draw(kFineScale, s, *f.store.texture(s.texture_id), reference_clip(clip, f.width, f.height), 0, 0,
                    expected, f.width);
  });
  // Written before the comparisons below, so the picture is there whether they pass or fail.
  test::write_png(test::picture_path(name + ".png"), actual, f.width, f.height);
  int worst = 0;
  for (std::size_t i = 0; i < actual.size(); ++i)
    worst = std::max(worst, test::channel_distance(expected[i], actual[i]));
  EXPECT_LE(worst, 2) << name << ": " << test::picture_mismatch(name, expected, actual, {}, f.width, f.height);
  for (SimdLevel level : {SimdLevel::Sse41, SimdLevel::Avx2}) {
    // The other levels are held to the scalar bytes, so the scalar comparison with the reference
    // covers them too.
    EXPECT_EQ(rasterized(f, level), actual) << name << " at " << simd_level_name(level);
  }
  // Both fast paths are off here. The result is measured against the specialised pixels, not the
  // reference, so it could be 3 away from the reference: 1 on top of the 2 allowed above.
  const auto general = rasterized(f, SimdLevel::Scalar, false, false);
  int off = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) off = std::max(off, test::channel_distance(general[i], actual[i]));
  EXPECT_LE(off, 1) << name << " without specialisation";
}

INSTANTIATE_TEST_SUITE_P(ThemesAndScales, ToolkitFrames,
                         ::testing::Combine(::testing::Values(Theme::Dark, Theme::Light),
                                            ::testing::Values(1.0f, 2.0f)),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, hence
                           // dark_1x here while the picture files use hyphens.
                           return std::string(std::get<0>(info.param) == Theme::Dark ? "dark" : "light") +
                                  (std::get<1>(info.param) == 1.0f ? "_1x" : "_2x");
                         });

// A picture of the fixtures for people: the frames at 1x in both themes, the
// fixture textures and a fan of random triangles of every class.
TEST(Gallery, IsWrittenBesideTheTestProgram) {
  // Two columns of 180 for the frames and three of 64 for the textures give 552 pixels across; the
  // fan lies in the 64 rows below the first 110.
  const std::size_t w = 2 * 180 + 3 * 64, h = 110 + 64;
  Canvas gallery(w, h, 0xFF202020u);
  for (int t = 0; t < 2; ++t) {
    const Frame f = make_frame(t == 0 ? Theme::Dark : Theme::Light, 1.0f);
    for_each_mesh(f, false, [&](const ScreenMesh& s, const Rect& clip) {
      // The clip must move by the same 180 pixels as the mesh offset; with only the mesh moved,
      // the second frame would be cut by the first one's clip.
      const Rect moved{clip.min + Vec2(static_cast<float>(t) * 180.0f, 0),
                       clip.max + Vec2(static_cast<float>(t) * 180.0f, 0)};
      rasterize_mesh(RasterPrecision::Fine, detect_simd_level(), f.store, gallery.surface(), moved, s,
                     static_cast<float>(t) * 180.0f, 0, true, true);
    });
  }
  const TextureStore store = test::fixture_store();
  const toolkit::TextureId ids[] = {test::kSmooth, test::kChecker, test::kSmoothMirror};
  for (std::size_t k = 0; k < 3; ++k) {
    const float x0 = 360.0f + 64.0f * static_cast<float>(k);
    // The mirrored texture runs from 0 to 2, so the picture shows what happens past coordinate 1.
    const float u1 = k == 2 ? 2.0f : 1.0f;
    const ScreenMesh quad = test::mesh_of(ids[k],
                                          {{x0, 0, 0, 0, 0xFFFFFFFFu},
                                           {x0 + 64, 0, u1, 0, 0xFFFFFFFFu},
                                           {x0, 64, 0, u1, 0xFFFFFFFFu},
                                           {x0 + 64, 64, u1, u1, 0xFFFFFFFFu}},
                                          {0, 1, 3, 0, 3, 2});
    rasterize_mesh(RasterPrecision::Fine, detect_simd_level(), store, gallery.surface(), {{0, 0}, {10000, 10000}}, quad,
                   0, 0, true, true);
  }
  // The seed is fixed, and a braced list is evaluated left to right, so the numbers go to the same
  // fields on each run.
  std::mt19937 rng(9);
  ScreenMesh fan = test::mesh_of(test::kSmooth, {}, {});
  for (std::uint32_t i = 0; i < 40; ++i) {
    const auto r = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int k = 0; k < 3; ++k) {
      // Odd triangles get random texture coordinates and even ones stay at (0, 0); two in three
      // are forced opaque. Together these reach the different triangle classes.
      fan.vertices.push_back({r(0, 360), r(112, 174), i % 2 ? r(0, 1) : 0.0f, i % 2 ? r(0, 1) : 0.0f,
                              static_cast<std::uint32_t>(rng()) | (i % 3 ? 0xFF000000u : 0u)});
    }
    std::array<ScreenVertex, 3> t{fan.vertices[3 * i], fan.vertices[3 * i + 1], fan.vertices[3 * i + 2]};
    // With y pointing down, (0,0), (1,0), (0,1) gives 0 > 1, false, and is kept as clockwise;
    // exchanging the last two gives 1 > 0 and is turned round. Only the indices change places, so
    // each vertex keeps its colour and coordinates.
    const bool ccw = (t[2].x - t[0].x) * (t[1].y - t[0].y) > (t[2].y - t[0].y) * (t[1].x - t[0].x);
    fan.indices.insert(fan.indices.end(), {3 * i, ccw ? 3 * i + 2 : 3 * i + 1, ccw ? 3 * i + 1 : 3 * i + 2});
  }
  rasterize_mesh(RasterPrecision::Fine, detect_simd_level(), store, gallery.surface(), {{0, 0}, {10000, 10000}}, fan, 0,
                 0, true, true);
  EXPECT_TRUE(test::write_png(test::picture_path("raster-gallery.png"), gallery.pixels, w, h));
}

}  // namespace
}  // namespace tambrelo::raster
