#pragma once
// Painting: a painter adds shapes to one layer of the frame under its clip
// rectangle and opacity. Layers are drawn by order (background first, debug
// last) and, within an order, in the order they were first painted (or raised
// to the top). Main thread only; a painter is valid for the frame it was made
// in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/shape.hpp"
#include "tambrelo/toolkit/text.hpp"

namespace tambrelo::toolkit {

class Context;

// Drawing (and hit-testing) order of layers: panels and the root on the
// background, windows in the middle, modal areas in the foreground, then
// popups, tooltips, and the debug painter last.
enum class Order : std::uint8_t { Background = 0, Middle = 1, Foreground = 2, Popup = 3, Tooltip = 4, Debug = 5 };
inline constexpr std::size_t kOrderCount = 6;

struct LayerId {
  Order order = Order::Middle;
  Id id = Id::null();

  static LayerId background() { return {Order::Background, Id::make("background")}; }
  static LayerId debug() { return {Order::Debug, Id::make("debug")}; }
  bool operator==(const LayerId&) const = default;
};

// Where a shape sits in its layer's list; none() for a shape that was not
// added (it would have painted nothing).
struct ShapeIdx {
  std::size_t value = static_cast<std::size_t>(-1);
  static constexpr ShapeIdx none() { return {}; }
  bool is_none() const { return value == static_cast<std::size_t>(-1); }
};

class PaintList {
 public:
  ShapeIdx add(Rect clip_rect, Shape shape);
  template <class S>
  ClippedShape& emplace(Rect clip_rect, S&& shape) {
    return shapes_.emplace_back(clip_rect, std::forward<S>(shape));
  }
  // Replaces a shape (a reserved slot); an index of none() is ignored.
  void set(ShapeIdx idx, Rect clip_rect, Shape shape);
  const std::vector<ClippedShape>& shapes() const { return shapes_; }
  std::vector<ClippedShape> take() { return std::move(shapes_); }
  void clear() { shapes_.clear(); }
  // Room for n shapes, from a kept list when there is one.
  void reserve(std::size_t n) {
    if (shapes_.empty()) {
      detail::spare_room(shapes_, n);
    } else {
      shapes_.reserve(n);
    }
  }

 private:
  std::vector<ClippedShape> shapes_;
};

class GraphicLayers {
 public:
  GraphicLayers() = default;
  GraphicLayers(const GraphicLayers&) = delete;
  GraphicLayers& operator=(const GraphicLayers&) = delete;

  PaintList& list(LayerId layer);
  const PaintList* find(LayerId layer) const;
  // Draws the layer after every other of its order.
  void move_to_top(LayerId layer);
  // The layers in drawing order.
  std::vector<LayerId> layer_order() const;
  // All shapes in drawing order; empties the layers.
  std::vector<ClippedShape> drain();
  void clear();

 private:
  struct LayerIdHash {
    std::size_t operator()(const LayerId& l) const noexcept {
      return std::hash<Id>{}(l.id) ^ static_cast<std::size_t>(l.order);
    }
  };
  std::unordered_map<LayerId, PaintList, LayerIdHash> lists_;
  std::array<std::vector<Id>, kOrderCount> order_;
  // Painters add to one layer shape after shape: the last list found.
  LayerId last_layer_{};
  PaintList* last_list_ = nullptr;
  // How many shapes each layer held when last drained, so that its list
  // starts with that room instead of growing (and moving) shape by shape.
  std::vector<std::pair<LayerId, std::size_t>> last_sizes_;
};

class Painter {
 public:
  Painter(Context& ctx, LayerId layer, Rect clip_rect);

  Context& ctx() const { return *ctx_; }
  LayerId layer_id() const { return layer_; }
  Rect clip_rect() const { return clip_rect_; }
  float opacity() const { return opacity_; }
  bool is_visible() const { return opacity_ > 0.0f; }

  // A painter whose clip rectangle is the intersection with r.
  Painter with_clip_rect(Rect r) const;
  Painter with_layer_id(LayerId layer) const;
  void shrink_clip_rect(Rect r);
  // Opacity times k (clamped to 0..1; NaN makes the painter invisible).
  void multiply_opacity(float k);
  void set_opacity(float opacity);
  void set_invisible() { opacity_ = 0.0f; }

  // Adds a shape under the painter's clip rectangle with its opacity applied.
  // A shape that would paint nothing (non-finite or inverted geometry, no
  // colour, an invisible painter or an empty clip) is not added.
  ShapeIdx add(Shape shape);
  // A slot painted with nothing until set.
  ShapeIdx add_slot();
  void set(ShapeIdx idx, Shape shape);

  void rect(Rect rect, CornerRadius radius, Color32 fill, Stroke stroke, StrokeKind kind = StrokeKind::Inside);
  void rect_filled(Rect rect, CornerRadius radius, Color32 fill);
  void rect_stroke(Rect rect, CornerRadius radius, Stroke stroke, StrokeKind kind = StrokeKind::Inside);
  // A filled rounded rectangle whose edge fades over blur_width points.
  void rect_blurred(Rect rect, CornerRadius radius, Color32 fill, float blur_width);
  void image(TextureId texture, Rect rect, Rect uv, Color32 tint, CornerRadius radius = {});
  void circle(Pos2 center, float radius, Color32 fill, Stroke stroke);
  void circle_filled(Pos2 center, float radius, Color32 fill);
  void circle_stroke(Pos2 center, float radius, Stroke stroke);
  void line_segment(Pos2 a, Pos2 b, Stroke stroke);
  void line(std::vector<Pos2> points, Stroke stroke);
  void closed_path(std::vector<Pos2> points, Color32 fill, Stroke stroke, StrokeKind kind = StrokeKind::Middle);
  // A braced list of points takes its room from earlier frames' paths.
  void line(std::initializer_list<Pos2> points, Stroke stroke);
  void closed_path(std::initializer_list<Pos2> points, Color32 fill, Stroke stroke,
                   StrokeKind kind = StrokeKind::Middle);
  void mesh(Mesh mesh);
  void callback(Rect rect, std::function<void(const PaintCallbackInfo&)> fn);

  // Laid-out text with its top-left corner at pos, in the galley's colour or
  // the override colour.
  void galley(Pos2 pos, std::shared_ptr<const Galley> galley);
  void galley_with_override_text_color(Pos2 pos, std::shared_ptr<const Galley> galley, Color32 color);
  // Lays out and paints one line anchored at pos; returns the rectangle the
  // text occupies (painted only when the text has content).
  Rect text(Pos2 pos, Align2 anchor, std::string_view text, const FontId& font, Color32 color);
  std::shared_ptr<const Galley> layout_no_wrap(std::string_view text, const FontId& font, Color32 color) const;

 private:
  // add() for a shape of a known kind: no visits to find what it is.
  template <class S>
  ShapeIdx add_kind(S&& shape);

  Context* ctx_;
  LayerId layer_;
  Rect clip_rect_;
  float opacity_ = 1.0f;
};

// Whether the shape would paint anything at all.
bool paints_something(const Shape& shape);

}  // namespace tambrelo::toolkit
