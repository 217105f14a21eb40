/*
 * Checks the ground the rasteriser stands on: the channel order of a pixel word, the choice of
 * SIMD level, the bounds of a pixel surface, and the conversion of a toolkit mesh to screen
 * pixels. The mesh tests build small meshes with mesh_of and pass a bounding box that
 * to_screen_mesh grows in place, so one box can gather several meshes. The SIMD ceiling is state
 * shared by the whole process, so the test that lowers it raises it again before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "levels.hpp"
#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/raster/surface/buffer.hpp"
#include "tambrelo/raster/surface/screen_mesh.hpp"

namespace tambrelo::raster {
namespace {

using toolkit::Color32;
using toolkit::Mesh;
using toolkit::Rect;

TEST(PixelWord, ChannelsInMemoryOrderAndTheRedBlueExchange) {
  const Color32 red = Color32::from_rgba_premultiplied(255, 0, 0, 255);
  EXPECT_EQ(pixel_from_color(red, true), 0xFFFF0000u);  // the presenter's alpha, red, green, blue
  EXPECT_EQ(pixel_from_color(red, false), 0xFF0000FFu);
  // Four different values, so any two exchanged channels show up. On a little-endian machine the
  // word is 0x04030201.
  const std::uint32_t p = pixel_from_color(Color32::from_rgba_premultiplied(1, 2, 3, 4), false);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&p);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[3], 4);
  // One exchange gives 0x802040C0, with alpha and green in place; the second restores the word.
  EXPECT_EQ(exchange_red_blue(exchange_red_blue(0x80C04020u)), 0x80C04020u);
}

TEST(SimdLevelChoice, WidestLevelTheProcessorAndTheCeilingAllow) {
  struct Case {
    bool sse41, avx2;
    SimdTier ceiling;
    SimdLevel expected;
  };
  // There is no level for plain AVX, so that ceiling gives Sse41. Levels build on each other: AVX2
  // reported without SSE4.1 still gives Scalar.
  const Case cases[] = {
      {true, true, SimdTier::Avx512, SimdLevel::Avx2},    {true, true, SimdTier::Avx2, SimdLevel::Avx2},
      {true, true, SimdTier::Avx, SimdLevel::Sse41},      {true, true, SimdTier::Sse41, SimdLevel::Sse41},
      {true, true, SimdTier::Scalar, SimdLevel::Scalar},  {true, false, SimdTier::Avx512, SimdLevel::Sse41},
      {false, true, SimdTier::Avx512, SimdLevel::Scalar}, {false, false, SimdTier::Avx512, SimdLevel::Scalar},
  };
  for (const Case& c : cases) {
    CpuFeatures f;
    f.sse41 = c.sse41;
    f.avx = c.avx2;
    f.avx2 = c.avx2;
    EXPECT_EQ(simd_level_for(f, c.ceiling), c.expected) << c.sse41 << c.avx2 << " " << simd_tier_name(c.ceiling);
  }
}

TEST(SimdLevelChoice, ThisProcessorUnderALoweredCeiling) {
  if (!test::runs_level(SimdLevel::Avx2)) return;
  EXPECT_EQ(detect_simd_level(), SimdLevel::Avx2);
  set_simd_tier_ceiling(SimdTier::Sse41);
  EXPECT_EQ(detect_simd_level(), SimdLevel::Sse41);
  set_simd_tier_ceiling(SimdTier::Scalar);
  EXPECT_EQ(detect_simd_level(), SimdLevel::Scalar);
  // Later tests in this process would otherwise run under the Scalar ceiling. The EXPECT checks
  // above do not return on failure, so this line is reached even then.
  set_simd_tier_ceiling(SimdTier::Avx512);
  EXPECT_EQ(detect_simd_level(), SimdLevel::Avx2);
}

TEST(PixelSurface, StoresItsSizeAndChecksEveryRowAgainstLen) {
  // Seven words, one more than 3 x 2 needs, to tell a check against the buffer length from one
  // against the height.
  std::vector<std::uint32_t> buffer(3 * 2 + 1, 0);
  PixelSurface s(buffer.data(), buffer.size(), 3, 2);
  EXPECT_EQ(s.max_x, 2u);
  EXPECT_EQ(s.max_y, 1u);
  EXPECT_EQ(s.row(1).data(), buffer.data() + 3);
  EXPECT_EQ(s.row(1).size(), 3u);
  // Row 2 is past max_y, yet the range is granted: it covers index 2 * 3 + 0 = 6 up to 7, which is
  // within the length.
  EXPECT_EQ(s.row(2, 0, 1).data(), buffer.data() + 6);  // the last pixel of the buffer
  EXPECT_EQ(s.row(0, 2, 2).size(), 0u);
}

using PixelSurfaceDeathTest = ::testing::Test;

TEST_F(PixelSurfaceDeathTest, ZeroSizesAndRowsOutsideTheBufferStop) {
  std::vector<std::uint32_t> buffer(4 * 3 - 1, 0);  // one pixel short of 4 x 3
  EXPECT_DEATH(PixelSurface(buffer.data(), buffer.size(), 0, 3), "assertion failed: width > 0");
  EXPECT_DEATH(PixelSurface(buffer.data(), buffer.size(), 4, 0), "assertion failed: height > 0");
  PixelSurface s(buffer.data(), buffer.size(), 4, 3);
  // Row 2 needs indices 8 to 12 and the buffer ends at 11. The same row cut to three pixels ends
  // at 11 and is accepted at the end of this test.
  EXPECT_DEATH(s.row(2), "pixel row range lies outside the surface");
  EXPECT_DEATH(s.row(0, 3, 2), "pixel row range lies outside the surface");
  // With a 64-bit size_t, (2^63 - 1) * 4 wraps to 2^64 - 4 and adding the width wraps to 0, so a
  // plain comparison of the row's end with the length would let it pass.
  EXPECT_DEATH(s.row(std::numeric_limits<std::size_t>::max() / 2), "pixel row range lies outside the surface");
  EXPECT_EQ(s.row(2, 0, 3).size(), 3u);
}

// Vertex i carries i in its red channel and 0.1 * i in u, so mixed-up vertices can be told apart.
// The indices go in unchecked, which lets a test build a broken list.
Mesh mesh_of(std::vector<toolkit::Pos2> positions, std::vector<std::uint32_t> indices) {
  Mesh m;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    m.vertices.push_back({positions[i],
                          {0.1f * static_cast<float>(i), 0.5f},
                          Color32::from_rgba_premultiplied(static_cast<std::uint8_t>(i), 20, 30, 40)});
  }
  m.indices = std::move(indices);
  m.texture_id = toolkit::TextureId::user(7);
  return m;
}

// An inside-out box: the first finite vertex is below each minimum and above each maximum, so it
// sets all four sides.
Rect empty_box() {
  constexpr float big = std::numeric_limits<float>::max();
  return {{big, big}, {-big, -big}};
}

TEST(ScreenMesh, ScalesCopiesAndExchangesColours) {
  const Mesh mesh = mesh_of({{1.0f, 2.0f}, {3.5f, -1.0f}, {0.25f, 8.0f}}, {0, 1, 2});
  Rect box = empty_box();
  const ScreenMesh s = to_screen_mesh(mesh, true, 2.0f, box);
  EXPECT_EQ(s.texture_id, toolkit::TextureId::user(7));
  ASSERT_EQ(s.vertices.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.vertices[i].x, 2.0f * mesh.vertices[i].pos.x);
    EXPECT_EQ(s.vertices[i].y, 2.0f * mesh.vertices[i].pos.y);
    EXPECT_EQ(s.vertices[i].u, mesh.vertices[i].uv.x);
    EXPECT_EQ(s.vertices[i].v, mesh.vertices[i].uv.y);
    // Blue (30) stands in the first place and red (i) in the third, because the exchange was asked
    // for.
    EXPECT_EQ(s.vertices[i].color, pack_pixel(30, 20, static_cast<std::uint8_t>(i), 40));
  }
  // At 2 pixels per point x becomes 2, 7 and 0.5, and y becomes 4, -2 and 16.
  EXPECT_EQ(box, Rect({0.5f, -2.0f}, {7.0f, 16.0f}));

  // The box keeps what it had, grows with every mesh, and ignores NaN.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Mesh more = mesh_of({{nan, 20.0f}, {-4.0f, nan}, {1.0f, 1.0f}}, {0, 1, 2});
  to_screen_mesh(more, false, 2.0f, box);
  // NaN drops out for its own coordinate only: the vertex with NaN x still raises the lower edge
  // to 40, and the one with NaN y still moves the left edge to -8.
  EXPECT_EQ(box, Rect({-8.0f, -2.0f}, {7.0f, 40.0f}));

  // A NaN bound takes the first coordinate it meets.
  Rect nan_box{{nan, 5.0f}, {nan, 6.0f}};
  to_screen_mesh(mesh_of({{3.0f, 1.0f}, {9.0f, 2.0f}, {4.0f, 3.0f}}, {0, 1, 2}), false, 1.0f, nan_box);
  EXPECT_EQ(nan_box, Rect({3.0f, 1.0f}, {9.0f, 6.0f}));
}

TEST(ScreenMesh, TrianglesAreWoundClockwiseOnScreen) {
  // (0, 0) -> (0, 10) -> (10, 0) turns counter-clockwise with y down.
  const Mesh ccw = mesh_of({{0.0f, 0.0f}, {0.0f, 10.0f}, {10.0f, 0.0f}, {5.0f, 5.0f}}, {0, 1, 2, 0, 2, 1, 3, 3, 3});
  const Mesh before = ccw;
  Rect box = empty_box();
  const ScreenMesh s = to_screen_mesh(ccw, false, 1.0f, box);
  // The first triangle has its last two indices exchanged, the second is already clockwise, and
  // the third has no area and stays.
  EXPECT_EQ(s.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 2, 1, 3, 3, 3}));
  EXPECT_EQ(ccw, before);

  // A NaN position leaves its triangle as it came.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Mesh with_nan = mesh_of({{0.0f, 0.0f}, {nan, 10.0f}, {10.0f, 0.0f}}, {0, 1, 2});
  EXPECT_EQ(to_screen_mesh(with_nan, false, 1.0f, box).indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(ScreenMesh, BrokenIndexListsAreRejectedWhole) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> indices;
  };
  const Case cases[] = {
      {"seven indices", {0, 1, 2, 0, 2, 1, 0}},
      {"an index equal to the vertex count", {0, 1, 2, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    Rect box = empty_box();
    // A rejected mesh must leave no trace in the box either, even though its first triangle is
    // valid in both cases.
    const Rect untouched = box;
    const ScreenMesh s = to_screen_mesh(mesh_of({{1, 1}, {2, 1}, {1, 2}}, c.indices), false, 1.0f, box);
    EXPECT_TRUE(s.indices.empty()) << c.what;
    EXPECT_TRUE(s.vertices.empty()) << c.what;
    EXPECT_EQ(box, untouched) << c.what;
  }
}

}  // namespace
}  // namespace tambrelo::raster
