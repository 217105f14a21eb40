#pragma once
// Shape capture of icons on the toolkit's headless harness, and a one-letter
// name for each kind of shape the icon primitives add.

#include <functional>
#include <string>
#include <vector>

#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/toolkit/shape.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "tambrelo/widgets/icons/icon_canvas.hpp"

namespace tambrelo::widgets::testing {

using toolkit::CircleShape;
using toolkit::Color32;
using toolkit::PathShape;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::RectShape;
using toolkit::Shape;

inline const Color32 kInk = Color32::from_rgb(20, 24, 33);
// Just short of opaque: polylines get no round end dots.
inline const Color32 kTranslucentInk = Color32::from_rgba_unmultiplied(20, 24, 33, 254);

// The shapes one paint call adds, in order.
inline std::vector<Shape> capture(const std::function<void(toolkit::Painter&)>& paint) {
  // One headless context serves every capture: each frame starts empty.
  static toolkit::Harness harness([] {
    toolkit::HarnessOptions options;
    options.screen_size = {200.0f, 200.0f};
    return options;
  }());
  harness.run([&](toolkit::Context& ctx) {
    toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
    paint(p);
  });
  std::vector<Shape> out;
  for (const auto& clipped : harness.shapes()) out.push_back(clipped.shape);
  return out;
}

inline std::vector<Shape> capture_icon(IconId id, Rect rect, Color32 color = kInk) {
  return capture([&](toolkit::Painter& p) { paint_icon(id, p, rect, color); });
}

// A canvas of the given side at the origin, as paint_icon builds it.
inline std::vector<Shape> capture_canvas(float side, Color32 color,
                                         const std::function<void(const IconCanvas&)>& draw) {
  return capture([&](toolkit::Painter& p) {
    float unit = side / 20.0f;
    IconCanvas canvas{p, {0.0f, 0.0f}, toolkit::Stroke(unit * kIconStrokeUnits, color), unit, color};
    draw(canvas);
  });
}

// L open path, O stroked closed path, B filled 14-point capsule, F other
// filled closed path, R ring, D dot, X box stroked inside its edge, C box
// stroked on its edge, Q filled box; ? anything else.
inline char kind_of(const Shape& shape) {
  if (const auto* path = std::get_if<PathShape>(&shape)) {
    if (!path->closed) return 'L';
    bool filled = !path->fill.is_transparent();
    if (filled && path->stroke.is_empty()) return path->points.size() == 14 ? 'B' : 'F';
    if (!filled && !path->stroke.is_empty()) return 'O';
    return '?';
  }
  if (const auto* circle = std::get_if<CircleShape>(&shape)) {
    bool filled = !circle->fill.is_transparent();
    if (filled && circle->stroke.is_empty()) return 'D';
    if (!filled && !circle->stroke.is_empty()) return 'R';
    return '?';
  }
  if (const auto* rect = std::get_if<RectShape>(&shape)) {
    bool filled = !rect->fill.is_transparent();
    if (filled && rect->stroke.is_empty()) return 'Q';
    if (filled || rect->stroke.is_empty()) return '?';
    if (rect->stroke_kind == toolkit::StrokeKind::Inside) return 'X';
    if (rect->stroke_kind == toolkit::StrokeKind::Middle) return 'C';
  }
  return '?';
}

inline std::string signature(const std::vector<Shape>& shapes) {
  std::string out;
  for (const Shape& s : shapes) out += kind_of(s);
  return out;
}

// The rectangle a shape inks: its geometry plus half of any stroke.
inline Rect ink_box(const Shape& shape) {
  Rect r = Rect::nothing();
  if (const auto* path = std::get_if<PathShape>(&shape)) {
    for (Pos2 p : path->points) r = r.union_with(Rect(p, p));
    return path->stroke.is_empty() ? r : r.expand(path->stroke.width / 2.0f);
  }
  if (const auto* circle = std::get_if<CircleShape>(&shape)) {
    float reach = circle->radius + (circle->stroke.is_empty() ? 0.0f : circle->stroke.width / 2.0f);
    return Rect(circle->center, circle->center).expand(reach);
  }
  if (const auto* rect = std::get_if<RectShape>(&shape)) {
    bool centred = !rect->stroke.is_empty() && rect->stroke_kind == toolkit::StrokeKind::Middle;
    return centred ? rect->rect.expand(rect->stroke.width / 2.0f) : rect->rect;
  }
  return r;
}

template <class T>
const T& as(const Shape& shape) {
  return std::get<T>(shape);
}

}  // namespace tambrelo::widgets::testing
