/*
 * Shows contents through a clipped viewport that the wheel or draggable bars move. The size of the
 * contents is known only after they have run, so the viewport, the room for solid bars and the
 * first clamp of the offset rely on the size kept from the last pass. The bars and the final clamp
 * use the size just measured. Offset and sizes are then kept under the area's id, and a repaint is
 * requested when they differ from before, so that the next frame shows the result.
 */
#include "tambrelo/toolkit/scroll_area.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo::toolkit {
namespace {

// Axis 0 is x and 1 is y, which lets the loops below treat both directions alike.
float axis(const Vec2& v, int a) { return a == 0 ? v.x : v.y; }
float& axis_mut(Vec2& v, int a) { return a == 0 ? v.x : v.y; }

// Bytes of a colour times an opacity.
Color32 faded(Color32 c, float k) { return c.gamma_multiply(k); }

}  // namespace

ScrollAreaOutput ScrollArea::show(Region& parent, const std::function<void(Region&)>& contents) const {
  Context& ctx = parent.ctx();
  Id id = id_salt_ ? parent.id().with(*id_salt_) : parent.next_auto_id();
  ScrollState st = ctx.memory().get_temp<ScrollState>(id).value_or(ScrollState{});
  const ScrollStyle& ss = parent.spacing().scroll;
  const bool scroll[2] = {scroll_x_, scroll_y_};
  const bool shrink[2] = {shrink_x_, shrink_y_};
  // Room a solid bar takes beside the contents.
  float bar_room = ss.floating ? ss.floating_allocated_width : ss.bar_width + ss.bar_inner_margin + ss.bar_outer_margin;

  // The viewport, from the room there is and the contents of the last pass.
  Vec2 avail = parent.available_size();
  Vec2 viewport;
  for (int a = 0; a < 2; ++a) {
    float room = axis(avail, a);
    float content = axis(st.content_size, a);
    // std::min would hand back a NaN given as its first argument, so an undefined room is replaced
    // by the maximum size.
    float limit = std::isnan(room) ? axis(max_size_, a) : std::min(room, axis(max_size_, a));
    float v = limit;
    // With room for 400 and no smaller maximum, contents of 1000 get a viewport of 400; contents
    // of 150 get 150 if the axis shrinks, else 400. Unlimited room takes the size of the contents,
    // and nothing scrolls.
    if (scroll[a]) {
      if (shrink[a] && content > 0.0f) {
        v = std::min(v, content);
      }
      if (!std::isfinite(v)) {
        v = content;
      }
      // Contents that overflow keep a usable viewport even in too little room: with room 30,
      // contents 500 and a minimum of 64, it becomes 64.
      if (content > v) {
        v = std::max(v, std::min(axis(min_scrolled_, a), content));
      }
    } else if (!std::isfinite(v)) {
      v = content;
    }
    axis_mut(viewport, a) = std::max(v, 0.0f);
  }
  Rect outer = parent.allocate_space(viewport);
  Rect inner = outer;
  bool overflow[2] = {scroll[0] && st.content_size.x > outer.width() + 0.5f,
                      scroll[1] && st.content_size.y > outer.height() + 0.5f};
  if (!ss.floating) {
    // The bar of one axis takes its room from the other: a vertical bar narrows the viewport, a
    // horizontal one lowers it.
    if (overflow[1]) inner.max.x -= bar_room;
    if (overflow[0]) inner.max.y -= bar_room;
  }

  Vec2 offset = offset_.value_or(st.offset);
  auto clamp_offset = [&](Vec2 content) {
    for (int a = 0; a < 2; ++a) {
      float max_off = std::max(axis(content, a) - axis(inner.size(), a), 0.0f);
      float& o = axis_mut(offset, a);
      // std::clamp lets a NaN through, hence the finite check. With contents of 1000 in a view of
      // 400, an offset of 700 becomes 600.
      o = scroll[a] && std::isfinite(o) ? std::clamp(o, 0.0f, max_off) : 0.0f;
    }
  };
  clamp_offset(st.content_size);

  // The contents, unbounded along the scrolled axes, clipped to the viewport.
  Pos2 origin = inner.min - offset;
  Rect content_max = Rect::from_min_size(origin, {scroll[0] ? std::numeric_limits<float>::infinity() : inner.width(),
                                                  scroll[1] ? std::numeric_limits<float>::infinity() : inner.height()});
  // One reference captured: the callable fits in std::function's own
  // storage, and a pass allocates nothing for it.
  struct Content {
    const std::function<void(Region&)>& contents;
    Rect inner;
    Pos2 origin;
    Vec2 size;
  } content{contents, inner, origin, {}};
  // allocate_space has already taken the viewport's room from the parent, so the contents must not
  // take any more.
  parent.scope_builder(
      RegionBuilder{}.with_id_salt(Id::make("scroll-content")).with_max_rect(content_max).without_allocation(),
      [&content](Region& r) {
        r.shrink_clip_rect(content.inner);
        if (content.contents) {
          content.contents(r);
        }
        Rect used = r.min_rect();
        // Measured from the scrolled origin, so the offset cancels out: with the viewport at 100
        // and an offset of 50 the origin is 50, and contents ending at 1050 measure 1000.
        content.size = {std::max(used.max.x - content.origin.x, 0.0f), std::max(used.max.y - content.origin.y, 0.0f)};
      });
  const Vec2 content_size = content.size;

  // The wheel scrolls the innermost area under the pointer.
  Response viewport_response = parent.interact(inner, id, Sense::hover());
  InputState& in = ctx.input_mut();
  if (viewport_response.contains_pointer() && parent.is_enabled()) {
    for (int a = 0; a < 2; ++a) {
      float& d = axis_mut(in.scroll_delta, a);
      // Nested areas ran inside the contents and have already zeroed what they used. Zeroing here
      // keeps the rest from the enclosing area, even when this one is at its end.
      if (scroll[a] && d != 0.0f) {
        axis_mut(offset, a) -= d;
        d = 0.0f;
      }
    }
  }

  // The bars.
  for (int a = 0; a < 2; ++a) {
    float content = axis(content_size, a);
    float view = axis(inner.size(), a);
    if (!scroll[a] || !(content > view + 0.5f)) {
      continue;
    }
    // Placed from the outer edge, since inner may already have given up the bar's room; its length
    // follows inner.
    Rect track = a == 1 ? Rect({outer.max.x - ss.bar_outer_margin - ss.bar_width, inner.min.y},
                               {outer.max.x - ss.bar_outer_margin, inner.max.y})
                        : Rect({inner.min.x, outer.max.y - ss.bar_outer_margin - ss.bar_width},
                               {inner.max.x, outer.max.y - ss.bar_outer_margin});
    float track_len = axis(track.size(), a);
    // A view of 400 over contents of 1000 gives a handle of 160 on a track of 400. The minimum is
    // itself capped by the track, because std::clamp needs its bounds in order.
    float handle_len = std::clamp(track_len * view / content, std::min(ss.handle_min_length, track_len), track_len);
    Response bar = parent.interact(track, id.with(a == 0 ? "bar-x" : "bar-y"), Sense{false, true, false});
    float travel = track_len - handle_len;
    if (bar.dragged() && travel > 0.0f) {
      // Scales handle travel to contents: with 240 of travel for 600 of scrolling, a drag of 10
      // moves the offset by 25.
      axis_mut(offset, a) += axis(bar.drag_delta(), a) * (content - view) / travel;
    }
    float max_off = content - view;
    // Wheel and drag may have pushed the offset out of range, and it is clamped again only after
    // this loop, so the fraction is limited here.
    float frac = max_off > 0.0f ? std::clamp(axis(offset, a) / max_off, 0.0f, 1.0f) : 0.0f;
    Rect handle = track;
    if (a == 1) {
      handle.min.y = track.min.y + frac * travel;
      handle.max.y = handle.min.y + handle_len;
    } else {
      handle.min.x = track.min.x + frac * travel;
      handle.max.x = handle.min.x + handle_len;
    }
    if (parent.is_rect_visible(track)) {
      bool interacting = bar.hovered() || bar.dragged();
      bool active = viewport_response.contains_pointer();
      float bg_k = interacting ? ss.interact_background_opacity
                   : active    ? ss.active_background_opacity
                               : ss.dormant_background_opacity;
      float handle_k = interacting ? ss.interact_handle_opacity
                       : active    ? ss.active_handle_opacity
                                   : ss.dormant_handle_opacity;
      const Visuals& v = parent.visuals();
      const WidgetVisuals& wv = bar.dragged()   ? v.widgets.active
                                : bar.hovered() ? v.widgets.hovered
                                                : v.widgets.inactive;
      auto radius = CornerRadius::same(static_cast<std::uint8_t>(std::min(ss.bar_width / 2.0f, 127.0f)));
      Painter p = parent.painter();
      p.rect_filled(track, radius, faded(v.extreme_bg_color, bg_k));
      p.rect_filled(handle, radius, faded(ss.foreground_color ? wv.fg_stroke.color : wv.bg_fill, handle_k));
    }
  }

  // The contents may have shrunk in this pass, so the limit is taken anew from the size just
  // measured.
  clamp_offset(content_size);
  ScrollState next{offset, content_size, inner};
  if (next.offset != st.offset || next.content_size != st.content_size ||
      next.inner_rect.size() != st.inner_rect.size()) {
    // The contents move, or the viewport resizes, in the next frame.
    ctx.request_repaint();
  }
  // Written over in place: a new entry each pass would allocate.
  if (ScrollState* kept = ctx.memory().temp_ptr<ScrollState>(id)) {
    *kept = next;
  } else {
    ctx.memory().insert_temp(id, next);
  }
  // This offset already includes this pass's wheel and drag, while the contents were laid out with
  // the one before them.
  return {viewport_response, inner, content_size, offset};
}

}  // namespace tambrelo::toolkit
