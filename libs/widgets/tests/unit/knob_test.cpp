/*
 * Paints knobs straight onto a background layer and checks the arcs, ticks, circles and texts that
 * come out. The pure helpers for angles and arc points are tested first, then the value arc, the
 * sizes, the caption and the state colours. Most checks find a part by its place in drawing order,
 * so a change in the order the knob paints its parts breaks them even when the picture looks the
 * same.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/knob/knob.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::CircleShape;
using toolkit::PathShape;
using toolkit::Rect;
using toolkit::SegmentShape;

const Rect kRect = Rect::from_min_size({10, 10}, {80, 100});

// One painted knob with its shapes sorted by kind, each list in drawing order. The lists are
// copies taken by show, so they stay empty until it has run.
struct Face {
  Kit k;
  std::vector<PathShape> paths;
  std::vector<SegmentShape> segments;
  std::vector<CircleShape> circles;

  // Skips Kit::frame: the knob takes its tokens as an argument, so no theme needs to be installed.
  void show(const Knob& knob) {
    k.h.run([&](toolkit::Context& ctx) {
      toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
      knob.show(p, kRect, k.tokens);
    });
    paths = k.shapes<PathShape>();
    segments = k.shapes<SegmentShape>();
    circles = k.shapes<CircleShape>();
  }
  // The eleven ticks come first, then the pointer.
  std::size_t lit_ticks() const {
    // A tick counts as lit only by this exact blend. Stopping at 11 keeps the pointer, the segment
    // after them, out of the count.
    const toolkit::Color32 lit = lerp_color(k.tokens.primary_text, k.tokens.primary, 0.35f);
    std::size_t n = 0;
    for (std::size_t i = 0; i < 11 && i < segments.size(); ++i) n += segments[i].stroke.color == lit ? 1 : 0;
    return n;
  }
  bool tick_lit(std::size_t i) const {
    return segments.at(i).stroke.color == lerp_color(k.tokens.primary_text, k.tokens.primary, 0.35f);
  }
  // The track and, when drawn, the under-stroke and the value arc.
  std::size_t arcs() const { return paths.size(); }
};

TEST(Knob, SweepAngles) {
  // The sweep runs from -225 to 45 degrees, 270 in all. With y growing downwards, its middle at
  // -90 degrees points up.
  EXPECT_EQ(knob_angle(0.0f), -3.92699099f);
  EXPECT_EQ(knob_angle(1.0f), 0.785398126f);
  EXPECT_NEAR(knob_angle(1.0f) - knob_angle(0.0f), 4.712389f, 1e-6f);
  EXPECT_NEAR(knob_angle(0.5f), -std::acos(0.0f), 1e-6f) << "the middle points straight up";
}

TEST(Knob, ArcSegmentsGrowWithRadiusBetweenSixAndFortyTwo) {
  struct Case {
    float radius, a0, a1;
    std::size_t segments;
  } cases[] = {{28, kKnobStartAngle, kKnobEndAngle, 42},  // 73 clamped
               {8, kKnobStartAngle, kKnobEndAngle, 21},   // ceil(4.712389 * 8 * 0.55)
               {8, 0.0f, 0.1f, 6},
               {8, 1.0f, 0.0f, 6}};  // backwards, ceil(4.4) = 5 raised to 6;
  // The segment count is ceil(sweep * radius * 0.55) held to 6 to 42, and a list has one point
  // more than it has segments. The sweep counts by its size, so a backwards arc still runs from a0
  // to a1.
  for (const Case& c : cases) {
    auto pts = knob_arc_points({0, 0}, c.radius, c.a0, c.a1);
    EXPECT_EQ(pts.size(), c.segments + 1);
    EXPECT_NEAR(pts.front().x, c.radius * std::cos(c.a0), 1e-4f);
    EXPECT_NEAR(pts.back().y, c.radius * std::sin(c.a1), 1e-4f);
  }
}

TEST(Knob, ValueArcAndLitTicks) {
  struct Case {
    const char* what;
    float value, origin;
    bool bipolar;
    std::size_t arcs, lit;
    int lit_index;
  } cases[] = {
      {"zero", 0.0f, 0.0f, false, 1, 0, -1},
      {"0.003 is still off", 0.003f, 0.0f, false, 1, 0, -1},
      {"0.004 lights the first tick", 0.004f, 0.0f, false, 3, 1, 0},
      {"full", 1.0f, 0.0f, false, 3, 11, 10},
      {"bipolar at its origin", 0.5f, 0.5f, true, 1, 0, -1},
      {"bipolar 0.52", 0.52f, 0.5f, true, 3, 1, 5},
      {"bipolar below the origin", 0.2f, 0.5f, true, 3, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Face f;
    f.show(Knob{.dial_size = 48, .value = c.value, .origin = c.origin, .bipolar = c.bipolar});
    EXPECT_EQ(f.arcs(), c.arcs);
    EXPECT_EQ(f.lit_ticks(), c.lit);
    if (c.lit_index >= 0) {
      EXPECT_TRUE(f.tick_lit(static_cast<std::size_t>(c.lit_index)));
    }
    // Three paths are the track, the wide faint under-stroke and the value arc on top of it; with
    // the value at rest only the track is drawn.
    if (c.arcs == 3) {
      EXPECT_EQ(f.paths[1].stroke.width, 4.8f);
      EXPECT_EQ(f.paths[1].stroke.color.a, 44) << "the under-stroke";
      EXPECT_EQ(f.paths[2].stroke, toolkit::Stroke(2.6f, f.k.tokens.primary));
    }
  }
}

TEST(Knob, GeometryByDialSize) {
  // Dial 20: r 8, the cap at its minimum 9, no inner ring.
  Face small;
  small.show(Knob{.dial_size = 20});
  // The dial's centre lies half its size plus 2 below the top of the rect, here at (50, 22).
  const toolkit::Pos2 c{kRect.center().x, kRect.min.y + 10.0f + 2.0f};
  EXPECT_EQ(small.paths[0].points.size(), 22u);
  EXPECT_NEAR(small.paths[0].points[0].x, c.x + 8.0f * std::cos(kKnobStartAngle), 1e-4f);
  std::size_t strokes = 0;
  for (const CircleShape& s : small.circles) {
    // Circles without a stroke are plain fills; only stroked ones are the rim and the inner ring.
    if (s.stroke.width > 0.0f) {
      ++strokes;
      EXPECT_EQ(s.radius, 9.0f) << "only the rim";
    }
  }
  EXPECT_EQ(strokes, 1u);

  // Dial 60: 42 segments, cap 22.6 with an inner ring at 0.66 of it.
  Face large;
  large.show(Knob{.label_band = 15, .dial_size = 60});
  EXPECT_EQ(large.paths[0].points.size(), 43u);
  std::vector<float> rings;
  for (const CircleShape& s : large.circles) {
    if (s.stroke.width > 0.0f) rings.push_back(s.radius);
  }
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_NEAR(rings[0], 22.6f, 1e-4f);
  EXPECT_NEAR(rings[1], 0.66f * 22.6f, 1e-4f);
  // The label band pushes the dial down: 10 + 15 + 30 + 2 = 57.
  EXPECT_NEAR(large.circles[0].center.y, kRect.min.y + 15.0f + 30.0f + 2.0f, 1e-4f);
}

TEST(Knob, CaptionElisionFillsTheFullLabelSlot) {
  for (float width : {200.0f, 30.0f, -5.0f}) {
    SCOPED_TRACE(width);
    Face f;
    // The marker shows whether the knob wrote to the slot. A caption that fits leaves it alone, so
    // a caller who reuses the slot must clear it first; a negative width counts as cut.
    std::optional<std::string> full = "untouched";
    f.show(Knob{.label = "Velocity curve", .dial_size = 40, .label_max_width = width, .full_label = &full});
    if (width > 100.0f) {
      EXPECT_EQ(full, "untouched");
    } else {
      EXPECT_EQ(full, "Velocity curve");
    }
  }
}

TEST(Knob, StateColoursAndFocusRing) {
  Face rest;
  // The value must be off zero, or paths.back() would be the track instead of the value arc.
  rest.show(Knob{.dial_size = 48, .value = 0.5f, .readout = "0.50"});
  Face drag;
  drag.show(Knob{.dial_size = 48, .value = 0.5f, .dragged = true, .focused = true, .readout = "0.50"});
  const ThemeTokens& t = rest.k.tokens;
  EXPECT_EQ(rest.segments.back().stroke.color, t.text) << "pointer";
  EXPECT_EQ(drag.segments.back().stroke.color, t.primary_text);
  EXPECT_EQ(drag.paths.back().stroke.color, lerp_color(t.primary, toolkit::WHITE, 0.16f));
  EXPECT_EQ(drag.circles.back().fill, t.primary) << "pointer tip";
  auto texts = drag.k.shapes<toolkit::TextShape>();
  // Only the readout makes text, as no label is given.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].galley->font_id, toolkit::FontId::monospace(10.5f));
  auto rects = drag.k.shapes<toolkit::RectShape>();
  ASSERT_FALSE(rects.empty());
  // The focus ring is the last rect drawn and follows the whole control, 1 inside its edge, not
  // the dial.
  EXPECT_EQ(rects.back().rect, kRect.shrink(1.0f));
  EXPECT_EQ(rects.back().stroke, toolkit::Stroke(1.5f, t.primary));
}

}  // namespace
}  // namespace tambrelo::widgets
