#pragma once
// Tessellation: shapes in points become anti-aliased triangle meshes with
// u32 indices and premultiplied vertex colours, grouped by clip rectangle and
// texture into clipped primitives, which every back end draws as they come
// (the clip rectangle and positions are multiplied by the pixels-per-point).
//
// Anti-aliasing is feathering: every edge fades from its colour to
// transparent over feathering_size_in_pixels, centred on the edge, so a
// pixel-aligned rectangle covers exactly its pixels.

#include <array>
#include <cstddef>
#include <variant>
#include <vector>

#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo::toolkit {

struct TessellationOptions {
  bool feathering = true;
  float feathering_size_in_pixels = 1.0f;
  // Skip shapes that lie wholly outside their clip rectangle.
  bool coarse_culling = true;
  bool round_text_to_pixels = true;
  // Largest distance in pixels between a curve and its chords.
  float curve_tolerance_px = 0.2f;
};

struct ClippedPrimitive {
  Rect clip_rect;  // points
  std::variant<Mesh, PaintCallback> primitive;
};

class Tessellator {
 public:
  // font_atlas_size: texels of the font texture, for glyph texture coordinates.
  Tessellator(float pixels_per_point, TessellationOptions options, std::array<std::size_t, 2> font_atlas_size);

  // Appends the triangles of one shape to out (a mesh of the shape's texture).
  void tessellate_rect(const RectShape& shape, Mesh& out);
  void tessellate_circle(const CircleShape& shape, Mesh& out);
  void tessellate_path(const PathShape& shape, Mesh& out);
  void tessellate_segment(const SegmentShape& shape, Mesh& out);
  void tessellate_text(const TextShape& shape, Mesh& out);

  // All shapes in order, merging neighbours of the same clip rectangle and
  // texture into one mesh.
  std::vector<ClippedPrimitive> tessellate_shapes(const std::vector<ClippedShape>& shapes);
  // The same into `out`, reusing the room of the meshes it held.
  void tessellate_shapes(const std::vector<ClippedShape>& shapes, std::vector<ClippedPrimitive>& out);

  // Room to reserve for the first mesh (a frame's meshes are about the size
  // of the last frame's); the room the largest mesh so far took is reported back.
  void set_capacity_hint(std::size_t vertices, std::size_t indices) {
    hint_vertices_ = vertices;
    hint_indices_ = indices;
  }
  std::array<std::size_t, 2> largest_mesh() const { return {largest_vertices_, largest_indices_}; }

  float pixels_per_point() const { return pixels_per_point_; }

 private:
  struct Ring {
    float offset;  // points outward from the edge
    float alpha;   // 0..1 of the colour
  };

  // Profiles across an edge.
  void fill_profile(float blur_width);
  void stroke_profile(float inner, float outer);

  void add_rings(Mesh& out, Color32 color, bool fill_inner, const std::vector<Ring>& rings,
                 std::size_t point_count, const Rect* uv_rect, const Rect* uv_target);
  void rounded_rect_points(Rect rect, const std::array<float, 4>& radii, float offset, int segments);
  void circle_points(Pos2 center, float radius, int segments);
  void stroke_open_path(const std::vector<Pos2>& points, const Stroke& stroke, Mesh& out);
  void stroke_closed_path(const std::vector<Pos2>& points, const std::vector<Vec2>& normals, float centre_offset,
                          const Stroke& stroke, Mesh& out);
  void fill_closed_path(const std::vector<Pos2>& points, const std::vector<Vec2>& normals, Color32 fill, Mesh& out);
  int corner_segments(float radius_pt) const;
  int circle_segments(float radius_pt) const;

  float pixels_per_point_;
  TessellationOptions options_;
  float feather_;  // points; 0 without feathering
  std::array<std::size_t, 2> atlas_size_;

  std::vector<Ring> rings_;
  std::vector<Pos2> scratch_points_;  // all rings, ring after ring
  std::vector<Pos2> path_;
  std::vector<Vec2> normals_;
  std::size_t hint_vertices_ = 0;
  std::size_t hint_indices_ = 0;
  std::size_t largest_vertices_ = 0;
  std::size_t largest_indices_ = 0;
  // Segment counts by radius in pixels: a frame asks for few distinct radii,
  // and each count costs an arc cosine.
  struct SegmentMemo {
    float radius_px = -1.0f;
    int segments = 0;
  };
  mutable std::array<SegmentMemo, 256> segment_memo_{};
};

}  // namespace tambrelo::toolkit
