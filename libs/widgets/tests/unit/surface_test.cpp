/*
 * Paints shadows, two-colour gradients, focus frames and sparklines through a harness and checks
 * the shapes that come out. Each test calls one paint function inside paint, then reads the
 * captured shapes back by type and compares rectangles, radii, strokes, vertices and colours with
 * values worked out by hand. Sizes too small to draw, NaN corners and transparent colours are
 * expected to leave no shape. The helpers gradient and sparkline repaint the harness they are
 * given, so the results they return belong to the latest paint.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "painter_capture.hpp"
#include "tambrelo/widgets/primitives/surface.hpp"

namespace tambrelo::widgets {
namespace {

using namespace paint_capture;

const Color32 kTop = Color32::from_rgb(0x8B, 0x5C, 0xF6);
const Color32 kBottom = Color32::from_rgb(0x13, 0x15, 0x1C);

TEST(Shadow, MovedGrownAndBlurred) {
  Harness h;
  struct Case {
    CornerRadius radius;
    CornerRadius grown;
  } cases[] = {
      {CornerRadius::same(10), CornerRadius::same(14)},
      {CornerRadius(254, 0, 251, 255), CornerRadius(255, 4, 255, 255)},
  };
  for (const Case& c : cases) {
    // The offset moves the rectangle and the 4 grows it on each side: min is (10 + 2 - 4, 20 - 3 -
    // 4) = (8, 13) and max is (110 + 2 + 4, 60 - 3 + 4) = (116, 61). Corners grow by 4 as well and
    // stop at 255, since 254 + 4 in 8 bits would wrap round to 2.
    toolkit::Shadow shadow{{2, -3}, 24, 4, Color32::from_black_alpha(150)};
    paint(h, [&](Painter& p) { paint_shadow(p, Rect({10, 20}, {110, 60}), c.radius, shadow); });
    auto rects = shapes_of<RectShape>(h);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, Rect({8, 13}, {116, 61}));
    EXPECT_EQ(rects[0].corner_radius, c.grown);
    EXPECT_EQ(rects[0].fill, shadow.color);
    EXPECT_EQ(rects[0].blur_width, 24.0f);
    EXPECT_TRUE(rects[0].stroke.is_empty());
  }
  // Inputs that should add no shape. Comparisons with NaN are false, so a check such as width <= 1
  // lets a NaN corner through; that is why it has a row of its own.
  struct Nothing {
    const char* name;
    Rect rect;
    Color32 color;
  } nothing[] = {
      {"1 px wide", Rect({0, 0}, {1, 50}), toolkit::BLACK},
      {"1 px tall", Rect({0, 0}, {50, 1}), toolkit::BLACK},
      {"a NaN corner", Rect({kNaN, 0}, {50, 50}), toolkit::BLACK},
      {"a transparent colour", Rect({0, 0}, {50, 50}), toolkit::TRANSPARENT},
  };
  for (const Nothing& c : nothing) {
    paint(h, [&](Painter& p) { paint_shadow(p, c.rect, CornerRadius::same(4), {{0, 4}, 12, 0, c.color}); });
    EXPECT_TRUE(h.shapes().empty()) << c.name;
  }
}

// The two colours must differ: equal colours are painted as a plain rectangle and leave no mesh to
// return.
Mesh gradient(Harness& h, Rect r, CornerRadius radius, Color32 top = kTop, Color32 bottom = kBottom) {
  paint(h, [&](Painter& p) { paint_rounded_gradient(p, r, radius, top, bottom); });
  return only_mesh(h);
}

TEST(RoundedGradient, RowsOfTheStrip) {
  Harness h;
  struct Case {
    const char* name;
    Rect rect;
    CornerRadius radius;
    // A rounded end has 9 rows for its 8 segments and a square end has 1. So 9 + 31 + 9 = 49, 1 +
    // 31 + 1 = 33 and 9 + 31 + 1 = 41. At a height of 12 two radii of 6 meet and share a row, 9 +
    // 9 - 1 = 17; at 13 the single pixel between them gets no rows of its own, which leaves 18.
    std::size_t rows;
  } cases[] = {
      {"corners of 8 segments and 31 straight rows", Rect::from_min_size({10, 10}, {40, 20}), CornerRadius::same(6),
       49},
      {"no radius: one row at each end", Rect::from_min_size({10, 10}, {40, 20}), CornerRadius::same(0), 33},
      {"top corners only", Rect::from_min_size({10, 10}, {40, 20}), CornerRadius(0, 6, 0, 0), 41},
      {"the meeting row of both corners is kept once", Rect::from_min_size({10, 10}, {40, 12}), CornerRadius::same(6),
       17},
      {"no straight part of 1 px or less", Rect::from_min_size({10, 10}, {40, 13}), CornerRadius::same(6), 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = gradient(h, c.rect, c.radius);
    // Two vertices a row and two triangles between neighbouring rows: 49 rows make 98 vertices and
    // 6 * 48 = 288 indices.
    EXPECT_TRUE(exact_mesh(m, 2 * c.rows, 6 * (c.rows - 1)));
    // Rows run top to bottom, each a pair of left and right vertices.
    for (std::size_t k = 0; k + 1 < c.rows; ++k) {
      // A minimum distance, not just an order, so a row repeated where a corner meets the straight
      // part would fail.
      EXPECT_GE(m.vertices[2 * k + 2].pos.y - m.vertices[2 * k].pos.y, 0.05f) << "row " << k;
      EXPECT_EQ(m.vertices[2 * k].pos.y, m.vertices[2 * k + 1].pos.y);
    }
    EXPECT_FLOAT_EQ(m.vertices.front().pos.y, c.rect.min.y);
    EXPECT_FLOAT_EQ(m.vertices.back().pos.y, c.rect.max.y);
  }
}

TEST(RoundedGradient, ColoursInsetsAndLimits) {
  Harness h;
  const Rect r = Rect::from_min_size({10, 10}, {40, 20});
  // The radii go top left, top right, bottom left, bottom right. Here the top row runs from 10 + 6
  // = 16 to 50 and the bottom row from 10 to 50 - 6 = 44.
  Mesh m = gradient(h, r, CornerRadius(6, 0, 0, 6));
  // The top and bottom rows are the two colours.
  EXPECT_EQ(m.vertices[0].color, kTop);
  EXPECT_EQ(m.vertices[1].color, kTop);
  EXPECT_EQ(m.vertices[m.vertices.size() - 1].color, kBottom);
  EXPECT_EQ(m.vertices[m.vertices.size() - 2].color, kBottom);
  // The corner circles pull the rounded ends in; the square ones stay out.
  EXPECT_FLOAT_EQ(m.vertices[0].pos.x, 16.0f);
  EXPECT_FLOAT_EQ(m.vertices[1].pos.x, 50.0f);
  EXPECT_FLOAT_EQ(m.vertices[m.vertices.size() - 2].pos.x, 10.0f);
  EXPECT_FLOAT_EQ(m.vertices[m.vertices.size() - 1].pos.x, 44.0f);

  // Smoothstep in the stored channels, at mid height exactly half way.
  Mesh mid = gradient(h, r, CornerRadius::same(0), Color32::from_rgba_premultiplied(0, 0, 0, 0),
                      Color32::from_rgba_premultiplied(200, 100, 50, 200));
  // Without this flag the half-way check would pass silently if no row fell on y = 20.
  bool found = false;
  for (const toolkit::Vertex& v : mid.vertices) {
    if (v.pos.y == 20.0f) {
      found = true;
      EXPECT_EQ(v.color, Color32::from_rgba_premultiplied(100, 50, 25, 100));
    }
    // t runs from 0 at the top, y = 10, to 1 at y = 30. A row at y = 15 has t = 0.25 and s =
    // 0.0625 * 2.5 = 0.15625, so its red is 200 * 0.15625 = 31.25, stored as 31.
    const float t = (v.pos.y - 10.0f) / 20.0f;
    const float s = t * t * (3 - 2 * t);
    EXPECT_EQ(v.color.r, static_cast<std::uint8_t>(std::round(200 * s))) << v.pos.y;
  }
  EXPECT_TRUE(found);

  // Radii beyond half the shorter side draw as that half.
  EXPECT_EQ(gradient(h, r, CornerRadius::same(255)), gradient(h, r, CornerRadius::same(10)));
}

TEST(RoundedGradient, PlainShapesAndNothing) {
  Harness h;
  paint(h, [&](Painter& p) { paint_rounded_gradient(p, Rect({0, 0}, {40, 20}), CornerRadius::same(6), kTop, kTop); });
  auto rects = shapes_of<RectShape>(h);
  ASSERT_EQ(h.shapes().size(), 1u) << "equal colours are one plain shape";
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].fill, kTop);
  EXPECT_EQ(rects[0].corner_radius, CornerRadius::same(6));
  // The last rectangle has its corners swapped, which makes its width -40.
  for (Rect r :
       {Rect({0, 0}, {0.5f, 20}), Rect({0, 0}, {40, 0.5f}), Rect({0, kNaN}, {40, 20}), Rect({40, 0}, {0, 20})}) {
    paint(h, [&](Painter& p) { paint_rounded_gradient(p, r, CornerRadius::same(6), kTop, kBottom); });
    EXPECT_TRUE(h.shapes().empty());
  }
}

TEST(FocusRing, HaloOutsideAndOutlineInside) {
  Harness h;
  const Color32 ring = Color32::from_rgb(0x8B, 0x5C, 0xF6);
  paint(h, [&](Painter& p) { paint_frame(p, Rect({20, 20}, {120, 48}), CornerRadius(6, 6, 254, 0), ring); });
  auto rects = shapes_of<RectShape>(h);
  ASSERT_EQ(rects.size(), 2u);
  // The halo's rectangle lies 1.5 outside the frame and its 3 wide stroke goes further out from
  // there, so it covers 1.5 to 4.5 beyond the edge. Radii grow from 6 to 8 and from 0 to 2, while
  // 254 stops at 255. The outline keeps the frame's own rectangle and radii, with its stroke
  // turned inward.
  EXPECT_EQ(rects[0].rect, Rect({18.5f, 18.5f}, {121.5f, 49.5f}));
  EXPECT_EQ(rects[0].corner_radius, CornerRadius(8, 8, 255, 2));
  EXPECT_EQ(rects[0].stroke, toolkit::Stroke(3.0f, Color32::from_rgba_unmultiplied(0x8B, 0x5C, 0xF6, 44)));
  EXPECT_EQ(rects[0].stroke_kind, toolkit::StrokeKind::Outside);
  EXPECT_EQ(rects[1].rect, Rect({20, 20}, {120, 48}));
  EXPECT_EQ(rects[1].corner_radius, CornerRadius(6, 6, 254, 0));
  EXPECT_EQ(rects[1].stroke, toolkit::Stroke(1.5f, ring));
  EXPECT_EQ(rects[1].stroke_kind, toolkit::StrokeKind::Inside);
  for (const RectShape& s : rects) EXPECT_TRUE(s.fill.is_transparent());
  for (Rect r : {Rect({0, 0}, {0, 20}), Rect({kNaN, 0}, {40, 20})}) {
    paint(h, [&](Painter& p) { paint_frame(p, r, CornerRadius::same(6), ring); });
    EXPECT_TRUE(h.shapes().empty());
  }
}

struct Spark {
  std::vector<Mesh> fills;
  std::vector<PathShape> lines;
  std::vector<CircleShape> dots;
};

Spark sparkline(Harness& h, Rect r, std::vector<float> samples, bool emphasis = false) {
  paint(h, [&](Painter& p) { paint_sparkline(p, r, samples, kTop, emphasis); });
  return {shapes_of<Mesh>(h), shapes_of<PathShape>(h), shapes_of<CircleShape>(h)};
}

TEST(Sparkline, RunsGapsAndTheEndDot) {
  Harness h;
  const Rect r({0, 0}, {64, 40});
  const float step = 61.0f / 3.0f;
  // Points are inset by 1.5 at the sides and 2.5 at top and bottom, which leaves 61 x 35. The lone
  // 1 draws no line but still sets the bottom of the value range, 1 to 4: the 3 lands two thirds
  // of the way up, at 37.5 - 23.33 = 14.17, and the 4 at the top. The gap keeps its place, so the
  // 3 stays at two steps across.
  Spark s = sparkline(h, r, {1, kNaN, 3, 4});
  ASSERT_EQ(s.lines.size(), 1u) << "the lone first sample draws no line";
  ASSERT_EQ(s.fills.size(), 1u);
  ASSERT_EQ(s.dots.size(), 1u);
  const auto& pts = s.lines[0].points;
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_FLOAT_EQ(pts[0].x, 1.5f + 2 * step);
  EXPECT_FLOAT_EQ(pts[0].y, 37.5f - 35.0f * 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(pts[1].x, 1.5f + 3 * step);
  EXPECT_FLOAT_EQ(pts[1].y, 2.5f);
  EXPECT_EQ(s.lines[0].stroke, toolkit::Stroke(1.5f, kTop));
  EXPECT_FALSE(s.lines[0].closed);
  EXPECT_EQ(s.dots[0].center, pts[1]);
  EXPECT_EQ(s.dots[0].radius, 2.4f);
  EXPECT_EQ(s.dots[0].fill, kTop);
  // The fill runs down to the baseline, fading.
  const Mesh& fill = s.fills[0];
  // Each point gives a pair of vertices, one on the line and one below it on the baseline, so two
  // points make one quad.
  ASSERT_TRUE(exact_mesh(fill, 4, 6));
  EXPECT_EQ(fill.vertices[0].pos, pts[0]);
  EXPECT_EQ(fill.vertices[1].pos, (Pos2{pts[0].x, 37.5f}));
  EXPECT_EQ(fill.vertices[0].color, kTop.linear_multiply(0.11f));
  EXPECT_EQ(fill.vertices[1].color, kTop.linear_multiply(0.01f));
  EXPECT_EQ(sparkline(h, r, {1, 2}, true).fills.at(0).vertices[0].color, kTop.linear_multiply(0.16f));
}

TEST(Sparkline, Shapes) {
  Harness h;
  const Rect r({0, 0}, {64, 40});
  struct Case {
    const char* name;
    std::vector<float> samples;
    // A run needs at least two finite samples in a row; each run has one line and one fill.
    std::size_t runs;
    // The dot marks the last finite sample even when that sample belongs to no run, but a series
    // of a single sample draws nothing.
    bool dot;
  } cases[] = {
      {"two runs around a gap", {1, 2, kNaN, 3, 4, 5}, 2, true},
      {"a trailing gap keeps the dot on the last sample", {1, 2, kNaN}, 1, true},
      {"a lone sample at the end draws only the dot", {1, 2, kNaN, 5}, 1, true},
      {"infinities are gaps too", {1, INFINITY, 2, -INFINITY}, 0, true},
      {"all NaN", {kNaN, kNaN, kNaN}, 0, false},
      {"one sample", {3}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spark s = sparkline(h, r, c.samples);
    EXPECT_EQ(s.lines.size(), c.runs);
    EXPECT_EQ(s.fills.size(), c.runs);
    EXPECT_EQ(s.dots.size(), c.dot ? 1u : 0u);
  }
  EXPECT_EQ(sparkline(h, r, {1, 2, kNaN, 5}).dots.at(0).center.x, 62.5f);

  // A flat line runs at mid height.
  Spark flat = sparkline(h, r, {2, 2, 2, 2});
  // Equal samples have a range of zero, which cannot be divided by, so they take the middle of the
  // inset area, (2.5 + 37.5) / 2 = 20.
  for (Pos2 p : flat.lines.at(0).points) EXPECT_FLOAT_EQ(p.y, 20.0f);

  // The 2 px sides are smaller than the insets, 3 across and 5 down, so no room is left for a
  // line.
  for (Rect bad :
       {Rect({0, 0}, {2, 40}), Rect({0, 0}, {64, 2}), Rect({0, 0}, {kNaN, 40}), Rect({0, 0}, {INFINITY, 40})}) {
    paint(h, [&](Painter& p) { paint_sparkline(p, bad, std::vector<float>{1, 2, 3}, kTop, false); });
    EXPECT_TRUE(h.shapes().empty());
  }
}

}  // namespace
}  // namespace tambrelo::widgets
