/*
 * Checks colour mixing and opacity byte by byte, then paints gradient rectangles, feathered lines
 * and the area under a line and inspects the meshes they add. Each painting runs in a fresh
 * harness for one frame, and the meshes are copied out for the test to read. Vertex order matters
 * throughout, because the tests pick out points, colours and triangles by index. Colours are
 * premultiplied, so many expected bytes are products of a channel and an alpha.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/wash.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;

// Halfway between 0 and 255 is 127.5, which becomes 128 from either side, and 10.5 becomes 11. A
// factor of -1 acts as 0 and one of 7 acts as 1.
TEST(MixColor, RoundsHalvesAwayFromZeroAndClampsTheFactor) {
  const Color32 a = Color32::from_rgb(0, 255, 10);
  const Color32 b = Color32::from_rgb(255, 0, 11);
  EXPECT_EQ(mix_color(a, b, 0.5f), Color32::from_rgb(128, 128, 11));
  EXPECT_EQ(mix_color(a, b, -1.0f), mix_color(a, b, 0.0f));
  EXPECT_EQ(mix_color(a, b, 7.0f), mix_color(a, b, 1.0f));
  EXPECT_EQ(mix_color(a, b, 0.0f), a);
  EXPECT_EQ(mix_color(a, b, 1.0f), b);
}

// In the second case both inputs are equal, so mixing leaves the bytes and the alpha at 100.
// Premultiplying then gives 100 x 100 / 255 = 39.2, stored as 39.
TEST(MixColor, TranslucentResultsArePremultipliedAfterMixing) {
  // Alpha 127.5 rounds to 128; the mixed bytes (128, 64, 0) are then
  // premultiplied by 128 / 255.
  EXPECT_EQ(mix_color(Color32::from_rgb(255, 128, 0), toolkit::TRANSPARENT, 0.5f),
            Color32::from_rgba_premultiplied(64, 32, 0, 128));
  // Stored bytes are mixed as they are: a premultiplied input is
  // premultiplied once more.
  EXPECT_EQ(mix_color(Color32::from_rgba_premultiplied(100, 100, 100, 100),
                      Color32::from_rgba_premultiplied(100, 100, 100, 100), 0.3f),
            Color32::from_rgba_premultiplied(39, 39, 39, 100));
}

TEST(MixColor, NoAlphaOrNoFactorIsTransparent) {
  // Alpha 0.255 rounds to 0 although the colour bytes stay 200.
  EXPECT_EQ(mix_color(Color32::from_rgb(200, 200, 200), Color32::from_rgba_premultiplied(200, 200, 200, 0), 0.999f),
            toolkit::TRANSPARENT);
  // Both inputs are opaque, so the empty result comes from the NaN factor alone.
  EXPECT_EQ(mix_color(Color32::from_rgb(1, 2, 3), Color32::from_rgb(4, 5, 6), std::nanf("")), toolkit::TRANSPARENT);
}

}  // namespace
}  // namespace tambrelo::ui

namespace tambrelo::ui {
namespace {

using toolkit::Harness;
using toolkit::Mesh;
using toolkit::Painter;
using toolkit::Pos2;
using toolkit::Rect;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Color32 is still in scope from the using-declaration further up, as both blocks belong to the
// same unnamed namespace.
const Color32 kViolet = Color32::from_rgb(0x8B, 0x5C, 0xF6);
const Color32 kSky = Color32::from_rgb(0x38, 0xBD, 0xF8);

// The meshes one frame of painting added.
std::vector<Mesh> painted(const std::function<void(Painter&)>& paint) {
  Harness h;
  h.run([&](toolkit::Context& ctx) {
    Painter p = ctx.layer_painter(toolkit::LayerId::background());
    paint(p);
  });
  // Copies, because the harness and its shapes are gone when the function returns. A shape of
  // another kind fails the test and is left out.
  std::vector<Mesh> meshes;
  for (const toolkit::ClippedShape& s : h.shapes()) {
    const Mesh* m = std::get_if<Mesh>(&s.shape);
    EXPECT_NE(m, nullptr) << "a shape that is not a mesh";
    if (m != nullptr) meshes.push_back(*m);
  }
  return meshes;
}

// Exactly these counts, reserved once (no growth past them).
void expect_sized(const Mesh& m, std::size_t vertices, std::size_t indices) {
  EXPECT_EQ(m.vertices.size(), vertices);
  EXPECT_EQ(m.indices.size(), indices);
  EXPECT_EQ(m.vertices.capacity(), vertices);
  EXPECT_EQ(m.indices.capacity(), indices);
  EXPECT_TRUE(m.is_valid());
}

TEST(ColorWithAlpha, OpacityBecomesTheAlphaByte) {
  const Color32 c = Color32::from_rgb(200, 100, 51);
  // Opacity is held to 0..1 and scaled to a byte: 0.0019 x 255 = 0.48 gives 0, 0.0021 x 255 = 0.54
  // gives 1. At alpha 1 a channel of 200 becomes 200 / 255 + 0.5 = 1.28, cut to 1, while 100 gives
  // 0.89 and so 0.
  struct Case {
    float opacity;
    Color32 want;
  } cases[] = {
      {1.0f, c},
      {3.0f, c},
      {0.0f, toolkit::TRANSPARENT},
      {-0.5f, toolkit::TRANSPARENT},
      {kNaN, toolkit::TRANSPARENT},
      {-kNaN, toolkit::TRANSPARENT},
      // 127.5 rounds away from zero; 128 / 255 x 200 + 0.5 = 100.89
      {0.5f, Color32::from_rgba_premultiplied(100, 50, 26, 128)},
      // 0.5 / 255 would round to 0 only below half a byte.
      {0.0019f, toolkit::TRANSPARENT},
      {0.0021f, Color32::from_rgba_premultiplied(1, 0, 0, 1)},
  };
  for (const Case& k : cases) EXPECT_EQ(color_with_alpha(c, k.opacity), k.want) << k.opacity;
  // The colour's own alpha is ignored: its stored bytes are taken as they are.
  EXPECT_EQ(color_with_alpha(Color32::from_rgba_premultiplied(100, 50, 0, 100), 1.0f), Color32::from_rgb(100, 50, 0));
  // Transparent has zero colour bytes, so making it opaque gives black.
  EXPECT_EQ(color_with_alpha(toolkit::TRANSPARENT, 1.0f), toolkit::BLACK);
}

TEST(GradientRect, OneMeshOfFourCornersOverMoreThanAPixel) {
  const Color32 tl = Color32::from_rgb(1, 2, 3), tr = Color32::from_rgb(4, 5, 6);
  const Color32 br = toolkit::TRANSPARENT, bl = color_with_alpha(kViolet, 0.25f);
  // A side of exactly 1 px is already too small, as are half a pixel, NaN and a reversed rectangle
  // with width -40. The 1.5 px square further down is large enough.
  for (Rect r : {Rect({10, 10}, {11, 50}), Rect({10, 10}, {50, 11}), Rect({10, 10}, {10.5f, 50}),
                 Rect({10, 10}, {kNaN, 50}), Rect({50, 10}, {10, 50})}) {
    EXPECT_TRUE(painted([&](Painter& p) { paint_gradient_rect(p, r, tl, tr, br, bl); }).empty())
        << r.width() << " x " << r.height();
  }
  auto meshes = painted([&](Painter& p) { paint_gradient_rect(p, Rect({10, 20}, {11.5f, 21.5f}), tl, tr, br, bl); });
  ASSERT_EQ(meshes.size(), 1u);
  const Mesh& m = meshes[0];
  expect_sized(m, 4, 6);
  const Pos2 corners[] = {{10, 20}, {11.5f, 20}, {11.5f, 21.5f}, {10, 21.5f}};
  const Color32 colors[] = {tl, tr, br, bl};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.vertices[i].pos, corners[i]) << i;
    EXPECT_EQ(m.vertices[i].color, colors[i]) << i;
    EXPECT_EQ(m.vertices[i].uv, Pos2(0, 0)) << i;
  }
  // Two triangles that share the diagonal from top left to bottom right.
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

// The offset of an interior point: core vertex minus the point, over the
// core half-width.
toolkit::Vec2 offset_at(const Mesh& m, std::size_t i, Pos2 point, float half) {
  // Each point owns four vertices, outer, core, core, outer, so 4i + 1 is its first core vertex.
  // The result's length is the mitre factor.
  return (m.vertices[4 * i + 1].pos - point) / half;
}

// The limit is on the opacity, not on the alpha byte: 0.002 x 255 = 0.51 would round to 1, yet
// nothing is painted. At 0.0021 the line appears, with core alpha 1 and a transparent outer edge.
TEST(FeatheredLine, NothingBelowTwoPointsOrAtTinyOpacity) {
  const std::vector<Pos2> one{{5, 5}};
  const std::vector<Pos2> two{{5, 5}, {50, 5}};
  for (auto [pts, opacity] : {std::pair{one, 1.0f}, std::pair{two, 0.002f}, std::pair{two, 0.0f}, std::pair{two, -1.0f},
                              std::pair{two, kNaN}}) {
    EXPECT_TRUE(painted([&](Painter& p) { paint_feathered_line(p, pts, kViolet, kSky, 1, 2, opacity); }).empty())
        << pts.size() << " points at " << opacity;
  }
  auto meshes = painted([&](Painter& p) { paint_feathered_line(p, two, kViolet, kSky, 1, 2, 0.0021f); });
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0].vertices[1].color.a, 1);
  EXPECT_EQ(meshes[0].vertices[0].color, toolkit::TRANSPARENT);
}

TEST(FeatheredLine, VerticesAcrossEachPointAndThreeBandsPerSegment) {
  const std::vector<Pos2> pts{{10, 50}, {30, 50}, {50, 50}, {70, 50}, {90, 50}};
  auto meshes = painted([&](Painter& p) { paint_feathered_line(p, pts, kViolet, kSky, 0.75f, 0.65f, 0.96f); });
  ASSERT_EQ(meshes.size(), 1u);
  const Mesh& m = meshes[0];
  // Five points with four vertices each, and four segments of three bands, each band two
  // triangles: 3 x 2 x 3 = 18 indices.
  expect_sized(m, 4 * 5, 18 * 4);
  // Normal (0, 1) on a line to the right: outer, core, core, outer downwards.
  const float ys[] = {50 + 1.4f, 50 + 0.75f, 50 - 0.75f, 50 - 1.4f};
  // Vertex 8 is the first of the third point. The outer distance is the core half-width plus the
  // feather, 0.75 + 0.65 = 1.4.
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(m.vertices[8 + k].pos.y, ys[k]) << k;
  const std::uint8_t a = 245;  // 0.96 x 255 = 244.8
  EXPECT_EQ(m.vertices[1].color, Color32::from_rgba_unmultiplied(0x8B, 0x5C, 0xF6, a));
  EXPECT_EQ(m.vertices[17].color, Color32::from_rgba_unmultiplied(0x38, 0xBD, 0xF8, a));
  // The middle of five evenly spaced points. Red is (139 + 56) / 2 = 97.5, stored as 98 or 0x62,
  // and green is (92 + 189) / 2 = 140.5, stored as 141 or 0x8D.
  EXPECT_EQ(m.vertices[9].color, Color32::from_rgba_unmultiplied(0x62, 0x8D, 0xF7, a)) << "mixed at t = 0.5";
  EXPECT_EQ(m.vertices[3].color, toolkit::TRANSPARENT);
  // The first segment's six triangles.
  EXPECT_EQ(std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + 18),
            (std::vector<std::uint32_t>{0, 1, 4, 1, 5, 4, 1, 2, 5, 2, 6, 5, 2, 3, 6, 3, 7, 6}));
  // The last segment starts at vertex 12 and its far point at 16, whose second core vertex is 18.
  EXPECT_EQ(m.indices.back(), 4u * 3 + 4 + 2);
}

// The factor is 1 / cos of half the turn, so the line keeps its width round a corner, up to a cap
// of 1.65. A turn of 100 degrees gives 1 / cos 50 = 1.56 and passes uncapped; 110 degrees would
// give 1.74 and 160 degrees 5.76, and both stop at 1.65.
TEST(FeatheredLine, MitreAtCornersIsLimited) {
  struct Case {
    const char* what;
    Pos2 next;  // the point after (50, 50), coming from (10, 50)
    float k;
  } cases[] = {
      {"straight", {90, 50}, 1.0f},
      {"right angle", {50, 90}, std::sqrt(2.0f)},
      {"100 degrees", {50 + 40 * std::cos(1.7453293f), 50 + 40 * std::sin(1.7453293f)}, 1.0f / std::cos(0.8726646f)},
      {"110 degrees", {50 + 40 * std::cos(1.9198622f), 50 + 40 * std::sin(1.9198622f)}, 1.65f},
      {"160 degrees", {50 + 40 * std::cos(2.7925268f), 50 + 40 * std::sin(2.7925268f)}, 1.65f},
  };
  for (const Case& c : cases) {
    const std::vector<Pos2> pts{{10, 50}, {50, 50}, c.next};
    auto meshes = painted([&](Painter& p) { paint_feathered_line(p, pts, kViolet, kSky, 2, 1, 1); });
    ASSERT_EQ(meshes.size(), 1u) << c.what;
    EXPECT_NEAR(offset_at(meshes[0], 1, pts[1], 2).length(), c.k, 1e-4f) << c.what;
  }
}

TEST(FeatheredLine, ShortSegmentsAndFoldsKeepAUsableNormal) {
  // Two coincident points: straight up.
  auto same = painted([](Painter& p) {
    const std::vector<Pos2> pts{{20, 20}, {20, 20}};
    paint_feathered_line(p, pts, kViolet, kSky, 1, 1, 1);
  });
  ASSERT_EQ(same.size(), 1u);
  // A segment without length has no direction, so a fixed normal stands in; negative y is up on
  // the screen.
  EXPECT_EQ(offset_at(same[0], 0, {20, 20}, 1), toolkit::Vec2(0, -1));
  EXPECT_EQ(offset_at(same[0], 1, {20, 20}, 1), toolkit::Vec2(0, -1));
  // Folding back exactly: the previous segment's normal, unscaled.
  auto fold = painted([](Painter& p) {
    const std::vector<Pos2> pts{{10, 50}, {50, 50}, {20, 50}};
    paint_feathered_line(p, pts, kViolet, kSky, 1, 1, 1);
  });
  ASSERT_EQ(fold.size(), 1u);
  // The normals before and after the fold are (0, 1) and (0, -1). They cancel out, so their sum
  // can't give a direction.
  EXPECT_EQ(offset_at(fold[0], 1, {50, 50}, 1), toolkit::Vec2(0, 1));
}

TEST(AreaUnderLine, ColoursRunAlongAndFadeToTheBaseline) {
  EXPECT_TRUE(painted([](Painter& p) {
                const std::vector<Pos2> one{{5, 5}};
                paint_area_under_line(p, one, 40, kViolet, kSky, 1, 1);
              }).empty());
  std::vector<Pos2> pts;
  for (int i = 0; i < 43; ++i) pts.push_back({10.0f + 2.0f * static_cast<float>(i), 30.0f - static_cast<float>(i % 5)});
  // No opacity threshold: a faint top still paints.
  for (float top : {1.0f, 0.2f, 0.001f}) {
    // At 0.001 the top's alpha is 0.255 and rounds to 0, but the mesh is still added, unlike a
    // feathered line at such an opacity.
    auto meshes = painted([&](Painter& p) { paint_area_under_line(p, pts, 60, kViolet, kSky, top, 0); });
    ASSERT_EQ(meshes.size(), 1u) << top;
    const Mesh& m = meshes[0];
    expect_sized(m, 2 * 43, 6 * 42);
    EXPECT_EQ(m.vertices[0].color, color_with_alpha(kViolet, top));
    // Two vertices per point, line then baseline, so the last point's are 84 and 85.
    EXPECT_EQ(m.vertices[84].color, color_with_alpha(kSky, top));
    for (std::size_t i = 0; i < 43; ++i) {
      EXPECT_EQ(m.vertices[2 * i].pos, pts[i]);
      EXPECT_EQ(m.vertices[2 * i + 1].pos, Pos2(pts[i].x, 60));
      EXPECT_EQ(m.vertices[2 * i + 1].color, toolkit::TRANSPARENT) << i;
    }
    // Line, baseline, next line point, then baseline, next baseline point, next line point: two
    // triangles for each segment.
    EXPECT_EQ(std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + 6),
              (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
  }
  // A translucent end colour is premultiplied once more by the mix, then
  // takes the vertex's alpha: (100, 0, 0, 128) becomes 50, then 25 at 128.
  auto meshes = painted([&](Painter& p) {
    paint_area_under_line(p, pts, 60, kViolet, Color32::from_rgba_premultiplied(100, 0, 0, 128), 1, 0.5f);
  });
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0].vertices[84].color, Color32::from_rgb(50, 0, 0));
  EXPECT_EQ(meshes[0].vertices[85].color, Color32::from_rgba_premultiplied(25, 0, 0, 128));
}

}  // namespace
}  // namespace tambrelo::ui
