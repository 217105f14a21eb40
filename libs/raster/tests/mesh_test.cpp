// The rasteriser's rules one by one: the fill rule, degenerate input,
// classification, rectangles and their fills, and level identity on every
// span length.

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "levels.hpp"
#include "mesh_fixture.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/raster/raster/rect.hpp"
#include "tambrelo/raster/surface/fill.hpp"

namespace tambrelo::raster {
namespace {

using test::Canvas;
using toolkit::Rect;

constexpr RasterPrecision kPrecisions[] = {RasterPrecision::Fine, RasterPrecision::Coarse};

// The defaults, opaque white at texture coordinate (0, 0), suit the tests that look at coverage
// alone.
ScreenVertex at(float x, float y, std::uint32_t color = 0xFFFFFFFFu, float u = 0.0f, float v = 0.0f) {
  return {x, y, u, v, color};
}

// A clip that cuts nothing off the canvas.
Rect whole(const Canvas& c) { return {{0, 0}, {static_cast<float>(c.width), static_cast<float>(c.height)}}; }

// Draws the mesh with alpha-0 colour 1 in channel 0: each pixel then counts
// the triangles that covered it.
std::vector<std::uint32_t> draw_counts(RasterPrecision precision, SimdLevel level, ScreenMesh mesh, bool rect,
                                       std::size_t side = 12) {
  // With alpha 0 the background is kept in full and the colour is added to it, so a pixel covered
  // twice reads 2 and a gap reads 0. The mesh is taken by value, which leaves the caller's colours
  // alone.
  for (auto& v : mesh.vertices) v.color = 0x00000001u;
  const TextureStore store = test::fixture_store();
  Canvas canvas(side, side);
  rasterize_mesh(precision, level, store, canvas.surface(), whole(canvas), mesh, 0, 0, true, rect);
  return canvas.pixels;
}

// Pixels (x, y) with x0 <= x < x1 and y0 <= y < y1 counted once, others never.
std::vector<std::uint32_t> counted_box(std::size_t side, std::size_t x0, std::size_t y0, std::size_t x1,
                                       std::size_t y1) {
  std::vector<std::uint32_t> out(side * side, 0);
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t x = x0; x < x1; ++x) out[y * side + x] = 1;
  }
  return out;
}

TEST(FillRule, SharedEdgesThroughPixelCentresAreDrawnOnceByTheTriangleLeftOrAbove) {
  // The square (0.5, 0.5)-(7.5, 7.5) split along the diagonal from its
  // top-right to its bottom-left corner, which passes through the centres
  // of pixels (x, y) with x + y = 7.
  const ScreenMesh upper_left = test::triangle(test::kWhite, {at(0.5f, 0.5f), at(7.5f, 0.5f), at(0.5f, 7.5f)});
  // Repeats two corners of the other triangle exactly, so both triangles work on the same
  // diagonal.
  const ScreenMesh lower_right = test::triangle(test::kWhite, {at(7.5f, 0.5f), at(7.5f, 7.5f), at(0.5f, 7.5f)});
  ScreenMesh both =
      test::mesh_of(test::kWhite, {at(0.5f, 0.5f), at(7.5f, 0.5f), at(0.5f, 7.5f), at(7.5f, 7.5f)}, {0, 1, 2, 1, 3, 2});
  for (RasterPrecision precision : kPrecisions) {
    for (SimdLevel level : test::kAllLevels) {
      if (!test::runs_level(level)) continue;
      SCOPED_TRACE(test::precision_name(precision) + " " + simd_level_name(level));
      // Centres on the left and top edges are out, on the right and bottom edges in.
      const auto expected = counted_box(12, 1, 1, 8, 8);
      // Comparing counts instead of colours shows both mistakes a shared edge can have: 2 where it
      // is drawn twice, 0 where neither triangle takes it.
      EXPECT_EQ(draw_counts(precision, level, both, false), expected);
      EXPECT_EQ(draw_counts(precision, level, both, true), expected) << "as one rectangle";
      const auto ul = draw_counts(precision, level, upper_left, false);
      const auto lr = draw_counts(precision, level, lower_right, false);
      // Walks the diagonal pixels (x, 7 - x), for example column 2 of row 5. Columns 0 and 7 are
      // left out because those pixels also lie on the left or top edge, where nothing is drawn.
      for (std::size_t x = 1; x < 7; ++x) {
        EXPECT_EQ(ul[(7 - x) * 12 + x], 1u) << "diagonal pixel " << x << " belongs to the upper-left triangle";
        EXPECT_EQ(lr[(7 - x) * 12 + x], 0u);
      }
      // These four pixels have their centres exactly on an outer edge: (0, 1) at x = 0.5 and (1,
      // 0) at y = 0.5 are out, (7, 3) at x = 7.5 and (3, 7) at y = 7.5 are in.
      EXPECT_EQ(ul[1 * 12 + 0], 0u) << "left edge";
      EXPECT_EQ(ul[0 * 12 + 1], 0u) << "top edge";
      EXPECT_EQ(lr[3 * 12 + 7], 1u) << "right edge";
      EXPECT_EQ(lr[7 * 12 + 3], 1u) << "bottom edge";
    }
  }
}

TEST(MeshRasterizer, DegenerateInputDrawsNothing) {
  const TextureStore store = test::fixture_store();
  const TextureStore empty_store(false);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A case that leaves the clip out gets the whole 16 by 16 canvas, and a null textures pointer
  // stands for the shared fixture store.
  struct Case {
    const char* what;
    ScreenMesh mesh;
    Rect clip{{0, 0}, {16, 16}};
    const TextureStore* textures = nullptr;
  };
  // A valid triangle that would draw, so in the cases using it the empty result comes from the
  // clip, the store or the missing indices.
  const std::array<ScreenVertex, 3> fine{at(2, 2), at(12, 2), at(2, 12)};
  std::vector<Case> cases;
  cases.push_back({"collinear vertices", test::triangle(test::kWhite, {at(1, 1), at(8, 8), at(15, 15)})});
  cases.push_back({"counter-clockwise", test::triangle(test::kWhite, {at(2, 2), at(2, 12), at(12, 2)})});
  cases.push_back({"zero-width box", test::triangle(test::kWhite, {at(4, 1), at(4, 9), at(4, 14)})});
  cases.push_back({"a texture id the store lacks", test::triangle(toolkit::TextureId::user(77), fine)});
  cases.push_back({"an empty store", test::triangle(test::kWhite, fine), {{0, 0}, {16, 16}}, &empty_store});
  cases.push_back({"no indices", test::mesh_of(test::kWhite, {fine[0], fine[1], fine[2]}, {})});
  cases.push_back({"a clip with min x = max x", test::triangle(test::kWhite, fine), {{5, 0}, {5, 16}}});
  cases.push_back({"an inverted clip", test::triangle(test::kWhite, fine), {{12, 12}, {3, 3}}});
  cases.push_back({"a NaN clip", test::triangle(test::kWhite, fine), {{nan, 0}, {nan, 16}}});
  cases.push_back({"a NaN position", test::triangle(test::kWhite, {at(2, 2), at(nan, 2), at(2, 12)})});
  cases.push_back({"an infinite position", test::triangle(test::kWhite, {at(2, 2), at(inf, 2), at(2, 12)})});
  // The vertices are 4000000 pixels apart, beyond the 1048576 of 2^20.
  cases.push_back({"wider than 2^20 pixels", test::triangle(test::kWhite, {at(-2e6f, 0), at(2e6f, 0), at(0, 10)})});
  cases.push_back(
      {"a centre-free sliver", test::triangle(test::kWhite, {at(3.6f, 3.6f), at(4.4f, 3.6f), at(3.6f, 4.4f)})});
  for (RasterPrecision precision : kPrecisions) {
    for (SimdLevel level : test::kAllLevels) {
      if (!test::runs_level(level)) continue;
      for (const Case& c : cases) {
        // The background is not zero, so even a pixel overwritten with 0 would be noticed.
        Canvas canvas(16, 16, 0x12345678);
        rasterize_mesh(precision, level, c.textures ? *c.textures : store, canvas.surface(), c.clip, c.mesh, 0, 0, true,
                       true);
        EXPECT_EQ(canvas.pixels, std::vector<std::uint32_t>(256, 0x12345678)) << c.what;
      }
    }
  }
}

TEST(MeshRasterizer, BadInputNeverReachesBeyondTheClip) {
  const TextureStore store = test::fixture_store();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values that are not finite, finite ones far outside the surface, and an ordinary 3.0 among
  // them.
  const float odd[] = {nan, inf, -inf, 1e30f, -1e30f, 3.0f, 1e7f};
  std::mt19937 rng(13);
  // The minimum is rounded down and the maximum up: 4.5 to 4 and 12.7 to 13, with 13 itself
  // outside.
  const Rect clip{{4.5f, 3.2f}, {12.7f, 13.0f}};  // pixels 4..12, rows 3..12
  for (int round = 0; round < 400; ++round) {
    std::array<ScreenVertex, 6> v;
    for (auto& p : v) {
      p = at(std::uniform_real_distribution<float>(-4, 20)(rng), std::uniform_real_distribution<float>(-4, 20)(rng),
             static_cast<std::uint32_t>(rng()), std::uniform_real_distribution<float>(-1, 2)(rng), 0.5f);
    }
    const auto pick = [&] { return odd[rng() % std::size(odd)]; };
    // The rounds take turns: one bad x, one bad u, a v picked anew for each vertex, and one bad y
    // on a mesh with a single colour and no texture variation, which is the input the simpler
    // paths accept.
    switch (round % 4) {
      case 0: v[rng() % 6].x = pick(); break;
      case 1: v[rng() % 6].u = pick(); break;
      case 2:
        for (auto& p : v) p.v = pick();
        break;
      default:
        for (auto& p : v) {
          p.u = 0;
          p.v = 0;
          p.color = v[0].color;
        }
        v[rng() % 6].y = pick();
        break;
    }
    // Changing the texture every four rounds gives each kind of bad value both textures. The third
    // triangle, 0 2 4, reuses vertices of the first two, so one bad vertex can spoil two
    // triangles.
    const ScreenMesh mesh = test::mesh_of(round % 8 < 4 ? test::kSmooth : test::kSmoothNearest, {v.begin(), v.end()},
                                          {0, 1, 2, 3, 4, 5, 0, 2, 4});
    for (RasterPrecision precision : kPrecisions) {
      for (SimdLevel level : test::kAllLevels) {
        if (!simd_level_supported(level)) continue;
        Canvas canvas(16, 16, 0x12345678);
        rasterize_mesh(precision, level, store, canvas.surface(), clip, mesh, 0, 0, true, true);
        for (std::size_t y = 0; y < 16; ++y) {
          for (std::size_t x = 0; x < 16; ++x) {
            // Pixels within the clip may hold anything after bad input; only those outside must
            // keep the background.
            if (x >= 4 && x < 13 && y >= 3 && y < 13) continue;
            ASSERT_EQ(canvas.pixels[y * 16 + x], 0x12345678u) << "round " << round << " at " << x << ", " << y;
          }
        }
      }
    }
  }
}

TEST(Classification, OpaqueConstantTrianglesWriteTheirPixelsAndAnyAlphaBelow255Blends) {
  const TextureStore store = test::fixture_store();
  const float white_u = 8.5f / 64.0f;  // a white square of the checker texture
  const std::uint32_t colours[] = {0xFF2050A0u, 0xFF8040C0u, 0xFF10E070u};
  // The three vertices share one texture coordinate, so the whole triangle samples the same spot
  // and u alone chooses which texel alpha is tested.
  const auto draw_over = [&](std::uint32_t background, float u, std::array<std::uint32_t, 3> c, SimdLevel level) {
    Canvas canvas(16, 16, background);
    const ScreenMesh m = test::triangle(
        test::kChecker, {at(1, 1, c[0], u, 0.01f), at(15, 1, c[1], u, 0.01f), at(1, 15, c[2], u, 0.01f)});
    rasterize_mesh(RasterPrecision::Fine, level, store, canvas.surface(), whole(canvas), m, 0, 0, true, true);
    return canvas.pixels;
  };
  for (SimdLevel level : test::kAllLevels) {
    if (!test::runs_level(level)) continue;
    SCOPED_TRACE(simd_level_name(level));
    const std::array<std::uint32_t, 3> opaque{colours[0], colours[1], colours[2]};
    // Inside the triangle (x + y < 13 from pixel 2): the same pixels over any background or not.
    const auto same_inside = [](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
      // The long side runs along x + y = 16 and a pixel's centre adds 1 to the sum, so stopping
      // below 13 stays well clear of the edge.
      for (std::size_t y = 2; y < 12; ++y) {
        for (std::size_t x = 2; x + y < 13; ++x) {
          if (a[y * 16 + x] != b[y * 16 + x]) return false;
        }
      }
      return true;
    };
    // Two very different backgrounds can only give equal pixels if nothing of the background
    // remains, which is how the test sees that the triangle replaced it.
    EXPECT_TRUE(
        same_inside(draw_over(0x00000000u, white_u, opaque, level), draw_over(0x80FFFFFFu, white_u, opaque, level)))
        << "drawn the same over any background";
    // One alpha at a time below 255: the texel's, then each vertex's.
    EXPECT_FALSE(same_inside(draw_over(0, 0.0f, opaque, level), draw_over(0x80FFFFFFu, 0.0f, opaque, level)))
        << "texel alpha 160";
    // Lowers the alpha of a different vertex each time; a classification that looked at the first
    // vertex alone would fail for the other two.
    for (std::size_t k = 0; k < 3; ++k) {
      auto c = opaque;
      c[k] = 0xF0102030u;
      EXPECT_FALSE(same_inside(draw_over(0, white_u, c, level), draw_over(0x80FFFFFFu, white_u, c, level)))
          << "vertex " << k;
    }
    // Alpha 0 with colour adds light, saturating; the alpha stays.
    const std::array<std::uint32_t, 3> light{0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu};
    // Each colour channel of the background, 0x10, 0x20 and 0x30, has 0xFF added and stops at 0xFF
    // instead of wrapping, while the alpha of 0x80 is kept.
    const auto added = draw_over(0x80102030u, white_u, light, level);
    EXPECT_EQ(added[8 * 16 + 4], 0x80FFFFFFu);
    const std::array<std::uint32_t, 3> mixed{0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    const auto gouraud = draw_over(0x80102030u, white_u, mixed, level);
    EXPECT_EQ(gouraud[8 * 16 + 4] >> 24, 0x80u);
    // The low channel comes from the third vertex. At pixel (4, 8) its weight is about 7.5 / 14,
    // or 0.54, so roughly 137 is added to the background's 0x30.
    EXPECT_GT(gouraud[8 * 16 + 4] & 0xFF, 0x30u);
  }
}

std::array<ScreenVertex, 3> corners_of(const std::array<ScreenVertex, 4>& q, std::array<int, 3> idx) {
  return {q[idx[0]], q[idx[1]], q[idx[2]]};
}

TEST(RectangleDetection, QuadsInAnyOrderAndWhatIsNotOne) {
  // Corners 0 (min, min), 1 (max, min), 2 (min, max), 3 (max, max); texture
  // coordinates following them.
  const std::array<ScreenVertex, 4> q{at(2, 3, 7, 0.1f, 0.2f), at(9, 3, 7, 0.6f, 0.2f), at(2, 8, 7, 0.1f, 0.9f),
                                      at(9, 8, 7, 0.6f, 0.9f)};
  // The bounds come from the first triangle alone, so the second one has to fit a box it had no
  // part in.
  const auto detect = [](const std::array<ScreenVertex, 3>& a, const std::array<ScreenVertex, 3>& b) {
    const auto [min_x, max_x] = std::minmax({a[0].x, a[1].x, a[2].x});
    const auto [min_y, max_y] = std::minmax({a[0].y, a[1].y, a[2].y});
    return detect_rect_pair(min_x, min_y, max_x, max_y, a, b);
  };
  // Either diagonal, either triangle first, vertices rotated and reflected.
  const std::array<std::array<std::array<int, 3>, 2>, 2> splits{{{{{0, 1, 3}, {0, 3, 2}}}, {{{0, 1, 2}, {1, 3, 2}}}}};
  // Two diagonals, two orders of the triangles and three rotations make twelve ways to write the
  // same quad.
  for (const auto& split : splits) {
    for (int first = 0; first < 2; ++first) {
      for (int rotate = 0; rotate < 3; ++rotate) {
        auto a = split[first];
        auto b = split[1 - first];
        std::rotate(a.begin(), a.begin() + rotate, a.end());
        // The second triangle is rotated by a different amount from the first in two of the three
        // steps, so the shared corners do not sit at matching positions.
        std::rotate(b.begin(), b.begin() + (2 - rotate), b.end());
        // Swapping two vertices reverses the winding of this triangle, and the pair must still be
        // found.
        if (rotate == 2) std::swap(b[0], b[1]);
        EXPECT_TRUE(detect(corners_of(q, a), corners_of(q, b))) << first << rotate;
      }
    }
  }
  struct Case {
    const char* what;
    std::array<ScreenVertex, 3> a, b;
  };
  auto off_colour = q;
  off_colour[3].color = 8;
  // With u exchanged between left and right it falls as x grows, from 0.6 to 0.1, while the
  // corners still form a rectangle.
  auto mirrored = q;
  std::swap(mirrored[0].u, mirrored[1].u);
  std::swap(mirrored[2].u, mirrored[3].u);
  auto with_nan = q;
  with_nan[3].v = std::numeric_limits<float>::quiet_NaN();
  // The box still reaches x = 9 through corner 1, so corner 3 at 8.5 lies on the bottom side but
  // not at its end.
  auto off_corner = q;
  off_corner[3].x = 8.5f;
  const Case not_rects[] = {
      {"corners 0 and 3 shared, the others both 1", corners_of(q, {0, 1, 3}), corners_of(q, {0, 3, 1})},
      {"one colour word differs in one channel", corners_of(off_colour, {0, 1, 3}), corners_of(off_colour, {0, 3, 2})},
      {"texture coordinates against the axes", corners_of(mirrored, {0, 1, 3}), corners_of(mirrored, {0, 3, 2})},
      {"a NaN texture coordinate", corners_of(with_nan, {0, 1, 3}), corners_of(with_nan, {0, 3, 2})},
      {"a vertex off the corners", corners_of(off_corner, {0, 1, 3}), corners_of(off_corner, {0, 3, 2})},
      {"sharing a side, not a diagonal", corners_of(q, {0, 1, 3}), corners_of(q, {0, 1, 2})},
  };
  for (const Case& c : not_rects) EXPECT_FALSE(detect(c.a, c.b)) << c.what;
}

TEST(RectangleFills, PixelBoundsFollowTheFillRuleAndTheClip) {
  TriangleParams p;
  // Across, the centre 10.5 lies on the left edge and is out, so columns start at 11; 30.5 lies on
  // the right edge and is in, so they end before 31. Down, the centres 20.5 to 40.5 are inside,
  // giving rows 20 up to 41.
  p.clip = {0, 0, 64, 64};
  p.box_min = {10.5f, 20.2f};
  p.box_max = {30.5f, 40.7f};
  EXPECT_EQ(rect_pixel_bounds(p), (PixelRect{11, 20, 31, 41}));
  // This clip lies wholly inside the box, so the result is the clip itself.
  p.clip = {15, 25, 20, 30};
  EXPECT_EQ(rect_pixel_bounds(p), (PixelRect{15, 25, 20, 30}));
  // The clip begins at column 40, past the box's last column 30, so there is no rectangle to
  // return.
  p.clip = {40, 0, 64, 64};
  EXPECT_FALSE(rect_pixel_bounds(p).has_value());
  p.clip = {0, 0, 64, 64};
  p.box_min = {10.5f, 20.2f};
  // The centre 10.5 is on the left edge and so excluded, and the next one, 11.5, is past the right
  // edge.
  p.box_max = {10.9f, 40.7f};  // no centre inside across
  EXPECT_FALSE(rect_pixel_bounds(p).has_value());
}

// Random rectangles drawn with the fast path on and off: the same coverage
// and, for solid colours, the same pixels, at every level.
TEST(RectangleFills, FastPathOnAndOffDrawTheSamePixels) {
  const TextureStore store = test::fixture_store();
  std::mt19937 rng(31);
  const auto coord = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int round = 0; round < 3000; ++round) {
    float x0 = coord(-6, 30), y0 = coord(-6, 30);
    float x1 = x0 + coord(0.1f, 20), y1 = y0 + coord(0.1f, 20);
    // Every fourth round puts the sides on multiples of a half, where they often pass through
    // centres. The extra 0.5 keeps the rectangle from collapsing when both sides round to the same
    // value.
    if (round % 4 == 0) {
      x0 = std::round(x0 * 2) / 2;
      y0 = std::round(y0 * 2) / 2;
      x1 = std::round(x1 * 2) / 2 + 0.5f;
      y1 = std::round(y1 * 2) / 2 + 0.5f;
    }
    // A third of the rounds are forced opaque, so that both the replacing and the blending fills
    // are used.
    const std::uint32_t c =
        round % 3 == 0 ? (static_cast<std::uint32_t>(rng()) | 0xFF000000u) : static_cast<std::uint32_t>(rng());
    // The two index lists split the quad along opposite diagonals.
    const ScreenMesh m = test::mesh_of(
        test::kWhite, {at(x0, y0, c), at(x1, y0, c), at(x0, y1, c), at(x1, y1, c)},
        round % 2 ? std::vector<std::uint32_t>{0, 1, 3, 0, 3, 2} : std::vector<std::uint32_t>{1, 3, 2, 0, 1, 2});
    // The minimum stays at or below 10 and the maximum at or above 14, so this clip always has
    // some area.
    const Rect clip =
        round % 5 == 0 ? Rect{{coord(-2, 10), coord(-2, 10)}, {coord(14, 34), coord(14, 34)}} : Rect{{0, 0}, {32, 32}};
    const std::uint32_t background = static_cast<std::uint32_t>(rng());
    for (RasterPrecision precision : kPrecisions) {
      // Holds the first picture, drawn at the first supported level with the fast path off. It
      // starts afresh for each precision, because the two may round vertices differently and need
      // not cover the same pixels.
      std::vector<std::uint32_t> reference;
      for (SimdLevel level : test::kAllLevels) {
        if (!simd_level_supported(level)) continue;
        for (bool fast : {false, true}) {
          Canvas canvas(32, 32, background);
          rasterize_mesh(precision, level, store, canvas.surface(), clip, m, 0, 0, true, fast);
          if (reference.empty()) reference = canvas.pixels;
          ASSERT_EQ(canvas.pixels, reference) << "round " << round << " " << test::precision_name(precision) << " "
                                              << simd_level_name(level) << (fast ? " fast" : "");
        }
      }
    }
  }
}

TEST(RectangleFills, FewerThanSixIndicesLeftTryNoRectangle) {
  const TextureStore store = test::fixture_store();
  // The quad's vertices, but only its first triangle's indices.
  const ScreenMesh half = test::mesh_of(test::kWhite, {at(0, 0), at(8, 0), at(0, 8), at(8, 8)}, {0, 1, 2});
  for (SimdLevel level : test::kAllLevels) {
    if (!test::runs_level(level)) continue;
    Canvas canvas(8, 8);
    rasterize_mesh(RasterPrecision::Fine, level, store, canvas.surface(), whole(canvas), half, 0, 0, true, true);
    // The centre of pixel (7, 7) sums to 15, beyond the triangle's long side at x + y = 8. It
    // would be filled only if the unused fourth vertex had completed a rectangle.
    EXPECT_EQ(canvas.pixels[7 * 8 + 7], 0u) << "the far corner stays empty";
    EXPECT_EQ(canvas.pixels[0], 0xFFFFFFFFu);
  }
}

// The coordinates belong to three corners in turn: top left, top right and bottom right. The clip
// is large enough to leave the rectangles of these tests uncut.
TriangleParams textured_params(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
  TriangleParams p;
  p.clip = {0, 0, 256, 64};
  p.box_min = {x0, y0};
  p.box_max = {x1, y1};
  p.uvs = {toolkit::Pos2{u0, v0}, toolkit::Pos2{u1, v0}, toolkit::Pos2{u1, v1}};
  p.uniform_color_word = 0xFFFFFFFFu;
  return p;
}

TEST(TexturedRectangles, DirectCopyOnlyWhereTexelsMapOneToOneInsideTheTexture) {
  const TextureStore store = test::fixture_store();
  const RasterTexture& t = *store.texture(test::kSmooth);  // 64 x 64
  const float W = 64.0f;
  struct Case {
    const char* what;
    TriangleParams params;
    bool direct;
  };
  // At 0.995 texels a pixel, 32 pixels cover 31.84 texels, a drift of 0.16 that still counts as
  // one to one.
  const float step = 0.995f / W;
  const Case cases[] = {
      {"one texel per pixel, 0.25 to 0.75", textured_params(0, 0, 32, 32, 0.25f, 0.25f, 0.75f, 0.75f), true},
      {"0.0 to 1.0 reaches the end", textured_params(0, 0, 64, 64, 0.0f, 0.0f, 1.0f, 1.0f), false},
      {"0.995 texels per pixel", textured_params(0, 0, 32, 32, 0.25f, 0.25f, 0.25f + 32 * step, 0.25f + 32 * step),
       true},
      {"first centre 0.3 texel off", textured_params(0, 0, 32, 32, 0.25f + 0.3f / W, 0.25f, 0.75f + 0.3f / W, 0.75f),
       false},
      {"two texels per pixel", textured_params(0, 0, 16, 16, 0.25f, 0.25f, 0.75f, 0.75f), false},
      {"starting half a texel before the texture", textured_params(0, 0, 32, 32, -1.0f / W, 0.25f, 31.0f / W, 0.75f),
       false},
      {"starting one and a half texels before", textured_params(0, 0, 32, 32, -2.0f / W, 0.25f, 30.0f / W, 0.75f),
       false},
  };
  for (const Case& c : cases) {
    // A plan is expected for each case; the cases differ only in whether the texels may be copied
    // straight across or must be sampled.
    const auto plan = plan_textured_rect(t, c.params);
    ASSERT_TRUE(plan.has_value()) << c.what;
    EXPECT_EQ(plan->direct, c.direct) << c.what << ": u_first * W = " << plan->u_first * W;
  }

  // A step just short of one texel lets the run pass the end of a row while
  // the first and last coordinates stay inside: it is sampled.
  toolkit::ColorImage wide(256, 1, toolkit::WHITE);
  TextureStore wide_store(false);
  wide_store.apply_texture_sets(std::vector<std::pair<toolkit::TextureId, toolkit::ImageDelta>>{
      {test::kSmooth, {wide, toolkit::TextureOptions::nearest(), std::nullopt}}});
  const RasterTexture& w = *wide_store.texture(test::kSmooth);
  // The step is 0.991 texels, and the start is chosen so that the first pixel's centre falls on
  // texel coordinate 57.5.
  const float du = 0.991f / 256.0f;
  const float u0 = 57.5f / 256.0f - du * 0.5f;
  TriangleParams run = textured_params(0, 0, 200, 1, u0, 0.0f, u0 + 200 * du, 1.0f);
  const auto plan = plan_textured_rect(w, run);
  ASSERT_TRUE(plan.has_value());
  // The far side lies at 57.5 + 199.5 * 0.991, about 255.2, so a check of the end coordinate alone
  // would let the run through.
  EXPECT_LT(std::floor((u0 + 200 * du) * 256.0f), 256.0f) << "the last coordinate stays inside";
  EXPECT_EQ(static_cast<int>(plan->u_first * 256.0f), 57);
  // A copy takes 200 consecutive texels from 57, the last being 256, while the row ends at 255.
  EXPECT_FALSE(plan->direct) << "texels 57 to 256 would be read";

  // Drawn, it reads only texels inside (the asan preset checks the reads).
  Canvas canvas(256, 1);
  fill_rect_textured(SimdLevel::Scalar, canvas.surface(), w, run);
  // Pixel 199 is the last of the run, the one a straight copy would have filled from beyond the
  // row.
  EXPECT_EQ(canvas.pixels[199], 0xFFFFFFFFu);
}

TEST(TexturedRectangles, CopiedAndSampledPixelsAreTheTexelsTintedAndLaidOver) {
  const TextureStore store = test::fixture_store();
  const RasterTexture& t = *store.texture(test::kSmoothNearest);
  struct Case {
    const char* what;
    TriangleParams params;
  };
  const Case cases[] = {
      {"copied", textured_params(3, 2, 35, 34, 0.25f, 0.25f, 0.75f, 0.75f)},
      {"sampled, half a texel before (repeat wraps)",
       textured_params(3, 2, 35, 34, -1.0f / 64, 0.25f, 31.0f / 64, 0.75f)},
      {"sampled, one and a half texels before", textured_params(3, 2, 35, 34, -2.0f / 64, 0.25f, 30.0f / 64, 0.75f)},
      {"sampled, scaled", textured_params(3, 2, 35, 34, 0.0f, 0.0f, 1.0f, 1.0f)},
  };
  for (const Case& c : cases) {
    TriangleParams p = c.params;
    // A translucent tint makes the texel, the tint and the background all matter to the result, so
    // leaving out any step changes the bytes.
    p.uniform_color_word = 0xC0A08060u;
    const auto plan = plan_textured_rect(t, p);
    ASSERT_TRUE(plan.has_value());
    Canvas expected(64, 40, 0x40302010u);
    // The expected picture takes its start and steps from the plan, then samples pixel by pixel.
    // The coordinates advance by repeated addition; u_first + i * du could round differently and
    // pick the neighbouring texel.
    float v = plan->v_first;
    for (std::int64_t y = plan->rect.y0; y < plan->rect.y1; ++y, v += plan->dv) {
      float u = plan->u_first;
      for (std::int64_t x = plan->rect.x0; x < plan->rect.x1; ++x, u += plan->du) {
        std::uint32_t& px = expected.pixels[static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x)];
        // The texel is tinted first and the result laid over the background; the other order would
        // tint the background too.
        px = blend_over(tint(sample_texture(t, u, v), p.uniform_color_word), px);
      }
    }
    for (SimdLevel level : test::kAllLevels) {
      if (!test::runs_level(level)) continue;
      Canvas canvas(64, 40, 0x40302010u);
      fill_rect_textured(level, canvas.surface(), t, p);
      EXPECT_EQ(canvas.pixels, expected.pixels) << c.what << " at " << simd_level_name(level);
    }
  }
}

// Every fill, kernel and rectangle fill at every span length 0 to 67: the
// same bytes at every level.
TEST(MeshLevels, EveryFillAndKernelAtEverySpanLength) {
  std::mt19937 rng(67);
  // Running through each length covers the empty span, spans shorter than a vector, and the
  // leftover pixels after whole vectors.
  for (std::size_t n = 0; n <= 67; ++n) {
    for (std::uint32_t colour : {0x00A0B0C0u, 0xFF102030u, 0x80604020u}) {
      const auto background = test::random_pixels(rng, n);
      auto opaque = background, blended = background;
      members::fill_row_opaque_scalar(opaque.data(), n, colour);
      members::fill_row_blended_scalar(blended.data(), n, colour);
      // The scalar fills are checked against the definition first, since they then serve as the
      // reference for the other levels.
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(opaque[i], colour);
        ASSERT_EQ(blended[i], blend_over(colour, background[i]));
      }
      for (SimdLevel level : test::kAllLevels) {
        if (!test::runs_level(level)) return;
        // Fresh copies of the same background for each level, because the fills work in place.
        auto o = background, b = background;
        fill_row_opaque(level, o.data(), n, colour);
        fill_row_blended(level, b.data(), n, colour);
        EXPECT_EQ(o, opaque) << n << " " << simd_level_name(level);
        EXPECT_EQ(b, blended) << n << " " << simd_level_name(level);
      }
    }
  }

  // A right triangle 68 pixels wide has a span of every length; one mesh per
  // kernel, and rectangles of every width for the fills.
  const TextureStore store = test::fixture_store();
  struct Kind {
    const char* what;
    toolkit::TextureId texture;
    std::array<std::uint32_t, 3> colours;
    bool vary_uv;
  };
  const Kind kinds[] = {
      {"solid opaque", test::kWhite, {0xFF336699u, 0xFF336699u, 0xFF336699u}, false},
      {"solid blended", test::kWhite, {0x80336699u, 0x80336699u, 0x80336699u}, false},
      {"solid alpha 0", test::kWhite, {0x00336699u, 0x00336699u, 0x00336699u}, false},
      {"gouraud opaque", test::kWhite, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}, false},
      {"gouraud blended", test::kWhite, {0x800000FFu, 0xFF00FF00u, 0x20200000u}, false},
      {"textured", test::kSmooth, {0xC0C0C0C0u, 0xC0C0C0C0u, 0xC0C0C0C0u}, true},
      {"general", test::kSmoothMirror, {0x800000FFu, 0xFF00FF00u, 0x20200000u}, true},
  };
  for (const Kind& k : kinds) {
    // Reaching 1.3 takes the wedge past the end of the texture, so the addressing beyond 1 is
    // compared as well.
    const float u1 = k.vary_uv ? 1.3f : 0.0f;
    const ScreenMesh wedge = test::triangle(
        k.texture, {at(0, 0, k.colours[0]), at(68, 68, k.colours[1], u1, u1), at(0, 68, k.colours[2], 0, u1)});
    std::vector<ScreenVertex> rects;
    std::vector<std::uint32_t> indices;
    // Row w holds a rectangle one pixel high and w pixels wide, starting with an empty one at w =
    // 0.
    for (std::uint32_t w = 0; w <= 67; ++w) {
      const float y = static_cast<float>(w);
      const std::uint32_t base = static_cast<std::uint32_t>(rects.size());
      // One colour for the four corners, even for the kinds with several, since a quad of
      // differing colours is not taken as a rectangle.
      const std::uint32_t c = k.colours[0];
      // The coordinate grows by 1/64 a pixel, one texel on a texture 64 wide. From 0.25 it passes
      // 1 once w exceeds 48, so short rows stay inside and long ones do not.
      const float u = k.vary_uv ? 0.25f : 0.0f, uw = k.vary_uv ? 0.25f + static_cast<float>(w) / 64.0f : 0.0f;
      rects.insert(rects.end(), {at(0, y, c, u, u), at(static_cast<float>(w), y, c, uw, u),
                                 at(0, y + 1, c, u, u + (k.vary_uv ? 1 / 64.0f : 0)),
                                 at(static_cast<float>(w), y + 1, c, uw, u + (k.vary_uv ? 1 / 64.0f : 0))});
      indices.insert(indices.end(), {base, base + 1, base + 3, base, base + 3, base + 2});
    }
    const ScreenMesh strips = test::mesh_of(k.texture, rects, indices);
    for (const ScreenMesh* m : {&wedge, &strips}) {
      std::vector<std::uint32_t> reference;
      for (SimdLevel level : test::kAllLevels) {
        if (!test::runs_level(level)) return;
        Canvas canvas(70, 70);
        // Seeded again for each canvas, so each level blends over the same random background.
        std::mt19937 bg(3);
        for (auto& p : canvas.pixels) p = static_cast<std::uint32_t>(bg());
        rasterize_mesh(RasterPrecision::Fine, level, store, canvas.surface(), whole(canvas), *m, 0, 0, true, true);
        if (reference.empty()) reference = canvas.pixels;
        EXPECT_EQ(canvas.pixels, reference) << k.what << " at " << simd_level_name(level);
      }
    }
  }
}

TEST(MeshRasterizer, DrawingAllocatesNothing) {
  const TextureStore store = test::fixture_store();
  std::vector<ScreenVertex> v{at(1, 1, 0xFF00FF00u, 0.1f, 0.1f), at(30, 2, 0x80FF0000u, 0.9f, 0.2f),
                              at(2, 30, 0x400000FFu, 0.3f, 0.8f), at(30, 30, 0xFF00FF00u, 0.7f, 0.9f)};
  // Differing colours and texture coordinates keep this mesh off the rectangle path, which the
  // plain white quad after it is able to take.
  const ScreenMesh mesh = test::mesh_of(test::kSmooth, v, {0, 1, 2, 1, 3, 2});
  const ScreenMesh quad = test::mesh_of(test::kWhite, {at(1, 1), at(30, 1), at(1, 30), at(30, 30)}, {0, 1, 3, 0, 3, 2});
  for (SimdLevel level : test::kAllLevels) {
    if (!test::runs_level(level)) continue;
    Canvas canvas(32, 32);
    const PixelSurface surface = canvas.surface();
    // The canvas allocates its pixels, so it and its surface are made before the guard starts to
    // count.
    tambrelo::test::RealtimeGuard guard;
    for (RasterPrecision precision : kPrecisions) {
      rasterize_mesh(precision, level, store, surface, whole(canvas), mesh, 0, 0, true, true);
      rasterize_mesh(precision, level, store, surface, whole(canvas), quad, 0, 0, true, true);
      // The third drawing switches the fast paths off, so the general path is held to the same
      // rule.
      rasterize_mesh(precision, level, store, surface, whole(canvas), mesh, 0, 0, false, false);
    }
    EXPECT_EQ(guard.allocations(), 0u) << simd_level_name(level);
  }
}

}  // namespace
}  // namespace tambrelo::raster
