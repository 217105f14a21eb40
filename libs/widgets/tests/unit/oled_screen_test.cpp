/*
 * Checks the painting helpers behind the OLED screen vertex by vertex: colour ramp, cached fades,
 * glow line, area, dots, halo and sheen. Each painting test runs one frame through paint(), pulls
 * the shapes back by kind and compares positions, colours and index order with hand-computed
 * numbers. The harness is reused between cases, and a new paint() replaces the shapes of the frame
 * before. Mesh layout is therefore a contract here: reordering vertices or changing a segment
 * count breaks the indices used below. Many cases feed NaN, infinity or values just at a cutoff.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "painter_capture.hpp"
#include "tambrelo/widgets/components/oled_screen/oled_screen.hpp"
#include "tambrelo/widgets/primitives/fade.hpp"

namespace tambrelo::widgets {
namespace {

using namespace paint_capture;

const Color32 kA = Color32::from_rgb(0x34, 0xD3, 0x99);
const Color32 kB = Color32::from_rgb(0x8B, 0x5C, 0xF6);

// Points start at x = 10 and step by 2. The y values stay within 70 to 130, above the 140 baseline
// used for the area.
std::vector<Pos2> wave(std::size_t n) {
  std::vector<Pos2> pts;
  for (std::size_t i = 0; i < n; ++i) {
    float x = 10.0f + static_cast<float>(i) * 2.0f;
    pts.push_back({x, 100.0f + 30.0f * std::sin(x * 0.05f)});
  }
  return pts;
}

void expect_pos(Pos2 got, Pos2 want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
}

TEST(OledScreen, BuildersClampAndIgnoreNonFinite) {
  // The base holds values other than the defaults under test, so a rejected NaN or infinity can be
  // seen to keep 7 and 0.3. Finite input is clamped instead: 30 becomes 18 and -3 becomes 0. The
  // builders return a changed copy, which lets the const base serve each row.
  const OledScreen base = OledScreen{}.corner_radius(7).energy(0.3f);
  struct Case {
    float radius_in, radius_out;
  } radii[] = {{30, 18}, {18, 18}, {-3, 0}, {12.5f, 12.5f}, {kNaN, 7}, {INFINITY, 7}};
  for (const Case& c : radii) EXPECT_EQ(base.corner_radius(c.radius_in).radius, c.radius_out) << c.radius_in;
  struct Level {
    float in, out;
  } levels[] = {{2, 1}, {-1, 0}, {0.5f, 0.5f}, {kNaN, 0.3f}, {-INFINITY, 0.3f}};
  for (const Level& c : levels) EXPECT_EQ(base.energy(c.in).glow_energy, c.out) << c.in;
}

TEST(OledScreen, RampRoundsChannelsAndReadsThemUnmultiplied) {
  const Color32 black = toolkit::BLACK;
  const Color32 white = toolkit::WHITE;
  EXPECT_EQ(oled_ramp(kA, kB, 0), kA);
  EXPECT_EQ(oled_ramp(kA, kB, 1), kB);
  EXPECT_EQ(oled_ramp(kA, kB, -1), kA);
  EXPECT_EQ(oled_ramp(kA, kB, 2), kB);
  EXPECT_EQ(oled_ramp(kA, kB, kNaN), kA) << "NaN counts as 0";
  EXPECT_EQ(oled_ramp(black, white, 0.5f), Color32::from_gray(128)) << "127.5 rounds away from zero";
  // Alpha 0 gives transparent black, a partial alpha is premultiplied.
  EXPECT_EQ(
      oled_ramp(Color32::from_rgba_premultiplied(0, 0, 0, 0), Color32::from_rgba_premultiplied(40, 40, 40, 0), 0.5f),
      toolkit::TRANSPARENT);
  // Halfway from 0 to 255 is 127.5, rounded to 128 in the three colour channels and in alpha;
  // premultiplying comes after the interpolation.
  EXPECT_EQ(oled_ramp(toolkit::TRANSPARENT, white, 0.5f), Color32::from_rgba_unmultiplied(128, 128, 128, 128));
}

TEST(OledScreen, KeptFadesAreTheToolkitsBytes) {
  // More factors than are kept, twice over, so that kept tables are both
  // reused and replaced.
  const float factors[] = {0.92f, 0.2208f, 0.28f, 0.02f, 0.5f, 1.0f,  0.16f,
                           0.42f, 0.01f,   0.11f, 3.0f,  0.0f, -1.0f, kNaN};
  for (int round = 0; round < 2; ++round) {
    // The factors include 3, -1 and NaN, so the fade must agree with linear_multiply outside 0..1
    // as well. For one factor the inner loops cover 256 byte values in three kinds of colour:
    // opaque, premultiplied and black with alpha.
    for (float k : factors) {
      LinearFade fade{k};
      for (int v = 0; v < 256; ++v) {
        const auto b = static_cast<std::uint8_t>(v);
        for (Color32 c : {Color32::from_rgb(b, 255 - b, b / 2), Color32::from_rgba_premultiplied(b / 3, b / 2, b, b),
                          Color32::from_black_alpha(b)}) {
          ASSERT_EQ(fade(c), c.linear_multiply(k)) << "k " << k << " byte " << v;
        }
      }
    }
  }
}

TEST(OledScreen, GlowLineOfThreeHundredPointsIsTwoMeshes) {
  Harness h;
  auto pts = wave(300);
  paint(h, [&](Painter& p) { paint_oled_glow_line(p, pts, kA, kB, 1.7f, 0.92f); });
  auto meshes = shapes_of<Mesh>(h);
  ASSERT_EQ(meshes.size(), 2u);
  // Four vertices a point give 4 * 300 = 1200, and 18 indices a segment give 18 * 299 = 5382.
  for (const Mesh& m : meshes) EXPECT_TRUE(exact_mesh(m, 1200, 5382));
  // The glow pass is fainter than the core at the same point.
  EXPECT_LT(meshes[0].vertices[1].color.a, meshes[1].vertices[1].color.a);
}

// The core mesh of a glow line (its second mesh).
Mesh core_of(Harness& h, std::vector<Pos2> pts, float width, float alpha = 1.0f) {
  paint(h, [&](Painter& p) { paint_oled_glow_line(p, pts, kA, kB, width, alpha); });
  auto meshes = shapes_of<Mesh>(h);
  // An empty mesh makes the callers' vertex count assertion fail, where back() on an empty vector
  // would be undefined.
  return meshes.empty() ? Mesh{} : meshes.back();
}

TEST(OledScreen, GlowLineWidthsAndFeathers) {
  Harness h;
  // The core half-width is 0.42 of the width with a floor of 0.45: 1.7 gives 0.714, while 0.5
  // would give 0.21 and is raised. The glow's half is 0.7 of the core's, and its feather is 2.2
  // times the width, so 1.7 gives 3.74. The feather has no floor, which is why NaN leaves it at 0.
  // The core's own feather stays at 0.9.
  struct Case {
    float width, glow_half, glow_feather, core_half;
  } cases[] = {
      {0.5f, 0.7f * 0.45f, 1.1f, 0.45f},  // the floor, not 0.21
      {1.7f, 0.7f * 0.714f, 3.74f, 0.714f},
      {10.0f, 0.7f * 4.2f, 22.0f, 4.2f},
      {kNaN, 0.7f * 0.45f, 0.0f, 0.45f},  // NaN counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    paint(h, [&](Painter& p) { paint_oled_glow_line(p, std::vector<Pos2>{{0, 50}, {100, 50}}, kA, kB, c.width, 1); });
    auto meshes = shapes_of<Mesh>(h);
    ASSERT_EQ(meshes.size(), 2u);
    // The segment's normal is (0, 1): vertices go outer, core, core, outer.
    const auto& glow = meshes[0].vertices;
    const auto& core = meshes[1].vertices;
    expect_pos(glow[0].pos, {0, 50 + c.glow_half + c.glow_feather}, "glow outer");
    expect_pos(glow[1].pos, {0, 50 + c.glow_half}, "glow core");
    expect_pos(core[0].pos, {0, 50 + c.core_half + 0.9f}, "core outer");
    expect_pos(core[1].pos, {0, 50 + c.core_half}, "core edge");
    expect_pos(core[2].pos, {0, 50 - c.core_half}, "core other edge");
    expect_pos(core[3].pos, {0, 50 - c.core_half - 0.9f}, "core other outer");
    // Index 5 is the second vertex of point 1, since a point takes four.
    expect_pos(core[5].pos, {100, 50 + c.core_half}, "the last point takes the segment's normal");
  }
}

TEST(OledScreen, GlowLineColoursRunFromAToB) {
  Harness h;
  Mesh core = core_of(h, {{0, 0}, {10, 0}, {20, 0}}, 2.0f, 0.5f);
  ASSERT_EQ(core.vertices.size(), 12u);
  // Points sit at 0, 0.5 and 1 of the ramp. Their core vertices are 4i + 1 and 4i + 2, so 1, 6 and
  // 10 sample the three points, alternating between the edges.
  EXPECT_EQ(core.vertices[1].color, kA.linear_multiply(0.5f));
  EXPECT_EQ(core.vertices[6].color, oled_ramp(kA, kB, 0.5f).linear_multiply(0.5f));
  EXPECT_EQ(core.vertices[10].color, kB.linear_multiply(0.5f));
  // The outer vertices fade to nothing, which is what softens the line's edge.
  for (std::size_t i : {0u, 3u, 4u, 7u, 8u, 11u}) EXPECT_EQ(core.vertices[i].color, toolkit::TRANSPARENT);
  // Alpha beyond 1 counts as 1.
  EXPECT_EQ(core_of(h, {{0, 0}, {10, 0}}, 2.0f, 5.0f).vertices[1].color, kA);
  // Three strips a segment.
  EXPECT_EQ(core.indices, (std::vector<std::uint32_t>{0, 1, 4, 1, 5, 4, 1, 2, 5, 2, 6,  5, 2, 3, 6,  3, 7,  6,
                                                      4, 5, 8, 5, 9, 8, 5, 6, 9, 6, 10, 9, 6, 7, 10, 7, 11, 10}));
}

TEST(OledScreen, GlowLineCorners) {
  Harness h;
  // At width 0.5 the core half-width sits on its floor of 0.45, so dividing an offset by it leaves
  // the bare direction and miter length.
  const float k = 0.45f;  // width 0.5
  struct Case {
    const char* name;
    std::vector<Pos2> pts;
    // The normal of a segment (dx, dy) is (-dy, dx) normalized. At the right angle (0, 1) and (-1,
    // 0) give the miter (-1, 1), of length 1.41 and below the cap. At the sharp corner the
    // uncapped miter would be about 20 long. When the line folds back the two normals cancel, so
    // there is no direction to take from their sum.
    Vec2 inner_dir;  // expected offset direction at point 1, times its length
  } cases[] = {
      {"a straight line", {{0, 0}, {10, 0}, {20, 0}}, {0, 1}},
      {"a right angle takes its miter", {{0, 0}, {10, 0}, {10, 10}}, {-1, 1}},
      {"folding back keeps the previous normal", {{0, 0}, {10, 0}, {0, 0}}, {0, 1}},
      {"a sharp corner is capped at 1.65", {{0, 0}, {100, 0}, {0, 10}}, Vec2{-0.99875f, 0.04994f}.normalized() * 1.65f},
      {"a segment shorter than 1e-4 points up", {{0, 0}, {0, 0.00005f}, {0, 0.0001f}}, {0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh core = core_of(h, c.pts, 0.5f);
    ASSERT_EQ(core.vertices.size(), 12u);
    Vec2 got = (core.vertices[5].pos - c.pts[1]) / k;
    EXPECT_NEAR(got.x, c.inner_dir.x, 2e-3f);
    EXPECT_NEAR(got.y, c.inner_dir.y, 2e-3f);
  }
}

TEST(OledScreen, DegenerateTracesDrawNothing) {
  Harness h;
  struct Case {
    const char* name;
    std::vector<Pos2> pts;
    float alpha;
    std::size_t meshes;
  } cases[] = {
      {"no point", {}, 1, 0},
      {"one point", {{5, 5}}, 1, 0},
      {"two points, one segment", {{5, 5}, {15, 5}}, 1, 2},
      {"a NaN point", {{5, 5}, {kNaN, 5}, {25, 5}}, 1, 0},
      {"alpha 0.002 and below", {{5, 5}, {15, 5}}, 0.002f, 0},
      {"a NaN alpha", {{5, 5}, {15, 5}}, kNaN, 0},
      {"the glow pass alone falls below 0.002", {{5, 5}, {15, 5}}, 0.005f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    paint(h, [&](Painter& p) {
      paint_oled_glow_line(p, c.pts, kA, kB, 1.7f, c.alpha);
      paint_oled_area(p, c.pts, 80, kA, kB, c.alpha, 0.02f);
    });
    // The area is counted separately because it ignores the line's 0.002 cutoff: at alpha 0.002 or
    // NaN it still adds its one mesh. The size check comes first, since pts[1] does not exist for
    // shorter traces; pts[1] is also where the NaN case puts its bad point.
    std::size_t area = c.pts.size() >= 2 && c.pts[1].is_finite() ? 1 : 0;
    EXPECT_EQ(shapes_of<Mesh>(h).size(), c.meshes + area);
  }
  // The mesh builder is called directly here, to show that it rejects a single point itself.
  paint(h, [&](Painter& p) { glow_line_mesh(p, std::vector<Pos2>{{5, 5}}, kA, kB, 1, 1, 1); });
  EXPECT_TRUE(h.shapes().empty());
}

TEST(OledScreen, AreaUnderTheTrace) {
  Harness h;
  auto pts = wave(5);
  paint(h, [&](Painter& p) { paint_oled_area(p, pts, 140, kA, kB, 0.28f, 0.02f); });
  const Mesh m = only_mesh(h);
  // Two vertices a point and six indices a segment: 2 * 5 and 6 * 4. Even vertices follow the
  // trace, odd ones lie straight below on the baseline.
  ASSERT_TRUE(exact_mesh(m, 10, 24));
  for (std::size_t i = 0; i < 5; ++i) {
    Color32 c = oled_ramp(kA, kB, static_cast<float>(i) / 4.0f);
    EXPECT_EQ(m.vertices[2 * i].pos, pts[i]);
    EXPECT_EQ(m.vertices[2 * i].color, c.linear_multiply(0.28f));
    EXPECT_EQ(m.vertices[2 * i + 1].pos, (Pos2{pts[i].x, 140}));
    EXPECT_EQ(m.vertices[2 * i + 1].color, c.linear_multiply(0.02f));
  }
  EXPECT_EQ(std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + 6),
            (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
  // Alphas are clamped to 0..1, NaN as 0.
  paint(h, [&](Painter& p) { paint_oled_area(p, pts, 140, kA, kA, 3.0f, kNaN); });
  const Mesh clamped = only_mesh(h);
  // Both ramp ends are kA, so the colour shows the clamped alpha alone: 3 counts as 1 and leaves
  // kA unchanged.
  EXPECT_EQ(clamped.vertices[0].color, kA);
  EXPECT_EQ(clamped.vertices[1].color, toolkit::TRANSPARENT);
}

TEST(OledScreen, Dots) {
  Harness h;
  paint(h, [&](Painter& p) {
    // With true, a dot is three circles painted from the widest and faintest to the white centre;
    // with false it is one circle, smaller than the given radius. That makes 3 + 1 = 4, and the
    // order of the want table is the paint order.
    paint_oled_dot({p, true}, 40, 30, 2.5f, kA);
    paint_oled_dot({p, false}, 60, 30, 2.5f, kB);
    paint_oled_dot({p, true}, 80, 30, kNaN, kA);
  });
  auto circles = shapes_of<CircleShape>(h);
  ASSERT_EQ(circles.size(), 4u) << "a NaN radius draws nothing";
  struct Want {
    float radius;
    Color32 fill;
  } want[] = {{6.0f, kA.linear_multiply(0.16f)},
              {3.5f, kA.linear_multiply(0.42f)},
              {2.5f, toolkit::WHITE},
              {2.0f, kB.linear_multiply(0.5f)}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(circles[i].radius, want[i].radius);
    EXPECT_EQ(circles[i].fill, want[i].fill);
    EXPECT_TRUE(circles[i].stroke.is_empty());
  }
}

TEST(OledScreen, Halo) {
  Harness h;
  paint(h, [&](Painter& p) { paint_oled_glow(p, 100, 60, 40, kA, 0.5f); });
  const Mesh m = only_mesh(h);
  // One centre plus 28 pairs of inner and outer vertices is 57; 28 segments of three triangles
  // give 252 indices. Pair i starts at 1 + 2i, so a quarter turn (i = 7) is vertex 15 and half a
  // turn (i = 14) is vertex 29.
  ASSERT_TRUE(exact_mesh(m, 57, 252));
  EXPECT_EQ(m.vertices[0].pos, (Pos2{100, 60}));
  // The centre's alpha is 0.44 times the intensity, so 0.5 gives 0.22; the inner ring gets 0.08 at
  // the same intensity.
  EXPECT_EQ(m.vertices[0].color, kA.linear_multiply(0.22f));
  expect_pos(m.vertices[1].pos, {100 + 0.52f * 40, 60}, "first inner vertex");
  EXPECT_EQ(m.vertices[1].color, kA.linear_multiply(0.08f));
  expect_pos(m.vertices[2].pos, {140, 60}, "first outer vertex");
  EXPECT_EQ(m.vertices[2].color, toolkit::TRANSPARENT);
  expect_pos(m.vertices[15].pos, {100, 60 + 0.52f * 40}, "a quarter turn on (y down)");
  expect_pos(m.vertices[29].pos, {100 - 0.52f * 40, 60}, "half way round");
  // The last segment closes onto the first.
  EXPECT_EQ(std::vector<std::uint32_t>(m.indices.end() - 9, m.indices.end()),
            (std::vector<std::uint32_t>{0, 55, 1, 55, 56, 1, 1, 56, 2}));

  // Both limits are exclusive: a radius of 1 and an intensity of 0.002 draw nothing, while 1.01
  // does. An infinite radius is refused too.
  struct Case {
    float radius, intensity;
    bool drawn;
  } cases[] = {{1.0f, 1, false},  {1.01f, 1, true}, {40, 0.002f, false},
               {40, kNaN, false}, {kNaN, 1, false}, {INFINITY, 1, false}};
  for (const Case& c : cases) {
    paint(h, [&](Painter& p) { paint_oled_glow(p, 100, 60, c.radius, kA, c.intensity); });
    EXPECT_EQ(h.shapes().size(), c.drawn ? 1u : 0u) << c.radius << " " << c.intensity;
  }
  paint(h, [&](Painter& p) { paint_oled_glow(p, 100, 60, 40, kA, 7.0f); });
  EXPECT_EQ(shapes_of<Mesh>(h).at(0).vertices[0].color, kA.linear_multiply(0.44f)) << "intensity beyond 1 counts as 1";
}

TEST(OledScreen, Sheen) {
  Harness h;
  // The inset is 12 at width 150, which is 8 percent. It is held between 8 and 18, so 21 gets 8
  // and 300 gets 18 rather than 24. A width of 20 is too narrow to draw.
  struct Case {
    float width;
    float inset;
    bool drawn;
  } cases[] = {{20, 8, false}, {21, 8, true}, {150, 12, true}, {300, 18, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const toolkit::Rect r = toolkit::Rect::from_min_size({10, 20}, {c.width, 60});
    paint(h, [&](Painter& p) { paint_oled_sheen(p, r, kA, 0.45f); });
    if (!c.drawn) {
      EXPECT_TRUE(h.shapes().empty());
      // Nothing was painted, and only_mesh would report that as a failure.
      continue;
    }
    const Mesh m = only_mesh(h);
    ASSERT_TRUE(exact_mesh(m, 6, 12));
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}));
    // The strip is 1.1 px high and starts 0.45 below the top of the rect at y = 20. Its vertices
    // run in three top and bottom pairs: left, centre, right.
    expect_pos(m.vertices[0].pos, {10 + c.inset, 20.45f}, "left top");
    expect_pos(m.vertices[1].pos, {10 + c.inset, 21.55f}, "left bottom");
    expect_pos(m.vertices[3].pos, {10 + c.width / 2, 21.55f}, "centre bottom");
    expect_pos(m.vertices[4].pos, {10 + c.width - c.inset, 20.45f}, "right top");
    EXPECT_EQ(m.vertices[2].color, kA.linear_multiply(0.45f));
    // Both ends are transparent, so the highlight fades out from the centre sideways.
    for (std::size_t i : {0u, 1u, 4u, 5u}) EXPECT_EQ(m.vertices[i].color, toolkit::TRANSPARENT);
  }
  for (float intensity : {0.002f, kNaN}) {
    paint(h, [&](Painter& p) { paint_oled_sheen(p, toolkit::Rect({0, 0}, {200, 40}), kA, intensity); });
    EXPECT_TRUE(h.shapes().empty());
  }
  paint(h, [&](Painter& p) { paint_oled_sheen(p, toolkit::Rect({kNaN, 0}, {200, 40}), kA, 1); });
  EXPECT_TRUE(h.shapes().empty());
}

}  // namespace
}  // namespace tambrelo::widgets
