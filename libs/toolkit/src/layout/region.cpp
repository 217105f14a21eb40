/*
 * Places widgets and nested regions one after another inside a rectangle. The cursor marks where
 * the next item goes, max_rect_ the space on offer and min_rect_ the space used so far.
 * allocate_space asks next_frame for a slot, aligns the item across it and lets advance_after_rect
 * move the cursor and grow min_rect_. A child region does the same in its own rectangle, and its
 * used rectangle then advances the parent. Sides may be infinite, so code that aligns or fills
 * first checks that the span is finite.
 */
#include "tambrelo/toolkit/region.hpp"

#include <algorithm>
#include <cmath>

#include "context/context_impl.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr float kDisabledOpacity = 0.45f;
constexpr float kSeparatorSpace = 6.0f;

bool finite(float v) { return std::isfinite(v); }

// NaN, infinite and negative lengths all become 0.
float sane_length(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

Vec2 sane_size(Vec2 v) { return {sane_length(v.x), sane_length(v.y)}; }

// Where an item of `size` starts within [lo, hi] on the cross axis.
float cross_start(float lo, float hi, float size, Align align, bool justify) {
  // An unbounded span has no centre or far edge to align to, and a justified item fills the span
  // from its start.
  if (!finite(hi - lo) || justify) {
    return lo;
  }
  // For a size of 40 within 0 to 100, the start is 0 for Min, 30 for Center and 60 for Max.
  switch (align) {
    case Align::Min: return lo;
    case Align::Center: return (lo + hi) / 2.0f - size / 2.0f;
    case Align::Max: return hi - size;
  }
  return lo;
}

// A remembered rectangle of a scope that senses the pointer, so that it can
// be registered under its children.
struct ScopeRect {
  Rect rect;
};

}  // namespace

Region::Region(Context& ctx, Id id, LayerId layer, Rect max_rect, Rect clip_rect, std::shared_ptr<const Style> style,
               const Region* tag_parent)
    : ctx_(&ctx),
      parent_(tag_parent),
      id_(id),
      style_(style ? std::move(style) : ctx.style()),
      painter_(ctx, layer, clip_rect),
      layout_(Layout::top_down()),
      max_rect_(max_rect) {
  reset_min_rect(std::nullopt);
}

// The child shares the parent's style and copies its painter, so clip rectangle and opacity carry
// over along with the enabled state and the popup.
Region::Region(Region& parent, const RegionBuilder& b, Id id, Rect max_rect, Layout layout)
    : ctx_(parent.ctx_),
      parent_(&parent),
      id_(id),
      style_(parent.style_),
      painter_(parent.painter_),
      layout_(layout),
      max_rect_(max_rect),
      enabled_(parent.enabled_),
      sizing_pass_(parent.sizing_pass_ || b.sizing_pass),
      tags_(b.tags),
      popup_(parent.popup_) {
  // disable acts only on a region that is still enabled, so a disabled scope within another is
  // dimmed once, to 0.45, and not twice.
  if (b.disabled) {
    disable();
  }
  if (b.invisible || b.sizing_pass) {
    painter_.set_invisible();
  }
  reset_min_rect(b.min_size);
}

void Region::reset_min_rect(std::optional<Vec2> min_size) {
  const Rect& m = max_rect_;
  // The cursor starts at the layout's leading edge.
  cursor_ = {layout_.main_dir == Direction::RightToLeft ? m.max.x : m.min.x,
             layout_.main_dir == Direction::BottomUp ? m.max.y : m.min.y};
  // A minimum size counts as used from the start but leaves the cursor at the leading edge, so
  // items are placed inside it. Right to left with a right edge at 200, a width of 50 covers 150
  // to 200.
  if (min_size) {
    Vec2 s = sane_size(*min_size);
    float x = layout_.main_dir == Direction::RightToLeft && finite(m.max.x) ? m.max.x - s.x : m.min.x;
    float y = layout_.main_dir == Direction::BottomUp && finite(m.max.y) ? m.max.y - s.y : m.min.y;
    min_rect_ = Rect::from_min_size({x, y}, s);
    return;
  }
  // Otherwise the used area starts as a point at the aligned position, for instance x 50 when
  // centred in 0 to 100. Starting at the edge would make the first item's union reach back to it.
  Pos2 start = cursor_;
  if (layout_.is_vertical()) {
    start.x = cross_start(m.min.x, m.max.x, 0.0f, layout_.cross_align, layout_.cross_justify);
  } else {
    start.y = cross_start(m.min.y, m.max.y, 0.0f, layout_.cross_align, layout_.cross_justify);
  }
  min_rect_ = Rect(start, start);
}

void Region::set_style(std::shared_ptr<const Style> style) {
  if (!style) {
    return;
  }
  style_ = std::move(style);
  // Without this, style_mut would hand out the old private copy, which style_ no longer points to.
  owned_style_.reset();
}

// Copies the shared style on the first call, so edits do not reach the parent. style_ then points
// to the copy, and reads through it see the edits.
Style& Region::style_mut() {
  if (!owned_style_) {
    owned_style_ = std::make_shared<Style>(*style_);
    style_ = owned_style_;
  }
  return *owned_style_;
}

void Region::set_interact_height(float h) {
  if (finite(h) && h >= 0.0f) {
    spacing_mut().interact_size.y = h;
  }
}

// The painter is rebuilt for the new clip rectangle, so the opacity has to be carried across or a
// disabled region would lose its dimming.
void Region::set_clip_rect(Rect r) {
  float opacity = painter_.opacity();
  painter_ = Painter(*ctx_, painter_.layer_id(), r);
  painter_.set_opacity(opacity);
}

void Region::disable() {
  if (enabled_) {
    enabled_ = false;
    painter_.multiply_opacity(kDisabledOpacity);
  }
}

bool Region::is_rect_visible(Rect r) const { return is_visible() && clip_rect().intersects(r); }

WidgetPlace Region::place() const { return {painter_.layer_id(), painter_.clip_rect(), enabled_, !sizing_pass_}; }

// Runs from the cursor to the far edge of max_rect_. Once contents have overflowed, the far edge
// follows the cursor: with a bottom of 100 and a cursor at 120, the height is 0, not -20.
Rect Region::available_rect() const {
  const Rect& m = max_rect_;
  switch (layout_.main_dir) {
    case Direction::TopDown: return {{m.min.x, cursor_.y}, {m.max.x, std::max(m.max.y, cursor_.y)}};
    case Direction::BottomUp: return {{m.min.x, std::min(m.min.y, cursor_.y)}, {m.max.x, cursor_.y}};
    case Direction::LeftToRight: return {{cursor_.x, m.min.y}, {std::max(m.max.x, cursor_.x), m.max.y}};
    case Direction::RightToLeft: return {{std::min(m.min.x, cursor_.x), m.min.y}, {cursor_.x, m.max.y}};
  }
  return m;
}

namespace {

// Grows the used extent [lo, hi] of one axis to at least `len`, from the end
// the layout fills from, or evenly about the centre of [max_lo, max_hi].
void grow_extent(float& lo, float& hi, float len, bool from_far_end, bool centred, float max_lo, float max_hi) {
  if (!finite(len) || len <= 0.0f) {
    return;
  }
  if (from_far_end) {
    lo = std::min(lo, hi - len);
  } else if (centred) {
    // A used extent of 40 to 60 within 0 to 100, grown to 50, becomes 25 to 75. An extent that
    // already reaches further on one side keeps that side.
    float c = (max_lo + max_hi) / 2.0f;
    lo = std::min(lo, c - len / 2.0f);
    hi = std::max(hi, c + len / 2.0f);
  } else {
    hi = std::max(hi, lo + len);
  }
}

}  // namespace

// Width is the cross axis of a vertical layout, where the alignment decides which side grows, and
// the main axis of a horizontal one, where the direction does. Centre and right alignment need
// finite bounds; otherwise the growth goes to the right.
void Region::set_min_width(float w) {
  bool cross = layout_.is_vertical();
  grow_extent(min_rect_.min.x, min_rect_.max.x, w,
              layout_.main_dir == Direction::RightToLeft ||
                  (cross && layout_.cross_align == Align::Max && finite(max_rect_.max.x)),
              cross && layout_.cross_align == Align::Center && finite(max_rect_.width()), max_rect_.min.x,
              max_rect_.max.x);
}

void Region::set_min_height(float h) {
  bool cross = layout_.is_horizontal();
  grow_extent(min_rect_.min.y, min_rect_.max.y, h,
              layout_.main_dir == Direction::BottomUp ||
                  (cross && layout_.cross_align == Align::Max && finite(max_rect_.max.y)),
              cross && layout_.cross_align == Align::Center && finite(max_rect_.height()), max_rect_.min.y,
              max_rect_.max.y);
}

// NaN is ignored and a negative width becomes 0, while infinity is accepted and lifts the limit.
// The edge where the layout starts stays put and the opposite one moves, so the cursor keeps its
// place.
void Region::set_max_width(float w) {
  if (std::isnan(w)) {
    return;
  }
  w = std::max(w, 0.0f);
  if (layout_.main_dir == Direction::RightToLeft && finite(max_rect_.max.x)) {
    max_rect_.min.x = max_rect_.max.x - w;
  } else {
    max_rect_.max.x = max_rect_.min.x + w;
  }
}

void Region::set_max_height(float h) {
  if (std::isnan(h)) {
    return;
  }
  h = std::max(h, 0.0f);
  if (layout_.main_dir == Direction::BottomUp && finite(max_rect_.max.y)) {
    max_rect_.min.y = max_rect_.max.y - h;
  } else {
    max_rect_.max.y = max_rect_.min.y + h;
  }
}

// Adds no item spacing of its own. A negative amount moves the cursor back, but min_rect_ does not
// shrink.
void Region::add_space(float amount) {
  if (!finite(amount)) {
    return;
  }
  switch (layout_.main_dir) {
    case Direction::TopDown:
      cursor_.y += amount;
      min_rect_.max.y = std::max(min_rect_.max.y, cursor_.y);
      break;
    case Direction::BottomUp:
      cursor_.y -= amount;
      min_rect_.min.y = std::min(min_rect_.min.y, cursor_.y);
      break;
    case Direction::LeftToRight:
      cursor_.x += amount;
      min_rect_.max.x = std::max(min_rect_.max.x, cursor_.x);
      break;
    case Direction::RightToLeft:
      cursor_.x -= amount;
      min_rect_.min.x = std::min(min_rect_.min.x, cursor_.x);
      break;
  }
}

Rect Region::next_frame(Vec2 size) const {
  Rect a = available_rect();
  // On an unbounded cross axis the frame is just as large as the item; otherwise it spans the
  // whole width or height.
  float right = finite(a.width()) ? a.max.x : a.min.x + size.x;
  float bottom = finite(a.height()) ? a.max.y : a.min.y + size.y;
  switch (layout_.main_dir) {
    // With x from 0 to 200 and the cursor at y 30, an item of 50 by 20 gets the frame (0, 30) to
    // (200, 50).
    case Direction::TopDown: return {{a.min.x, cursor_.y}, {right, cursor_.y + size.y}};
    case Direction::BottomUp: return {{a.min.x, cursor_.y - size.y}, {right, cursor_.y}};
    case Direction::LeftToRight: return {{cursor_.x, a.min.y}, {cursor_.x + size.x, bottom}};
    case Direction::RightToLeft: return {{cursor_.x - size.x, a.min.y}, {cursor_.x, bottom}};
  }
  return a;
}

Rect Region::align_in_frame(Rect frame, Vec2 size) const {
  Rect r = frame;
  // In that frame a centred item 50 wide covers x 75 to 125, and a justified one covers 0 to 200.
  // The main axis is already right and is left alone.
  if (layout_.is_vertical()) {
    bool stretch = layout_.cross_justify && finite(frame.width());
    float x = cross_start(frame.min.x, frame.max.x, size.x, layout_.cross_align, layout_.cross_justify);
    r.min.x = x;
    r.max.x = stretch ? frame.max.x : x + size.x;
  } else {
    bool stretch = layout_.cross_justify && finite(frame.height());
    float y = cross_start(frame.min.y, frame.max.y, size.y, layout_.cross_align, layout_.cross_justify);
    r.min.y = y;
    r.max.y = stretch ? frame.max.y : y + size.y;
  }
  return r;
}

// Leaves the cursor one gap past the item, so the next one needs no spacing of its own: a bottom
// of 50 and a spacing of 4 put it at 54. min_rect_ ends at the item and leaves the trailing gap
// out.
void Region::advance_after_rect(Rect rect) {
  Vec2 spacing = style_->spacing.item_spacing;
  switch (layout_.main_dir) {
    case Direction::TopDown: cursor_.y = rect.max.y + spacing.y; break;
    case Direction::BottomUp: cursor_.y = rect.min.y - spacing.y; break;
    case Direction::LeftToRight: cursor_.x = rect.max.x + spacing.x; break;
    case Direction::RightToLeft: cursor_.x = rect.min.x - spacing.x; break;
  }
  // A rectangle with an infinite or NaN side would spoil min_rect_ for the rest of the region's
  // life.
  if (rect.is_finite()) {
    min_rect_ = min_rect_.union_with(rect);
  }
}

Rect Region::allocate_space(Vec2 desired) {
  Vec2 size = sane_size(desired);
  Rect frame = next_frame(size);
  Rect item = align_in_frame(frame, size);
  Rect step = frame;
  // The frame spans the cross axis; the item is what the region uses.
  if (layout_.is_vertical()) {
    // Otherwise a centred item 50 wide in a column of 200 would count as using all 200.
    step.min.x = item.min.x;
    step.max.x = item.max.x;
  } else {
    step.min.y = item.min.y;
    step.max.y = item.max.y;
  }
  advance_after_rect(step);
  return item;
}

std::pair<Rect, Response> Region::allocate_exact_size(Vec2 desired, Sense sense) {
  Vec2 size = sane_size(desired);
  Rect granted = allocate_space(size);
  // A justified layout can grant more than was asked. The exact size is then centred for drawing,
  // while the pointer is sensed over everything granted.
  Rect exact = granted.size() == size ? granted : Rect::from_center_size(granted.center(), size);
  return {exact, interact(granted, next_auto_id(), sense)};
}

Response Region::allocate_response(Vec2 desired, Sense sense) {
  Rect r = allocate_space(desired);
  return interact(r, next_auto_id(), sense);
}

// The caller's rectangle is taken as it is, without alignment, and the cursor continues from its
// edge.
Response Region::allocate_rect(Rect rect, Sense sense) {
  advance_after_rect(rect);
  return interact(rect, next_auto_id(), sense);
}

Response Region::interact(Rect rect, Id id, Sense sense) { return ctx_->interact(place(), rect, id, sense); }

// The id depends on how many automatic ids came before it in this region, so leaving out one
// widget shifts the ids of those after it.
Id Region::next_auto_id() { return id_.with_pair(std::string_view("auto"), next_auto_++); }

Rect Region::cut_top(float height) {
  Rect a = available_rect();
  float h = sane_length(height);
  Rect r({a.min.x, a.min.y}, {a.max.x, a.min.y + h});
  // A strip cut from the top moves the cursor when items flow downwards. In other directions the
  // top of max_rect_ moves instead, and the cursor is kept from lying above it. No item spacing is
  // added.
  if (layout_.main_dir == Direction::TopDown) {
    cursor_.y = r.max.y;
  } else {
    max_rect_.min.y = r.max.y;
    cursor_.y = std::max(cursor_.y, r.max.y);
  }
  if (r.is_finite()) {
    min_rect_ = min_rect_.union_with(r);
  }
  return r;
}

Rect Region::cut_bottom(float height) {
  Rect a = available_rect();
  float h = sane_length(height);
  // From a space of 0 to 100, a height of 20 returns 80 to 100 and leaves max_rect_ ending at 80.
  Rect r({a.min.x, a.max.y - h}, {a.max.x, a.max.y});
  max_rect_.max.y = r.min.y;
  if (r.is_finite()) {
    min_rect_ = min_rect_.union_with(r);
  }
  return r;
}

Response Region::scope_impl(RegionBuilder builder, const std::function<void(Region&)>& f) {
  // A salted id does not use up an automatic one and does not depend on the scope's position among
  // its siblings.
  Id id = builder.id_salt ? id_.with(*builder.id_salt) : next_auto_id();
  Rect max = builder.max_rect ? *builder.max_rect : available_rect();
  Layout layout = builder.layout ? *builder.layout : layout_;
  Region child(*this, builder, id, max, layout);
  // A scope that senses clicks lies under its children: it is registered
  // first, where it was in the last pass.
  std::optional<Response> early;
  if (builder.sense.interactive()) {
    // On the first pass nothing is remembered, so the scope starts with an empty rectangle and can
    // react to the pointer from the next pass on.
    ScopeRect last = ctx_->memory().get_temp<ScopeRect>(id).value_or(ScopeRect{Rect::nothing()});
    early = child.interact(last.rect, id, builder.sense);
  }
  if (f) {
    f(child);
  }
  Rect used = child.min_rect_;
  // A scope that does not allocate leaves the parent's cursor and used area untouched.
  if (builder.allocate) {
    advance_after_rect(used);
  }
  if (early) {
    ctx_->memory().insert_temp(id, ScopeRect{used});
    Response r = *early;
    // The response was sensed at the remembered place but reports the rectangle used in this pass.
    r.rect_ = used;
    return r;
  }
  return child.interact(used, id, builder.sense);
}

Response Region::sized_child_impl(Vec2 size, Layout layout, std::optional<Vec2> min_size,
                                  const std::function<void(Region&)>& f) {
  Vec2 avail = available_size();
  // An infinite or NaN side takes the space available, or 0 if that is unbounded too.
  Vec2 s{finite(size.x) ? size.x : (finite(avail.x) ? avail.x : 0.0f),
         finite(size.y) ? size.y : (finite(avail.y) ? avail.y : 0.0f)};
  s = sane_size(s);
  Rect frame = next_frame(s);
  Rect child_rect = align_in_frame(frame, s);
  Id id = next_auto_id();
  RegionBuilder b;
  // Unless told otherwise, the child counts its full size as used, so a smaller content still
  // takes the whole slot.
  b.min_size = min_size ? *min_size : s;
  Region child(*this, b, id, child_rect, layout);
  if (f) {
    f(child);
  }
  Rect used = child.min_rect_;
  // Contents that overflow the requested size push the cursor further, since the used rectangle
  // counts here and not child_rect.
  advance_after_rect(used);
  return child.interact(used, id, Sense::hover());
}

// The popup is inherited from the parent region, so this works from nested scopes too and does
// nothing outside a popup.
void Region::close_popup() {
  if (popup_) {
    ctx_->close_popup(*popup_);
  }
}

Response Region::separator() {
  Stroke stroke = style_->visuals.widgets.noninteractive.bg_stroke;
  if (layout_.is_vertical()) {
    // An unbounded width gives a line of no length, whereas the upright separator below falls back
    // to the interaction height.
    float w = finite(available_width()) ? available_width() : 0.0f;
    auto [rect, response] = allocate_exact_size({w, kSeparatorSpace}, Sense::hover());
    if (is_rect_visible(rect)) {
      // The line runs through the middle of the 6 units set aside: a strip starting at y 30 gets
      // its line at 33.
      float y = rect.center().y;
      painter_.line_segment({rect.min.x, y}, {rect.max.x, y}, stroke);
    }
    return response;
  }
  float h = finite(available_height()) ? available_height() : style_->spacing.interact_size.y;
  auto [rect, response] = allocate_exact_size({kSeparatorSpace, h}, Sense::hover());
  if (is_rect_visible(rect)) {
    float x = rect.center().x;
    painter_.line_segment({x, rect.min.y}, {x, rect.max.y}, stroke);
  }
  return response;
}

}  // namespace tambrelo::toolkit
