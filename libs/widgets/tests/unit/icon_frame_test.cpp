// The frame every glyph shares: placement in the rectangle, the unit and the
// stroke, and the primitives' size floors, caps and corner rounding.

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "icon_capture.hpp"
#include "tambrelo/widgets/icons/icon_canvas.hpp"

namespace tambrelo::widgets {
namespace {

using namespace testing;
using toolkit::Vec2;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The check mark (131) is one open polyline whose first point is (4, 10.2).
Pos2 first_point_of_check(const std::vector<Shape>& shapes) { return as<PathShape>(shapes.at(0)).points.front(); }

TEST(IconFrame, IdsFromTheNoIconValueUpDrawNothing) {
  for (int id : {230, 231, 255}) {
    EXPECT_TRUE(capture_icon(static_cast<IconId>(id), Rect({0, 0}, {20, 20})).empty()) << id;
  }
}

TEST(IconFrame, RectanglesWithoutAPositiveFiniteSideDrawNothing) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Rect rect;
  };
  const Case cases[] = {
      {"width 0", Rect({5, 5}, {5, 25})},
      {"negative height", Rect({0, 10}, {20, 0})},
      {"both NaN", Rect({kNaN, kNaN}, {kNaN, kNaN})},
      {"infinite square", Rect({0, 0}, {kInf, kInf})},
  };
  for (const Case& c : cases) EXPECT_TRUE(capture_icon(131, c.rect).empty()) << c.what;
}

TEST(IconFrame, TheGlyphTakesTheLargestCentredSquare) {
  // 40 x 20: the 20 px square starts 10 px in from the left.
  Pos2 wide = first_point_of_check(capture_icon(131, Rect({0, 0}, {40, 20})));
  EXPECT_FLOAT_EQ(wide.x, 10 + 4.0f);
  EXPECT_FLOAT_EQ(wide.y, 10.2f);
  // 20 x 60 from (100, 100): the square starts 20 px down.
  Pos2 tall = first_point_of_check(capture_icon(131, Rect({100, 100}, {120, 160})));
  EXPECT_FLOAT_EQ(tall.x, 104.0f);
  EXPECT_FLOAT_EQ(tall.y, 120 + 10.2f);
  // A NaN width gives way to the height: a 16 px glyph.
  std::vector<Shape> nan_width = capture_icon(131, Rect({0, 0}, {kNaN, 16}));
  ASSERT_FALSE(nan_width.empty());
  Pos2 p = first_point_of_check(nan_width);
  EXPECT_FLOAT_EQ(p.x, 4 * 0.8f);
  EXPECT_FLOAT_EQ(p.y, 10.2f * 0.8f);
  EXPECT_FLOAT_EQ(as<PathShape>(nan_width[0]).stroke.width, 0.8f * 1.42f);
}

TEST(IconFrame, AtSide20TheStrokeIs142PixelsAndBoxRadiiAreWholePixels) {
  // The copy glyph (26): a box of k 1.5, then its back sheet.
  std::vector<Shape> shapes = capture_icon(26, Rect({0, 0}, {20, 20}));
  ASSERT_EQ(signature(shapes), "XLDD");
  const RectShape& front = as<RectShape>(shapes[0]);
  EXPECT_FLOAT_EQ(front.stroke.width, 1.42f);
  EXPECT_EQ(front.corner_radius, toolkit::CornerRadius::same(2));
  EXPECT_FLOAT_EQ(as<PathShape>(shapes[1]).stroke.width, 1.42f);
  // The unit first, then the stroke: side 13 gives (13 / 20) x 1.42 exactly.
  std::vector<Shape> odd = capture_icon(26, Rect({0, 0}, {13, 13}));
  EXPECT_EQ(as<RectShape>(odd[0]).stroke.width, (13.0f / 20.0f) * 1.42f);
}

TEST(IconFrame, BoxRadiusRoundsHalvesAwayFromZeroAndIsClamped) {
  struct Case {
    float k;
    float side;
    std::uint8_t radius;
  };
  const Case cases[] = {{1.5f, 20, 2}, {2.5f, 20, 3}, {0.5f, 20, 1},  {0.6f, 16, 0}, {0.6f, 20, 1},
                        {2.5f, 10, 1}, {0, 64, 0},    {500, 20, 127}, {-3, 20, 0}};
  for (const Case& c : cases) {
    std::vector<Shape> shapes =
        capture_canvas(c.side, kInk, [&](const IconCanvas& canvas) { box(canvas, 2, 2, 18, 18, c.k); });
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(as<RectShape>(shapes[0]).corner_radius, toolkit::CornerRadius::same(c.radius))
        << "k " << c.k << " at side " << c.side;
  }
}

TEST(IconFrame, BoxesLieInsideOnOrFilledAsAsked) {
  std::vector<Shape> shapes = capture_canvas(20, kInk, [](const IconCanvas& c) {
    box(c, 2, 3, 10, 11, 1, BoxStyle::Inside);
    box(c, 2, 3, 10, 11, 1, BoxStyle::Centred);
    box(c, 2, 3, 10, 11, 1, BoxStyle::Filled);
  });
  EXPECT_EQ(signature(shapes), "XCQ");
  for (const Shape& s : shapes) EXPECT_EQ(as<RectShape>(s).rect, Rect({2, 3}, {10, 11}));
  EXPECT_EQ(as<RectShape>(shapes[2]).fill, kInk);
}

TEST(IconFrame, OpaquePolylinesGetRoundEndDotsAndTranslucentOnesNone) {
  std::vector<Shape> opaque = capture_icon(131, Rect({0, 0}, {20, 20}), kInk);
  ASSERT_EQ(signature(opaque), "LDD");
  const PathShape& line = as<PathShape>(opaque[0]);
  for (int i : {1, 2}) {
    const CircleShape& cap = as<CircleShape>(opaque[static_cast<std::size_t>(i)]);
    EXPECT_FLOAT_EQ(cap.radius, 0.71f);
    EXPECT_EQ(cap.fill, kInk);
  }
  EXPECT_EQ(as<CircleShape>(opaque[1]).center, line.points.front());
  EXPECT_EQ(as<CircleShape>(opaque[2]).center, line.points.back());

  EXPECT_EQ(signature(capture_icon(131, Rect({0, 0}, {20, 20}), kTranslucentInk)), "L");
}

TEST(IconFrame, EndDotsKeepHalfTheStrokeWhileDotsHaveAFloor) {
  // Side 4: caps shrink with the stroke, dots stop at 0.75 px.
  std::vector<Shape> shapes = capture_icon(131, Rect({0, 0}, {4, 4}));
  ASSERT_EQ(signature(shapes), "LDD");
  EXPECT_FLOAT_EQ(as<CircleShape>(shapes[1]).radius, 0.2f * 1.42f / 2.0f);
}

TEST(IconFrame, AtSide4BarsAndDotsKeepTheirFloorsWhileStrokesShrink) {
  // Minus (75): one bar of width 1.42 units, 0.284 px at unit 0.2.
  std::vector<Shape> minus = capture_icon(75, Rect({0, 0}, {4, 4}));
  ASSERT_EQ(signature(minus), "B");
  const PathShape& bar = as<PathShape>(minus[0]);
  float reach = 0;
  for (Pos2 p : bar.points) reach = std::max(reach, std::fabs(p.y - 2.0f));
  EXPECT_NEAR(reach, 0.45f, 1e-5f);

  // Three dots (18) of 1.25 units: 0.25 px, floored at 0.75.
  for (const Shape& s : capture_icon(18, Rect({0, 0}, {4, 4}))) EXPECT_FLOAT_EQ(as<CircleShape>(s).radius, 0.75f);

  // Record (107): the ring shrinks with the unit, stroke and radius alike.
  std::vector<Shape> record = capture_icon(107, Rect({0, 0}, {4, 4}));
  ASSERT_EQ(signature(record), "DR");
  EXPECT_FLOAT_EQ(as<CircleShape>(record[0]).radius, 4.6f * 0.2f);
  EXPECT_FLOAT_EQ(as<CircleShape>(record[1]).radius, 7.2f * 0.2f);
  EXPECT_FLOAT_EQ(as<CircleShape>(record[1]).stroke.width, 0.2f * 1.42f);

  // Outlines too: the shield (145).
  std::vector<Shape> shield = capture_icon(145, Rect({0, 0}, {4, 4}));
  ASSERT_EQ(signature(shield), "O");
  EXPECT_FLOAT_EQ(as<PathShape>(shield[0]).stroke.width, 0.2f * 1.42f);
}

TEST(IconFrame, BarsAreFourteenPointCapsulesAndZeroLengthBarsAreDots) {
  std::vector<Shape> shapes = capture_canvas(20, kInk, [](const IconCanvas& c) {
    icon_line(c, 4, 6, 16, 6, 1.8f);
    icon_line(c, 7, 7, 7, 7.0000001f);
  });
  ASSERT_EQ(signature(shapes), "BD");
  const PathShape& bar = as<PathShape>(shapes[0]);
  // Far end first: a half circle of radius 0.9 round (16, 6), then round (4, 6).
  EXPECT_NEAR(bar.points[0].x, 16, 1e-5f);
  EXPECT_NEAR(bar.points[0].y, 6 - 0.9f, 1e-5f);
  EXPECT_NEAR(bar.points[3].x, 16.9f, 1e-5f);
  EXPECT_NEAR(bar.points[10].x, 4 - 0.9f, 1e-5f);
  EXPECT_EQ(bar.fill, kInk);
  EXPECT_TRUE(bar.stroke.is_empty());
  const CircleShape& dot_of_bar = as<CircleShape>(shapes[1]);
  EXPECT_EQ(dot_of_bar.center, Pos2(7, 7));
  EXPECT_FLOAT_EQ(dot_of_bar.radius, 0.71f);
}

TEST(IconFrame, PolylinesOfFewerThanTwoPointsAndFlatPolygonsDrawNothing) {
  std::vector<Shape> shapes = capture_canvas(20, kInk, [](const IconCanvas& c) {
    stroke_polyline(c, {});
    stroke_polyline(c, {{3, 3}});
    polyline(c, {{3, 3}});
    stroke_rounded_polygon(c, {{3, 3}, {9, 9}}, 0.45f);
    fill_rounded_polygon(c, {{3, 3}, {9, 9}}, 0.45f);
  });
  EXPECT_TRUE(shapes.empty()) << signature(shapes);
}

TEST(IconFrame, NoStrokeWhenTheColourIsTransparent) {
  EXPECT_TRUE(capture_icon(131, Rect({0, 0}, {20, 20}), toolkit::TRANSPARENT).empty());
}

// round_corners works in grid units, on its own.
TEST(IconRoundCorners, StraightTinyAndUnroundableCornersStaySharp) {
  struct Case {
    const char* what;
    std::vector<Pos2> points;
    float radius;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"three points in line", {{2, 2}, {5, 5}, {9, 9}}, 0.38f, false},
      {"folding back on itself", {{2, 2}, {9, 2}, {4, 2}}, 0.38f, false},
      {"nearly in line", {{0, 0}, {5, 0}, {10, 0.3f}}, 0.38f, false},
      {"a zero-length edge", {{2, 2}, {2, 2}, {9, 2}}, 0.38f, false},
      {"radius at the threshold", {{0, 0}, {5, 0}, {5, 5}}, 0.02f, false},
      {"two points", {{0, 0}, {5, 0}}, 1.0f, true},
      {"an arc too small to see", {{0, 0}, {0.05f, 0}, {0.05f, 0.05f}}, 1.0f, false},
  };
  for (const Case& c : cases) {
    std::vector<Pos2> out = round_corners(c.points, c.radius, c.closed);
    EXPECT_EQ(out, c.points) << c.what;
  }
}

TEST(IconRoundCorners, ARightAngleBecomesSixArcPointsBetweenItsKeptEnds) {
  std::vector<Pos2> in{{0, 0}, {5, 0}, {5, 5}};
  std::vector<Pos2> out = round_corners(in, 0.38f, false);
  ASSERT_EQ(out.size(), 2u + 6u);
  EXPECT_EQ(out.front(), in.front());
  EXPECT_EQ(out.back(), in.back());
  // Tangent points 0.38 from the corner on each edge; the arc about (4.62, 0.38).
  EXPECT_NEAR(out[1].x, 4.62f, 1e-5f);
  EXPECT_NEAR(out[1].y, 0, 1e-5f);
  EXPECT_NEAR(out[6].x, 5, 1e-5f);
  EXPECT_NEAR(out[6].y, 0.38f, 1e-5f);
  for (std::size_t i = 1; i <= 6; ++i) EXPECT_NEAR((out[i] - Pos2(4.62f, 0.38f)).length(), 0.38f, 1e-5f) << i;
}

TEST(IconRoundCorners, AnOverLargeRadiusTakesFortyFivePercentOfEachEdge) {
  std::vector<Pos2> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::vector<Pos2> out = round_corners(square, 20, true);
  ASSERT_EQ(out.size(), 24u);
  // Corner (0, 0): tangent points 4.5 along the edges to (0, 10) and (10, 0).
  EXPECT_NEAR(out[0].x, 0, 1e-4f);
  EXPECT_NEAR(out[0].y, 4.5f, 1e-4f);
  EXPECT_NEAR(out[5].x, 4.5f, 1e-4f);
  EXPECT_NEAR(out[5].y, 0, 1e-4f);
  // Corner (10, 0) starts 4.5 from it along the edge back to (0, 0).
  EXPECT_NEAR(out[6].x, 5.5f, 1e-4f);
  EXPECT_NEAR(out[6].y, 0, 1e-4f);
}

TEST(IconRoundCorners, AClosedListWrapsItsNeighbours) {
  std::vector<Pos2> triangle{{10, 2}, {18, 16}, {2, 16}};
  std::vector<Pos2> out = round_corners(triangle, 0.45f, true);
  ASSERT_EQ(out.size(), 18u);
  // The first corner's arc runs from its edge to the last point round to the next.
  Vec2 to_last = (triangle[2] - triangle[0]).normalized();
  Vec2 from_start = out[0] - triangle[0];
  EXPECT_NEAR(from_start.x * to_last.y - from_start.y * to_last.x, 0, 1e-4f);
}

}  // namespace
}  // namespace tambrelo::widgets
