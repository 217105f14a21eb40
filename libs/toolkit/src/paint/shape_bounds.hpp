/*
 * One overload per shape kind returns the area it may cover, for use directly or through
 * std::visit. The feather is not included, so the tessellator expands the result by it before
 * testing against the clip.
 */
#pragma once
// The rectangle each kind of shape can touch, for callers that already know
// the kind (the tessellator culls inside its one visit of a shape).

#include <algorithm>

#include "tambrelo/toolkit/shape.hpp"
#include "tambrelo/toolkit/text.hpp"

namespace tambrelo::toolkit::detail {

struct BoundsOf {
  Rect operator()(const NoopShape&) const { return Rect::nothing(); }
  Rect operator()(const RectShape& s) const {
    float grow = s.blur_width / 2.0f;
    if (!s.stroke.is_empty() && s.stroke_kind != StrokeKind::Inside) {
      float w = s.stroke_kind == StrokeKind::Outside ? s.stroke.width : s.stroke.width / 2.0f;
      // Blur and stroke overlap, so the larger counts: blur 6 reaches 3 out and an Outside stroke
      // of 4 reaches 4, giving 4.
      grow = std::max(grow, w);
    }
    return s.rect.expand(grow);
  }
  Rect operator()(const CircleShape& s) const {
    float r = s.radius + (s.stroke.is_empty() ? 0.0f : s.stroke.width / 2.0f);
    return Rect::from_center_size(s.center, Vec2::splat(2.0f * r));
  }
  Rect operator()(const PathShape& s) const {
    Rect r = Rect::nothing();
    for (Pos2 p : s.points) {
      r = r.union_with({p, p});
    }
    // The full width, not half: an Outside stroke lies wholly beyond the points, and the miters of
    // a Middle stroke can reach twice its half width.
    return r.expand(s.stroke.is_empty() ? 0.0f : s.stroke.width);
  }
  Rect operator()(const SegmentShape& s) const {
    return Rect{s.points[0], s.points[0]}.union_with({s.points[1], s.points[1]}).expand(s.stroke.width / 2.0f);
  }
  Rect operator()(const TextShape& s) const {
    if (!s.galley) {
      return Rect::nothing();
    }
    return s.galley->rect().translate(s.pos);
  }
  Rect operator()(const Mesh& s) const { return s.bounds(); }
  Rect operator()(const PaintCallback& s) const { return s.rect; }
};

}  // namespace tambrelo::toolkit::detail
