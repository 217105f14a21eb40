/*
 * Collects shapes into one list per layer and hands them over as a single back-to-front sequence.
 * A Painter holds a layer, a clip rectangle and an opacity; it drops shapes that would paint
 * nothing, applies the opacity and appends the rest to its layer's list in the context's
 * GraphicLayers. A slot can be reserved early and filled later through its index, which keeps its
 * place in the paint order. Draining joins the layers in order, leaves out unfilled slots and
 * clears everything, so an index is good only until then.
 */
#include "tambrelo/toolkit/painter.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::toolkit {

ShapeIdx PaintList::add(Rect clip_rect, Shape shape) {
  shapes_.emplace_back(clip_rect, std::move(shape));
  // The index is the position in the list, so it stays right as long as shapes are only appended
  // or replaced.
  return {shapes_.size() - 1};
}

void PaintList::set(ShapeIdx idx, Rect clip_rect, Shape shape) {
  if (idx.is_none() || idx.value >= shapes_.size()) {
    return;
  }
  shapes_[idx.value] = {clip_rect, std::move(shape)};
}

PaintList& GraphicLayers::list(LayerId layer) {
  // Runs of shapes usually go to one layer, so the last list found is remembered to save the map
  // lookup.
  if (last_list_ && last_layer_ == layer) {
    return *last_list_;
  }
  auto it = lists_.find(layer);
  if (it == lists_.end()) {
    // The id and the map entry are created together. drain() relies on this: it calls lists_.at()
    // for each id in order_, which throws if the entry is absent.
    order_[static_cast<std::size_t>(layer.order)].push_back(layer.id);
    it = lists_.emplace(layer, PaintList{}).first;
    // Reserve what this layer held at the last drain, so that a layer of steady size does not
    // regrow its list.
    for (const auto& [id, size] : last_sizes_) {
      if (id == layer) {
        it->second.reserve(size);
        break;
      }
    }
  }
  // Map nodes stay where they are until the layers are cleared.
  last_layer_ = layer;
  last_list_ = &it->second;
  return it->second;
}

const PaintList* GraphicLayers::find(LayerId layer) const {
  auto it = lists_.find(layer);
  return it == lists_.end() ? nullptr : &it->second;
}

void GraphicLayers::move_to_top(LayerId layer) {
  auto& ids = order_[static_cast<std::size_t>(layer.order)];
  auto it = std::find(ids.begin(), ids.end(), layer.id);
  // A layer not seen yet is created, and list() already puts a new one at the end of its order.
  if (it == ids.end()) {
    list(layer);
    return;
  }
  ids.erase(it);
  ids.push_back(layer.id);
}

// Sorted by Order value first, then by position within that order, so moving a layer to the top
// never lifts it above a higher order.
std::vector<LayerId> GraphicLayers::layer_order() const {
  std::vector<LayerId> out;
  for (std::size_t o = 0; o < kOrderCount; ++o) {
    for (Id id : order_[o]) {
      out.push_back({static_cast<Order>(o), id});
    }
  }
  return out;
}

std::vector<ClippedShape> GraphicLayers::drain() {
  const std::vector<LayerId> order = layer_order();
  auto unused_slot = [](const ClippedShape& cs) { return std::holds_alternative<NoopShape>(cs.shape); };
  // Sizes must be recorded before take() empties the lists. They include unfilled slots, which
  // need room in the next list too.
  last_sizes_.clear();
  for (const LayerId& layer : order) {
    last_sizes_.emplace_back(layer, lists_.at(layer).shapes().size());
  }
  std::vector<ClippedShape> out;
  if (order.size() == 1) {
    // One layer hands over its list as it is.
    out = lists_.at(order[0]).take();
    std::erase_if(out, unused_slot);
  } else {
    std::size_t total = 0;
    for (const LayerId& layer : order) {
      total += lists_.at(layer).shapes().size();
    }
    // Reserves for all layers at once, possibly reusing a buffer returned through
    // give_back_room(). The total counts unfilled slots, so it may be slightly more than needed.
    detail::spare_room(out, total);
    for (const LayerId& layer : order) {
      for (ClippedShape& cs : lists_.at(layer).take()) {
        if (!unused_slot(cs)) {
          out.push_back(std::move(cs));
        }
      }
    }
  }
  clear();
  return out;
}

void GraphicLayers::clear() {
  // The remembered pointer refers to a node of lists_. Left set, it would let list() return a
  // destroyed list for the same layer.
  last_list_ = nullptr;
  lists_.clear();
  for (auto& ids : order_) {
    ids.clear();
  }
}

namespace {

bool finite_valid(const Rect& r) { return r.is_finite() && r.is_valid(); }

// Tells whether a shape can leave any mark, judged before opacity is applied. Non-finite geometry
// is refused here, before it gets into a list. Being a plain visitor, it serves both
// paints_something() on a variant and add_kind() on a known type.
struct PaintsSomething {
  bool operator()(const NoopShape&) const { return false; }
  bool operator()(const RectShape& s) const {
    if (!finite_valid(s.rect) || !std::isfinite(s.blur_width)) {
      return false;
    }
    // A fill needs area, but a stroke does not: a rectangle of zero height can still show its
    // outline.
    bool fill = !s.fill.is_transparent() && s.rect.is_positive();
    return fill || !s.stroke.is_empty();
  }
  bool operator()(const CircleShape& s) const {
    if (!s.center.is_finite() || !std::isfinite(s.radius) || s.radius < 0.0f) {
      return false;
    }
    return (!s.fill.is_transparent() && s.radius > 0.0f) || !s.stroke.is_empty();
  }
  bool operator()(const PathShape& s) const {
    if (s.points.size() < 2) {
      return false;
    }
    for (const Pos2& p : s.points) {
      if (!p.is_finite()) {
        return false;
      }
    }
    // A fill needs a closed outline of at least three points; an open or two-point path counts
    // only for its stroke.
    bool fill = s.closed && s.points.size() >= 3 && !s.fill.is_transparent();
    return fill || !s.stroke.is_empty();
  }
  bool operator()(const SegmentShape& s) const {
    return s.points[0].is_finite() && s.points[1].is_finite() && !s.stroke.is_empty();
  }
  bool operator()(const TextShape& s) const {
    return s.galley && s.pos.is_finite() && !s.galley->glyphs.empty() && s.opacity_factor > 0.0f;
  }
  bool operator()(const Mesh& s) const { return !s.is_empty() && s.is_valid(); }
  bool operator()(const PaintCallback& s) const { return s.callback && finite_valid(s.rect); }
};

}  // namespace

bool paints_something(const Shape& shape) { return std::visit(PaintsSomething{}, shape); }

Painter::Painter(Context& ctx, LayerId layer, Rect clip_rect) : ctx_(&ctx), layer_(layer), clip_rect_(clip_rect) {}

Painter Painter::with_clip_rect(Rect r) const {
  Painter p = *this;
  p.shrink_clip_rect(r);
  return p;
}

Painter Painter::with_layer_id(LayerId layer) const {
  Painter p = *this;
  p.layer_ = layer;
  return p;
}

// The clip can only get smaller, since the new rectangle is intersected with the current one.
void Painter::shrink_clip_rect(Rect r) {
  // A NaN bound clips everything away (std::max would drop it).
  if (std::isnan(r.min.x) || std::isnan(r.min.y) || std::isnan(r.max.x) || std::isnan(r.max.y)) {
    clip_rect_ = Rect::nothing();
    return;
  }
  clip_rect_ = clip_rect_.intersect(r);
}

void Painter::multiply_opacity(float k) {
  if (std::isnan(k)) {
    opacity_ = 0.0f;
    return;
  }
  // Factors accumulate: 0.5 and then 0.5 leaves 0.25. The clamp keeps a factor above 1 from
  // pushing the result past full opacity.
  opacity_ = std::clamp(opacity_ * k, 0.0f, 1.0f);
}

void Painter::set_opacity(float opacity) { opacity_ = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f); }

ShapeIdx Painter::add(Shape shape) {
  // Tested before list() is called, so a rejected shape does not create its layer. The caller gets
  // none(), which set() ignores.
  if (!is_visible() || !clip_rect_.is_positive() || !paints_something(shape)) {
    return ShapeIdx::none();
  }
  // Opacity is written into the shape's colours now; changing the painter's opacity later does not
  // affect shapes already added.
  apply_opacity(shape, opacity_);
  return ctx_->graphics().list(layer_).add(clip_rect_, std::move(shape));
}

template <class S>
ShapeIdx Painter::add_kind(S&& shape) {
  // Same steps as add(), but for a shape whose type is known: the test needs no variant dispatch
  // and the shape is built directly in the list. The test has to come before the forward, which
  // may move the shape's contents away.
  if (!is_visible() || !clip_rect_.is_positive() || !PaintsSomething{}(shape)) {
    return ShapeIdx::none();
  }
  PaintList& list = ctx_->graphics().list(layer_);
  ClippedShape& added = list.emplace(clip_rect_, std::forward<S>(shape));
  apply_opacity(added.shape, opacity_);
  return {list.shapes().size() - 1};
}

// Skips the visibility tests of add(), so the caller gets a real index even from a painter that
// shows nothing at the moment.
ShapeIdx Painter::add_slot() { return ctx_->graphics().list(layer_).add(clip_rect_, NoopShape{}); }

void Painter::set(ShapeIdx idx, Shape shape) {
  if (idx.is_none()) {
    return;
  }
  if (!is_visible() || !clip_rect_.is_positive() || !paints_something(shape)) {
    // Something invisible still has to overwrite the slot, otherwise the shape set there earlier
    // would go on being painted.
    shape = NoopShape{};
  } else {
    apply_opacity(shape, opacity_);
  }
  // The index is looked up in this painter's layer, so it must come from a painter on the same
  // layer. The slot also takes this painter's clip rectangle, replacing the one it was reserved
  // with.
  ctx_->graphics().list(layer_).set(idx, clip_rect_, std::move(shape));
}

void Painter::rect(Rect rect, CornerRadius radius, Color32 fill, Stroke stroke, StrokeKind kind) {
  RectShape s;
  s.rect = rect;
  s.corner_radius = radius;
  s.fill = fill;
  s.stroke = stroke;
  s.stroke_kind = kind;
  add_kind(std::move(s));
}

void Painter::rect_filled(Rect rect, CornerRadius radius, Color32 fill) {
  this->rect(rect, radius, fill, Stroke::none());
}

void Painter::rect_stroke(Rect rect, CornerRadius radius, Stroke stroke, StrokeKind kind) {
  this->rect(rect, radius, TRANSPARENT, stroke, kind);
}

void Painter::rect_blurred(Rect rect, CornerRadius radius, Color32 fill, float blur_width) {
  RectShape s;
  s.rect = rect;
  s.corner_radius = radius;
  s.fill = fill;
  s.blur_width = blur_width;
  add_kind(std::move(s));
}

void Painter::image(TextureId texture, Rect rect, Rect uv, Color32 tint, CornerRadius radius) {
  RectShape s;
  s.rect = rect;
  s.corner_radius = radius;
  s.fill = tint;
  s.fill_texture = texture;
  s.uv = uv;
  add_kind(std::move(s));
}

void Painter::circle(Pos2 center, float radius, Color32 fill, Stroke stroke) {
  add_kind(CircleShape{center, radius, fill, stroke});
}

void Painter::circle_filled(Pos2 center, float radius, Color32 fill) { circle(center, radius, fill, Stroke::none()); }

void Painter::circle_stroke(Pos2 center, float radius, Stroke stroke) { circle(center, radius, TRANSPARENT, stroke); }

void Painter::line_segment(Pos2 a, Pos2 b, Stroke stroke) { add_kind(SegmentShape{{a, b}, stroke}); }

void Painter::line(std::vector<Pos2> points, Stroke stroke) {
  add_kind(PathShape{std::move(points), false, TRANSPARENT, stroke, StrokeKind::Middle});
}

void Painter::closed_path(std::vector<Pos2> points, Color32 fill, Stroke stroke, StrokeKind kind) {
  add_kind(PathShape{std::move(points), true, fill, stroke, kind});
}

namespace {

std::vector<Pos2> spare_points(std::initializer_list<Pos2> points) {
  std::vector<Pos2> v;
  // Takes a kept buffer where one fits; assign() then copies into that room without allocating.
  detail::spare_room(v, points.size());
  v.assign(points);
  return v;
}

}  // namespace

void Painter::line(std::initializer_list<Pos2> points, Stroke stroke) { line(spare_points(points), stroke); }

void Painter::closed_path(std::initializer_list<Pos2> points, Color32 fill, Stroke stroke, StrokeKind kind) {
  closed_path(spare_points(points), fill, stroke, kind);
}

void Painter::mesh(Mesh mesh) { add_kind(std::move(mesh)); }

void Painter::callback(Rect rect, std::function<void(const PaintCallbackInfo&)> fn) {
  add(PaintCallback{rect, std::make_shared<const std::function<void(const PaintCallbackInfo&)>>(std::move(fn))});
}

void Painter::galley(Pos2 pos, std::shared_ptr<const Galley> galley) {
  add_kind(TextShape{pos, std::move(galley), std::nullopt, 1.0f});
}

void Painter::galley_with_override_text_color(Pos2 pos, std::shared_ptr<const Galley> galley, Color32 color) {
  add_kind(TextShape{pos, std::move(galley), color, 1.0f});
}

Rect Painter::text(Pos2 pos, Align2 anchor, std::string_view text, const FontId& font, Color32 color) {
  auto g = layout_no_wrap(text, font, color);
  // The rectangle comes from the laid-out size, so it is returned even when nothing is painted. It
  // must be computed before the galley pointer is moved away below.
  Rect r = anchor.anchor_size(pos, g->size);
  if (!g->is_empty()) {
    galley(r.min, std::move(g));
  }
  return r;
}

std::shared_ptr<const Galley> Painter::layout_no_wrap(std::string_view text, const FontId& font, Color32 color) const {
  return ctx_->layout_single_line(text, font, color);
}

}  // namespace tambrelo::toolkit
