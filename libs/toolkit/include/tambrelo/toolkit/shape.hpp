#pragma once
// What painters record: shapes in points with premultiplied colours, each with
// the clip rectangle it was painted under. The tessellator turns them into
// meshes (tessellator.hpp).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit {

struct Galley;

struct Stroke {
  float width = 0.0f;
  Color32 color;

  constexpr Stroke() = default;
  constexpr Stroke(float w, Color32 c) : width(w), color(c) {}
  static constexpr Stroke none() { return {}; }
  // Paints nothing: no width, a NaN width, or all four colour bytes 0.
  constexpr bool is_empty() const { return !(width > 0.0f) || color.is_transparent(); }
  constexpr bool operator==(const Stroke&) const = default;
};

// Where the stroke of a closed outline lies relative to its edge.
enum class StrokeKind : std::uint8_t { Inside, Middle, Outside };

// Corner radii in whole points, one byte per corner.
struct CornerRadius {
  std::uint8_t nw = 0;
  std::uint8_t ne = 0;
  std::uint8_t sw = 0;
  std::uint8_t se = 0;

  constexpr CornerRadius() = default;
  constexpr CornerRadius(std::uint8_t nw_, std::uint8_t ne_, std::uint8_t sw_, std::uint8_t se_)
      : nw(nw_), ne(ne_), sw(sw_), se(se_) {}
  static constexpr CornerRadius same(std::uint8_t r) { return {r, r, r, r}; }
  constexpr bool is_zero() const { return nw == 0 && ne == 0 && sw == 0 && se == 0; }
  constexpr std::uint8_t max() const {
    std::uint8_t m = nw > ne ? nw : ne;
    m = m > sw ? m : sw;
    return m > se ? m : se;
  }
  // Every corner increased by n, saturating at 255.
  CornerRadius saturating_add(unsigned n) const;
  constexpr bool operator==(const CornerRadius&) const = default;
};

// A soft shadow as the style describes it: offset in points, blur width and
// spread (growth on every side), colour.
struct Shadow {
  std::array<std::int8_t, 2> offset{0, 0};
  std::uint8_t blur = 0;
  std::uint8_t spread = 0;
  Color32 color;

  static constexpr Shadow none() { return {}; }
  constexpr bool is_none() const { return color.is_transparent(); }
  constexpr bool operator==(const Shadow&) const = default;
};

struct Vertex {
  Pos2 pos;       // points
  Pos2 uv;        // 0..1 across the texture
  Color32 color;  // premultiplied
  constexpr bool operator==(const Vertex&) const = default;
};
static_assert(sizeof(Vertex) == 20);

struct ClippedShape;

namespace detail {
// Small buffers that earlier frames' paths and meshes gave back (kept per
// thread), so that painting the same frame again allocates nothing.
// Empties v and gives it room for n elements, from a kept buffer if one fits.
void spare_room(std::vector<Pos2>& v, std::size_t n);
void spare_room(std::vector<Vertex>& v, std::size_t n);
void spare_room(std::vector<std::uint32_t>& v, std::size_t n);
void spare_room(std::vector<ClippedShape>& v, std::size_t n);
// Keeps the small buffers of the shapes' paths and meshes, and the list's
// own room, emptying it.
void give_back_room(std::vector<ClippedShape>& shapes);
}  // namespace detail

struct Mesh {
  std::vector<std::uint32_t> indices;  // three per triangle
  std::vector<Vertex> vertices;
  TextureId texture_id = kFontTexture;

  bool is_empty() const { return indices.empty() || vertices.empty(); }
  // Untextured vertex (texel (0, 0) of the font atlas is white).
  void colored_vertex(Pos2 pos, Color32 color) {
    first_room(vertices, 8);
    vertices.push_back({pos, {0.0f, 0.0f}, color});
  }
  void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    first_room(indices, 12);
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
  }
  // Appends another mesh of the same texture, rebasing its indices.
  void append(const Mesh& other);
  // Every index names a vertex and the count is a multiple of three.
  bool is_valid() const;
  Rect bounds() const;
  bool operator==(const Mesh&) const = default;

 private:
  // A mesh built vertex by vertex starts with room for a few quads rather
  // than growing through 1, 2, 4 and 8, from a kept buffer when there is one.
  template <class T>
  static void first_room(std::vector<T>& v, std::size_t n) {
    if (v.capacity() == 0) {
      detail::spare_room(v, n);
    }
  }
};

struct RectShape {
  Rect rect;
  CornerRadius corner_radius;
  Color32 fill;
  Stroke stroke;
  StrokeKind stroke_kind = StrokeKind::Inside;
  // Width in points over which the filled edge fades out, centred on the edge
  // (a soft shadow); 0 for a crisp edge. The stroke is never blurred.
  float blur_width = 0.0f;
  // Image fill: the fill colour tints the texture over uv.
  std::optional<TextureId> fill_texture;
  Rect uv{{0.0f, 0.0f}, {0.0f, 0.0f}};
};

struct CircleShape {
  Pos2 center;
  float radius = 0.0f;
  Color32 fill;
  Stroke stroke;  // centred on the circle
};

struct PathShape {
  std::vector<Pos2> points;
  bool closed = false;
  Color32 fill;  // closed convex paths only
  Stroke stroke;
  StrokeKind stroke_kind = StrokeKind::Middle;  // closed paths only
};

struct SegmentShape {
  std::array<Pos2, 2> points;
  Stroke stroke;
};

struct TextShape {
  Pos2 pos;  // top-left of the laid-out text
  std::shared_ptr<const Galley> galley;
  // Replaces the colour of every glyph when set.
  std::optional<Color32> override_text_color;
  // Applied once to the glyph colours (the painter's opacity).
  float opacity_factor = 1.0f;
};

struct PaintCallbackInfo {
  Rect viewport;   // points
  Rect clip_rect;  // points
  float pixels_per_point = 1.0f;
  std::array<std::uint32_t, 2> screen_size_px{0, 0};
};

// Back-end specific painting inside a rectangle; a back end that does not
// know the callback skips it.
struct PaintCallback {
  Rect rect;
  std::shared_ptr<const std::function<void(const PaintCallbackInfo&)>> callback;
};

// A reserved slot (filled in later) paints nothing.
struct NoopShape {};

using Shape = std::variant<NoopShape, RectShape, CircleShape, PathShape, SegmentShape, TextShape, Mesh, PaintCallback>;

struct ClippedShape {
  Rect clip_rect;
  Shape shape;
};

// The rectangle a shape can touch (strokes, blur and feathering aside from
// anti-aliasing included); Rect::nothing() for a slot.
Rect visual_bounding_rect(const Shape& shape);

// Scales every colour of the shape by k in the encoded bytes (the painter's
// opacity); text keeps its galley and takes the factor at tessellation.
void apply_opacity(Shape& shape, float k);

}  // namespace tambrelo::toolkit
