// The renderer's direct path: what it draws, what it skips and the
// precision it chooses, against the mesh rasteriser called by hand.

#include <cmath>
#include <limits>

#include "renderer_fixture.hpp"

namespace tambrelo::raster {
namespace {

using namespace test;
using toolkit::Pos2;

TEST(DirectPath, ConstructionChoosesTheProcessorsLevelWithEveryOptionOn) {
  SoftwareRenderer r(true);
  EXPECT_EQ(r.simd_level(), detect_simd_level());
  EXPECT_TRUE(r.tiled);
  EXPECT_TRUE(r.rect_fast_path);
  EXPECT_TRUE(r.specialize_triangles);
  EXPECT_FALSE(r.resized());
  EXPECT_GE(r.concurrency(), 1u);
  r.lower_simd_level(SimdLevel::Scalar);
  EXPECT_EQ(r.simd_level(), SimdLevel::Scalar);
  r.lower_simd_level(SimdLevel::Avx2);  // never above the processor's choice
  // The request is held against the processor's level, not against the Scalar set just before, so
  // a renderer once lowered can go up again.
  EXPECT_EQ(r.simd_level(), detect_simd_level());
}

TEST(DirectPath, PaintCallbacksDrawNothingButTexturesAreStillSetAndFreed) {
  for (bool tiled : {false, true}) {
    auto r = make_renderer(1, tiled);
    // Loads the font texture in a paint of its own, so the free in the next delta has something to
    // remove.
    paint_once(*r, 8, 8, {}, white_atlas());
    TexturesDelta delta;
    delta.set.push_back({toolkit::TextureId::user(5),
                         {toolkit::ColorImage(2, 2, toolkit::WHITE), toolkit::TextureOptions::linear(), std::nullopt}});
    delta.free.push_back(toolkit::kFontTexture);
    const auto pixels = paint_once(*r, 8, 8, {callback_primitive(), callback_primitive()}, delta);
    EXPECT_EQ(pixels, std::vector<std::uint32_t>(64, 0u)) << (tiled ? "tiled" : "direct");
    EXPECT_NE(r->textures().texture(toolkit::TextureId::user(5)), nullptr);
    EXPECT_EQ(r->textures().texture(toolkit::kFontTexture), nullptr);
    EXPECT_EQ(r->textures().generation(toolkit::kFontTexture), 0u);
  }
}

// The same delta sets and frees the font texture. White pixels show that the free waits until the
// meshes are drawn, and the null lookup shows that it still happens within that paint.
TEST(DirectPath, TexturesFreedInAPaintStillServeItsMeshes) {
  auto r = make_renderer(1, false);
  TexturesDelta delta = white_atlas();
  delta.free.push_back(toolkit::kFontTexture);
  const auto pixels = paint_once(*r, 4, 4, {quad({{0, 0}, {4, 4}}, toolkit::WHITE)}, delta);
  EXPECT_EQ(pixels, std::vector<std::uint32_t>(16, 0xFFFFFFFFu));
  EXPECT_EQ(r->textures().texture(toolkit::kFontTexture), nullptr);
}

// A triangle whose long edge runs far to the right: only its left end is
// on the 64 x 8 target, where a steep edge passes pixel centres between
// the coarse and the fine fixed-point grids.
ClippedPrimitive long_triangle(float width) {
  // A quarter is exact in binary, so the box keeps precisely the width asked for: 0.25 + 8192.5 =
  // 8192.75 fits a float, and subtracting 0.25 gives 8192.5 again. A value such as 0.3 could round
  // and move a case across its limit.
  const float left = 0.25f;
  return triangle_primitive({left, 0.3f}, {left + width, 0.3f}, {20.37f, 7.9f}, toolkit::WHITE);
}

// Draws the primitive with a precision the caller names, leaving out the renderer's own choice,
// which makes the result the expected picture for that precision.
std::vector<std::uint32_t> by_hand(RasterPrecision precision, const ClippedPrimitive& p) {
  TextureStore store(false);
  store.apply_texture_sets(white_atlas().set);
  // Starts inverted, with min at the largest float and max at the lowest, so that a finite
  // position can only widen it. The box is not read afterwards, since the precision is already
  // given.
  Rect box{{3.4028235e38f, 3.4028235e38f}, {-3.4028235e38f, -3.4028235e38f}};
  const ScreenMesh mesh = to_screen_mesh(std::get<toolkit::Mesh>(p.primitive), false, 1.0f, box);
  Canvas c(64, 8);
  rasterize_mesh(precision, detect_simd_level(), store, c.surface(), p.clip_rect, mesh, 0, 0, true, true);
  return c.pixels;
}

TEST(DirectPath, BoxWidthChoosesThePrecisionOrNothing) {
  // The geometry tells the two precisions apart, so the table can tell which one drew.
  ASSERT_NE(by_hand(RasterPrecision::Fine, long_triangle(8192.0f)),
            by_hand(RasterPrecision::Coarse, long_triangle(8192.0f)));
  const std::vector<std::uint32_t> nothing(64 * 8, 0u);
  struct Case {
    float width;
    std::optional<RasterPrecision> drawn_with;
  };
  // Each limit is tried at its exact value and half a pixel above: up to 4096 draws fine, above
  // that up to 8192 draws coarse, and anything wider is skipped.
  for (const Case& c : {Case{8192.5f, std::nullopt}, Case{8192.0f, RasterPrecision::Coarse},
                        Case{4096.5f, RasterPrecision::Coarse}, Case{4096.0f, RasterPrecision::Fine}}) {
    auto r = make_renderer(1, false);
    const ClippedPrimitive p = long_triangle(c.width);
    const auto pixels = paint_once(*r, 64, 8, {p}, white_atlas());
    EXPECT_EQ(pixels, c.drawn_with ? by_hand(*c.drawn_with, p) : nothing) << "box " << c.width << " pixels wide";
    // Two blank pictures would also compare equal, so a case that should draw must leave some
    // pixels.
    if (c.drawn_with) {
      EXPECT_NE(pixels, nothing);
    }
  }
}

TEST(DirectPath, EmptyInvertedAndNanClipsDrawNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In order: zero width, zero height, left edge beyond the right, then NaN in the left edge, in
  // the bottom edge, and in top and right together. Comparisons with NaN are false, so a test
  // written only as "skip when max <= min" would let the last three through.
  const std::vector<Rect> clips{{{2, 0}, {2, 8}},   {{0, 3}, {8, 3}},   {{6, 0}, {2, 8}},
                                {{nan, 0}, {8, 8}}, {{0, 0}, {8, nan}}, {{0, nan}, {nan, 8}}};
  for (bool tiled : {false, true}) {
    for (const Rect& clip : clips) {
      auto r = make_renderer(1, tiled);
      const auto pixels = paint_once(*r, 8, 8, {quad({{0, 0}, {8, 8}}, toolkit::WHITE, clip)}, white_atlas());
      EXPECT_EQ(pixels, std::vector<std::uint32_t>(64, 0u))
          << (tiled ? "tiled" : "direct") << ", clip " << clip.min.x << "," << clip.min.y << " " << clip.max.x << ","
          << clip.max.y;
    }
  }
}

TEST(DirectPath, PixelsPerPointScalesPositionsAndClipsBeforeAnyTest) {
  // At scale 2 the clip (1..3.25 points) cuts at 6.5 pixels, and the
  // triangle's slanted edge lands where it would when drawn at twice the size.
  const Color32 c = Color32::from_rgba_premultiplied(90, 40, 10, 200);
  const ClippedPrimitive small =
      triangle_primitive({0.3f, 0.2f}, {7.1f, 1.3f}, {2.2f, 7.6f}, c, {{1.0f, 0.5f}, {3.25f, 8.0f}});
  // Every coordinate of the small triangle and its clip, doubled. Doubling a float changes only
  // its exponent, so 0.3f * 2 is exactly 0.6f and the two pictures can be compared bit for bit.
  const ClippedPrimitive large =
      triangle_primitive({0.6f, 0.4f}, {14.2f, 2.6f}, {4.4f, 15.2f}, c, {{2.0f, 1.0f}, {6.5f, 16.0f}});
  for (bool tiled : {false, true}) {
    auto a = make_renderer(1, tiled);
    auto b = make_renderer(1, tiled);
    const auto scaled = paint_once(*a, 16, 16, {small}, white_atlas(), 2.0f);
    EXPECT_EQ(scaled, paint_once(*b, 16, 16, {large}, white_atlas(), 1.0f)) << (tiled ? "tiled" : "direct");
    EXPECT_NE(scaled, std::vector<std::uint32_t>(256, 0u));
    // The clip's right edge, 3.25 * 2 = 6.5, falls in the middle of column 6, which is drawn while
    // column 7 is not. Rounding the clip to whole points before scaling would put the edge at 6 or
    // 8 and fail one of these two checks.
    EXPECT_NE(scaled[3 * 16 + 6], 0u) << "the pixel the scaled clip cuts";
    EXPECT_EQ(scaled[3 * 16 + 7], 0u) << "a pixel right of the scaled clip";
  }
}

TEST(DirectPath, BlendsOntoWhatTheTargetHolds) {
  auto r = make_renderer(1, false);
  // Loads the white atlas in advance, because the paint under test passes an empty delta.
  paint_once(*r, 1, 1, {}, white_atlas());
  Canvas target(2, 1, 0xFFFFFFFFu);
  const Color32 half = Color32::from_rgba_premultiplied(64, 64, 64, 128);
  r->paint(target.surface(), std::vector{quad({{0, 0}, {1, 1}}, half)}, {}, 1.0f);
  // Source-over on white: the destination keeps 255 - 128 = 127 of 255, so each colour is 64 + 127
  // = 191 and alpha is 128 + 127 = 255.
  EXPECT_EQ(target.pixels[0], pack_pixel(191, 191, 191, 255));
  // The quad ends at x = 1, so this pixel keeps its white only if paint does not clear the target
  // first.
  EXPECT_EQ(target.pixels[1], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tambrelo::raster
