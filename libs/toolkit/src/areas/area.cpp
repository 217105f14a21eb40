/*
 * Shows floating areas, such as modals, popups, tooltips and windows, and panels cut from a parent
 * region. Floating content goes through one routine that places it by the size its contents had in
 * the last pass, runs the contents, then stores the new size. An area with nothing stored runs a
 * sizing pass first, which takes no pointer input and asks for another frame. The other entry
 * points pick order, position and frame for that routine and add their own backdrop, closing or
 * delay rules. Sizes are looked up by id, so an id must stay the same from pass to pass.
 */
#include "tambrelo/toolkit/area.hpp"

#include <algorithm>
#include <cmath>

#include "context/context_impl.hpp"
#include "tambrelo/toolkit/scroll_area.hpp"

namespace tambrelo::toolkit {
namespace {

// Kept for every area, across runs of the context: where it stands and how
// big its contents were in the last pass.
struct AreaState {
  // The screen point the pivot is pinned to, not the top-left corner: with a centre pivot, {400,
  // 300} and size {200, 100} give x 300 to 500 and y 250 to 350.
  Pos2 pivot_pos;
  Vec2 size;
};

// One slot under a fixed key serves all widgets, so a single hover is timed at once.
struct TooltipState {
  Id widget = Id::null();
  double since = 0.0;
  // The last frame in which the widget was seen hovered; a gap after it restarts the delay.
  std::uint64_t frame = 0;
  bool clicked = false;  // pressed since the pointer came: no tooltip until it leaves
};

struct PanelState {
  float height = 0.0f;
};

constexpr Vec2 kTooltipOffset{8.0f, 16.0f};
constexpr float kTooltipMaxWidth = 360.0f;

// The left and top edges are checked last and so win: on a screen from 0 to 800, a rectangle from
// 700 to 900 moves to 600 to 800, but one from 0 to 1000 stays at 0 and runs off the right.
Rect keep_inside(Rect r, Rect screen) {
  Vec2 shift;
  if (r.max.x > screen.max.x) shift.x = screen.max.x - r.max.x;
  if (r.min.x + shift.x < screen.min.x) shift.x = screen.min.x - r.min.x;
  if (r.max.y > screen.max.y) shift.y = screen.max.y - r.max.y;
  if (r.min.y + shift.y < screen.min.y) shift.y = screen.min.y - r.min.y;
  return r.translate(shift);
}

Rect shrink_by(Rect r, const Margin& m) {
  return {{r.min.x + m.left, r.min.y + m.top}, {r.max.x - m.right, r.max.y - m.bottom}};
}

}  // namespace

AreaResponse Area::show(Context& ctx, const std::function<void(Region&)>& contents) const {
  Context::Impl& m = ctx.impl();
  Rect screen = ctx.screen_rect();
  AreaState* stored = ctx.memory().persisted_ptr<AreaState>(id_);
  bool sizing = stored == nullptr;
  // A local copy, written back once after the contents have run. The default position counts only
  // while nothing is stored.
  AreaState state = stored ? *stored : AreaState{pos_.value_or(screen.min), {0.0f, 0.0f}};
  Align2 pivot = pivot_;
  if (centered_) {
    state.pivot_pos = screen.center();
    pivot = Align2::center_center();
  } else if (fixed_ && pos_) {
    state.pivot_pos = *pos_;
  }
  Rect rect = pivot.anchor_size(state.pivot_pos, state.size);
  // Moves this pass's rectangle alone; the stored pivot keeps its unconstrained place. The sizing
  // pass has no size to constrain yet.
  if (constrain_ && !sizing) {
    rect = keep_inside(rect, screen);
  }
  LayerId layer = this->layer();
  // Takes its place in the drawing order.
  ctx.graphics().list(layer);
  bool pointer = interactable_ && !sizing;
  WidgetPlace place{layer, screen, true, pointer};

  if (movable_ && pointer) {
    // The background drags the area; the contents lie on top of it.
    Response drag = ctx.interact(place, rect, id_.with("area-drag"), Sense{false, true, false});
    if (drag.dragged()) {
      state.pivot_pos += drag.drag_delta();
      rect = rect.translate(drag.drag_delta());
    }
  }

  float max_w = max_width_.value_or(screen.width());
  Region region(ctx, id_, layer, Rect::from_min_size(rect.min, {max_w, screen.height()}), screen,
                style_ ? style_ : ctx.style(), tag_parent_);
  if (sizing) {
    // Measured now, shown in the next frame.
    region.set_sizing_pass();
    ctx.request_repaint();
  }
  if (popup_) {
    region.set_enclosing_popup(*popup_);
  }
  if (min_width_) {
    region.set_min_width(*min_width_);
  }
  if (contents) {
    contents(region);
  }
  Rect used = region.min_rect();
  state.size = used.size();
  // Stored even after the sizing pass; this entry is what makes the next pass a normal one.
  ctx.memory().insert_persisted(id_, state);

  if (pointer) {
    // A modal claims the whole screen, not just the rectangle its contents used.
    m.this_pass.areas.push_back({layer, modal_ ? screen : used});
  }
  if (modal_) {
    m.this_pass.modals.push_back(layer);
  }
  AreaResponse out;
  out.response = ctx.interact(place, used, id_, Sense::hover());
  out.rect = used;
  out.layer = layer;
  out.sizing_pass = sizing;
  return out;
}

ModalResponse ModalArea::show(Context& ctx, const std::function<void(Region&)>& contents) const {
  Area area(id_);
  area.order(Order::Foreground).center_on_screen().modal(true).style(style_);
  ModalResponse out;
  // Both answers are taken before the contents run, so a popup they open in this pass is not
  // counted.
  out.any_popup_open = ctx.any_popup_open();
  out.is_top_modal = ctx.is_top_modal(area.layer());
  AreaResponse shown = area.show(ctx, [&](Region& r) {
    // The backdrop lies under the contents and covers the screen.
    WidgetPlace place{area.layer(), ctx.screen_rect(), true, !r.is_sizing_pass()};
    // Registered before the contents, so that their widgets lie above it; it takes no clicks
    // during the sizing pass.
    out.backdrop = ctx.interact(place, ctx.screen_rect(), id_.with("backdrop"), Sense{true, false, false});
    if (contents) {
      contents(r);
    }
  });
  out.response = shown.response;
  out.sizing_pass = shown.sizing_pass;
  return out;
}

std::optional<AreaResponse> popup_below(Region& parent, Id popup_id, const Response& anchor,
                                        const PopupOptions& options, const std::function<void(Region&)>& contents) {
  Context& ctx = parent.ctx();
  if (!ctx.is_popup_open(popup_id)) {
    return std::nullopt;
  }
  ctx.impl().open_popup_shown = true;
  Rect screen = ctx.screen_rect();
  // Below the anchor; over it when it would leave the screen and fits above.
  const AreaState* last = ctx.memory().persisted_ptr<AreaState>(popup_id);
  // Zero on the first showing, so the popup then starts below. Later, with a screen 600 high and
  // an anchor from y 560 to 584, a popup 100 high would end at 684 and goes to y 460 instead. If
  // neither side has room it stays below.
  float h = last ? last->size.y : 0.0f;
  Rect a = anchor.rect();
  Pos2 pos = a.left_bottom();
  if (pos.y + h > screen.max.y && a.min.y - h >= screen.min.y) {
    pos = {a.min.x, a.min.y - h};
  }
  Frame frame = options.frame.value_or(Frame::popup(parent.style()));
  Area area(popup_id);
  area.order(Order::Popup).fixed_pos(pos).style(parent.style_ptr()).tag_parent(&parent).popup(popup_id);
  AreaResponse shown = area.show(ctx, [&](Region& r) {
    frame.show(r, [&](Region& inner) {
      if (options.min_width) {
        inner.set_min_width(*options.min_width);
      }
      if (options.max_height) {
        ScrollArea::vertical().id_salt(Id::make("popup-scroll")).max_height(*options.max_height).show(inner, contents);
      } else if (contents) {
        contents(inner);
      }
    });
  });
  // Read after the contents have run. A release on the anchor does not count as outside, which
  // leaves the anchor's own click to its caller.
  const InputState& in = ctx.input();
  // The click that opened it from elsewhere in this pass is not a click outside.
  if (options.close_on_click_outside && !ctx.impl().popup_opened_this_pass && in.pointer.primary_clicked() &&
      in.pointer.release_pos && !shown.rect.contains(*in.pointer.release_pos) && !a.contains(*in.pointer.release_pos)) {
    ctx.close_popup(popup_id);
  }
  // Asks again whether the popup is open, since the contents or the click above may have closed
  // it; Escape is then left unconsumed for others.
  if (options.close_on_escape && ctx.is_popup_open(popup_id) && ctx.consume_key(Modifiers::none(), Key::Escape)) {
    ctx.close_popup(popup_id);
  }
  return shown;
}

void show_tooltip(Context& ctx, Id id, const std::function<void(Region&)>& contents) {
  const auto& pos = ctx.input().pointer.latest_pos;
  if (!pos) {
    return;
  }
  auto style = ctx.style();
  // Beside the pointer, on its other side where the screen ends (the size is
  // the last pass's).
  const Rect screen = ctx.screen_rect();
  Pos2 at = *pos + kTooltipOffset;
  Align2 pivot = Align2::left_top();
  if (const AreaState* last = ctx.memory().persisted_ptr<AreaState>(id)) {
    // True when the tooltip goes to the left of the pointer: on a screen 800 wide with the pointer
    // at 780, a width of 100 would reach 888, so it spans 680 to 780. The next line likewise puts
    // it above.
    const bool right = at.x + last->size.x > screen.max.x && pos->x - last->size.x >= screen.min.x;
    const bool below = at.y + last->size.y > screen.max.y && pos->y - 4.0f - last->size.y >= screen.min.y;
    if (right) at.x = pos->x;
    if (below) at.y = pos->y - 4.0f;
    // Max pins the right or bottom edge to the point instead of the left or top, so the tooltip
    // grows away from the pointer even if its size changes in this pass.
    pivot = Align2{right ? Align::Max : Align::Min, below ? Align::Max : Align::Min};
  }
  Area area(id);
  area.order(Order::Tooltip).fixed_pos(at).pivot(pivot).interactable(false).max_width(kTooltipMaxWidth);
  area.show(ctx, [&](Region& r) { Frame::popup(*style).show(r, contents); });
}

void show_tooltip_text(Context& ctx, Id id, std::string_view text) {
  show_tooltip(ctx, id, [&](Region& r) { r.label(text); });
}

Response& Response::on_hover_text(std::string_view text) {
  if (!ctx_ || text.empty()) {
    return *this;
  }
  Context& ctx = *ctx_;
  const Id key = Id::make("toolkit-tooltip");
  // A reference into the context's memory, so the assignments below last into later frames.
  TooltipState& st = ctx.memory().temp_or_insert_with<TooltipState>(key, [] { return TooltipState{}; });
  double now = ctx.input_time();
  std::uint64_t frame = ctx.frame_nr();
  if (!hovered_) {
    // Clears the slot only for its own widget; otherwise each widget not hovered would reset the
    // one that is.
    if (st.widget == id_) {
      st.widget = Id::null();
    }
    return *this;
  }
  // Hovering starts again after a frame without it.
  if (st.widget != id_ || st.frame + 1 < frame) {
    st = TooltipState{id_, now, frame};
  }
  st.frame = frame;
  // A press hides it until the pointer leaves the widget.
  if (ctx.input().pointer.any_down()) st.clicked = true;
  if (st.clicked) {
    return *this;
  }
  double delay = ctx.style()->interaction.tooltip_delay;
  double elapsed = now - st.since;
  if (elapsed >= delay) {
    show_tooltip_text(ctx, id_.with("tooltip"), text);
  } else {
    // Without further input no frame might come when the delay ends, so one is asked for: with a
    // delay of 0.5 and 0.2 elapsed, in 0.3 seconds.
    ctx.request_repaint_after_secs(delay - elapsed);
  }
  return *this;
}

Response Panel::show_inside(Region& parent, const std::function<void(Region&)>& contents) const {
  Context& ctx = parent.ctx();
  Frame frame = frame_.value_or(kind_ == Kind::Central ? Frame::central_panel(parent.style())
                                                       : Frame::side_panel(parent.style()));
  float margins = frame.inner_margin.top + frame.inner_margin.bottom;
  // The height follows the contents one pass late; before anything is remembered, one interactive
  // row plus margins stands in.
  float remembered =
      ctx.memory().get_temp<PanelState>(id_).value_or(PanelState{parent.spacing().interact_size.y + margins}).height;
  Rect rect;
  switch (kind_) {
    case Kind::Top: rect = parent.cut_top(height_.value_or(remembered)); break;
    case Kind::Bottom: rect = parent.cut_bottom(height_.value_or(remembered)); break;
    // Takes all the height that is left, so a central panel must come after the top and bottom
    // ones.
    case Kind::Central: rect = parent.cut_top(parent.available_height()); break;
  }
  if (parent.is_rect_visible(rect)) {
    Painter p = parent.painter();
    frame.paint(p, rect);
  }
  Rect content = shrink_by(rect, frame.inner_margin);
  float used_h = 0.0f;
  parent.scope_builder(RegionBuilder{}.with_id_salt(id_).with_max_rect(content).without_allocation(), [&](Region& r) {
    // Clips to the whole panel, not the content rectangle, so contents may paint into the margins
    // but not over neighbours.
    r.shrink_clip_rect(rect);
    if (contents) {
      contents(r);
    }
    used_h = r.min_rect().height();
  });
  // Contents 30 high with margins of 4 and 4 store 38 for the next pass. Fixed and central heights
  // do not depend on the contents.
  if (kind_ != Kind::Central && !height_) {
    ctx.memory().insert_temp(id_, PanelState{used_h + margins});
  }
  return parent.interact(rect, id_, Sense::hover());
}

AreaResponse Window::show(Context& ctx, const std::function<void(Region&)>& contents) const {
  Area area(id_);
  area.order(Order::Middle).movable(movable_).constrain(true);
  if (pos_) {
    // A starting place rather than a fixed one, so a window the user has dragged stays where it
    // was left.
    area.default_pos(*pos_);
  }
  auto style = ctx.style();
  Frame frame = frame_.value_or(Frame::window(*style));
  return area.show(ctx, [&](Region& r) { frame.show(r, contents); });
}

}  // namespace tambrelo::toolkit
