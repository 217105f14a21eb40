/*
 * Surrounds contents with margins and draws a shadow, fill and stroke beneath them. The named
 * constructors fill a Frame from the style; show_impl runs the contents in a child scope, measures
 * what they used and fits the frame to that. As the size is known only afterwards, the frame's
 * shapes go into slots reserved beforehand. paint draws the same two shapes at a rectangle the
 * caller already knows.
 */
#include "tambrelo/toolkit/frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tambrelo::toolkit {
namespace {

// Nothing is clamped: a rectangle 10 wide with margins of 8 on both sides comes out with a width
// of -6.
Rect shrink_by(Rect r, const Margin& m) {
  return {{r.min.x + m.left, r.min.y + m.top}, {r.max.x - m.right, r.max.y - m.bottom}};
}

Rect grow_by(Rect r, const Margin& m) {
  return {{r.min.x - m.left, r.min.y - m.top}, {r.max.x + m.right, r.max.y + m.bottom}};
}

}  // namespace

// Fill, shadow and outer margin keep the defaults of Frame.
Frame Frame::group(const Style& style) {
  Frame f;
  f.inner_margin = Margin::same(6.0f);
  f.corner_radius = style.visuals.widgets.noninteractive.corner_radius;
  f.stroke = style.visuals.widgets.noninteractive.bg_stroke;
  return f;
}

Frame Frame::side_panel(const Style& style) {
  Frame f;
  f.inner_margin = {8.0f, 8.0f, 2.0f, 2.0f};
  f.fill = style.visuals.panel_fill;
  return f;
}

Frame Frame::central_panel(const Style& style) {
  Frame f;
  f.inner_margin = Margin::same(8.0f);
  f.fill = style.visuals.panel_fill;
  return f;
}

Frame Frame::window(const Style& style) {
  Frame f;
  f.inner_margin = style.spacing.window_margin;
  f.corner_radius = style.visuals.window_corner_radius;
  f.shadow = style.visuals.window_shadow;
  f.fill = style.visuals.window_fill;
  f.stroke = style.visuals.window_stroke;
  return f;
}

Frame Frame::popup(const Style& style) {
  Frame f;
  f.inner_margin = style.spacing.menu_margin;
  f.corner_radius = style.visuals.menu_corner_radius;
  f.shadow = style.visuals.popup_shadow;
  f.fill = style.visuals.window_fill;
  f.stroke = style.visuals.window_stroke;
  return f;
}

namespace {

// The shadow and the frame's own rectangle, for an outline (inner margin
// included) at rect.
std::pair<RectShape, RectShape> frame_shapes(const Frame& f, Rect rect) {
  // Without a shadow this stays a default shape, so callers can handle both shapes alike.
  RectShape shadow;
  if (!f.shadow.is_none()) {
    // An offset of (2, 4) and a spread of 3 turn the rectangle (10, 10) to (50, 30) into (9, 11)
    // to (55, 37).
    shadow.rect = rect.translate({static_cast<float>(f.shadow.offset[0]), static_cast<float>(f.shadow.offset[1])})
                      .expand(static_cast<float>(f.shadow.spread));
    shadow.corner_radius = f.corner_radius.saturating_add(f.shadow.spread);
    shadow.fill = f.shadow.color;
    shadow.blur_width = static_cast<float>(f.shadow.blur);
  }
  RectShape body;
  body.rect = rect;
  body.corner_radius = f.corner_radius;
  body.fill = f.fill;
  body.stroke = f.stroke;
  // The stroke stays within the outline, so its width needs no extra room in the layout.
  body.stroke_kind = StrokeKind::Inside;
  return {shadow, body};
}

}  // namespace

void Frame::paint(Painter& painter, Rect rect) const {
  auto [shadow_shape, body] = frame_shapes(*this, rect);
  painter.add(shadow_shape);
  painter.add(body);
}

Response Frame::show_impl(Region& parent, const std::function<void(Region&)>& contents) const {
  Rect outer = parent.available_rect();
  Rect content = shrink_by(shrink_by(outer, outer_margin), inner_margin);
  // Painted under the contents: slots reserved before them.
  Painter painter = parent.painter();
  // Slots paint in the order they are reserved: the shadow, then the frame, then the contents.
  ShapeIdx shadow_slot = painter.add_slot();
  ShapeIdx frame_slot = painter.add_slot();
  Rect used;
  Response inner = parent
                       .scope_builder(RegionBuilder{}.with_max_rect(content),
                                      [&](Region& r) {
                                        if (contents) {
                                          contents(r);
                                        }
                                        // Read inside the callback, while the child region still
                                        // exists.
                                        used = r.min_rect();
                                      })
                       .response;
  // Built from what was used, not from the space offered: contents of 100 by 20 with an inner
  // margin of 6 make a frame of 112 by 32.
  Rect frame_rect = grow_by(used, inner_margin);
  // The scope advanced past the contents; the frame and its margins count too.
  parent.advance_after_rect(grow_by(frame_rect, outer_margin));
  // The shadow reaches beyond the frame by its offset, spread and blur.
  float reach = shadow.is_none() ? 1.0f
                                 : static_cast<float>(shadow.blur + shadow.spread +
                                                      std::max(std::abs(shadow.offset[0]), std::abs(shadow.offset[1])));
  // When the frame is out of view its slots stay unfilled, but the space has been taken all the
  // same.
  if (parent.is_rect_visible(frame_rect.expand(reach))) {
    auto [shadow_shape, body] = frame_shapes(*this, frame_rect);
    painter.set(shadow_slot, shadow_shape);
    painter.set(frame_slot, body);
  }
  // Senses hovering over the whole frame, padding included, under the id of the inner scope.
  return parent.interact(frame_rect, inner.id(), Sense::hover());
}

}  // namespace tambrelo::toolkit
