#pragma once
// What every glyph is written in: the canvas of one paint_icon call and the
// drawing primitives. Coordinates are grid units (20 x 20, y down) unless a
// function says screen points; angles are radians, clockwise on the screen.

#include <initializer_list>
#include <span>
#include <vector>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo::widgets {

struct IconCanvas {
  toolkit::Painter& target;  // borrowed for the call
  toolkit::Pos2 origin;      // screen position of grid point (0, 0)
  toolkit::Stroke stroke;    // unit x 1.42 wide, in the icon colour
  float unit = 1.0f;         // screen points per grid unit
  toolkit::Color32 color;    // fills

  toolkit::Pos2 map(toolkit::Pos2 grid) const { return {origin.x + grid.x * unit, origin.y + grid.y * unit}; }
};

// The icon stroke is one and a half units' worth of ink in every glyph.
inline constexpr float kIconStrokeUnits = 1.42f;
// The usual corner radius of a polyline.
inline constexpr float kPolylineRadius = 0.38f;

// Corners replaced by 6-point arcs (grid units in and out); an open list keeps
// its end points. Corners that are nearly straight or too short stay sharp.
std::vector<toolkit::Pos2> round_corners(std::span<const toolkit::Pos2> points, float radius, bool closed);

// Open path through screen points with the icon stroke; round end dots only
// for a fully opaque colour (translucent caps would overlap darker).
void stroke_polyline(const IconCanvas& c, std::vector<toolkit::Pos2> screen_points);
// Closed path through screen points with the icon stroke, no fill, no rounding.
void stroke_closed_path(const IconCanvas& c, std::vector<toolkit::Pos2> screen_points);

// Grid points rounded (open), mapped and stroked.
void polyline(const IconCanvas& c, std::span<const toolkit::Pos2> points, float radius = kPolylineRadius);
void polyline(const IconCanvas& c, std::initializer_list<toolkit::Pos2> points, float radius = kPolylineRadius);
void stroke_rounded_polygon(const IconCanvas& c, std::span<const toolkit::Pos2> points, float radius);
void stroke_rounded_polygon(const IconCanvas& c, std::initializer_list<toolkit::Pos2> points, float radius);
void fill_rounded_polygon(const IconCanvas& c, std::span<const toolkit::Pos2> points, float radius);
void fill_rounded_polygon(const IconCanvas& c, std::initializer_list<toolkit::Pos2> points, float radius);

// A filled 14-point capsule; its half width never falls below 0.45 px.
void icon_line(const IconCanvas& c, float x0, float y0, float x1, float y1, float width = kIconStrokeUnits);
// A circle outlined with the icon stroke; shrinks with the unit.
void ring(const IconCanvas& c, float cx, float cy, float radius);
// A filled circle of at least 0.75 px radius.
void dot(const IconCanvas& c, float cx, float cy, float radius);

enum class BoxStyle : unsigned char {
  Inside,   // outlined, the stroke wholly inside the edge
  Centred,  // outlined, the stroke centred on the edge
  Filled,
};
// Axis-aligned rectangle with a whole-point corner radius round(k x unit).
void box(const IconCanvas& c, float x0, float y0, float x1, float y1, float k, BoxStyle style = BoxStyle::Inside);

// Point generators: grid geometry in, screen points out.
std::vector<toolkit::Pos2> arc_points(const IconCanvas& c, float cx, float cy, float r, float a0, float a1, int n);
std::vector<toolkit::Pos2> ellipse_arc_points(const IconCanvas& c, float cx, float cy, float rx, float ry, float a0,
                                              float a1, int n);
std::vector<toolkit::Pos2> ellipse_points(const IconCanvas& c, float cx, float cy, float rx, float ry, int n);
std::vector<toolkit::Pos2> bezier_points(const IconCanvas& c, toolkit::Pos2 p0, toolkit::Pos2 p1, toolkit::Pos2 p2,
                                         toolkit::Pos2 p3, int n);

// The cloud of the cloud glyphs, its lobes' bottom at dy + 3.2; open leaves a
// gap between (6.6, dy + 3.2) and (13.4, dy + 3.2).
void cloud_outline(const IconCanvas& c, float dy, bool open);

}  // namespace tambrelo::widgets
