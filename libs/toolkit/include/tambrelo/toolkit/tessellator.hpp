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
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo::toolkit {

namespace detail {
struct ArcTables;
}

struct TessellationOptions {
  bool feathering = true;
  float feathering_size_in_pixels = 1.0f;
  // Skip shapes that lie wholly outside their clip rectangle.
  bool coarse_culling = true;
  bool round_text_to_pixels = true;
  // Largest distance in pixels between a curve and its chords.
  float curve_tolerance_px = 0.2f;
  bool operator==(const TessellationOptions&) const = default;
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
  // Whether it was made with these arguments (what it keeps holds for them).
  bool made_for(float pixels_per_point, const TessellationOptions& options,
                std::array<std::size_t, 2> font_atlas_size) const {
    return std::bit_cast<std::uint32_t>(pixels_per_point) == std::bit_cast<std::uint32_t>(given_pixels_per_point_) &&
           options == given_options_ && font_atlas_size == atlas_size_;
  }

 private:
  struct Ring {
    float offset;  // points outward from the edge
    float alpha;   // 0..1 of the colour
  };
  // One ring of a rounded rectangle: per corner (north-west, north-east,
  // south-east, south-west) the arc's centre, radius and segment count.
  struct CornerRing {
    std::array<Pos2, 4> centre;
    std::array<float, 4> radius;
    std::array<int, 4> segments;
    std::uint32_t points;
  };

  // The mesh being written: its vectors keep the length they had (room
  // already there), vertices and indices are written through pointers, and
  // only the written part is kept when the mesh is finished.
  void begin_mesh(Mesh& mesh, bool keep_contents);
  void finish_mesh();
  Vertex* add_vertices(std::size_t n);
  std::uint32_t* add_indices(std::size_t n);
  std::uint32_t next_vertex() const { return static_cast<std::uint32_t>(used_vertices_); }

  void add_rect(const RectShape& shape);
  void add_circle(const CircleShape& shape);
  void add_path(const PathShape& shape);
  void add_segment(const SegmentShape& shape);
  void add_text(const TextShape& shape);
  void add_mesh(const Mesh& mesh);
  // One shape appended to `out` on its own.
  template <class S>
  void add_one(Mesh& out, void (Tessellator::*add)(const S&), const S& shape);

  // A profile across an edge: at most nine rings (a fill of eight pieces).
  static constexpr std::size_t kMaxRings = 9;
  struct Profile {
    std::size_t count = 0;
    std::array<Ring, kMaxRings> rings;
    void add(Ring r) { rings[count++] = r; }
  };
  // Profiles across an edge, into rings_.
  void fill_profile(float blur_width);
  void stroke_profile(float inner, float outer);
  void make_fill_profile(float blur_width, Profile& rings);
  void make_stroke_profile(float inner, float outer, Profile& rings);

  void add_rounded_rect_rings(Rect rect, const std::array<float, 4>& radii, Color32 color, bool fill_inner,
                              const Rect* uv_rect);
  // Rounded rectangles' index lists, from vertex 0, by the fan flag and
  // every ring's arc segment counts (a byte each, at most nine rings).
  struct IndexKey {
    std::array<std::uint64_t, 5> words{};
    bool operator==(const IndexKey& o) const {
      return ((words[0] ^ o.words[0]) | (words[1] ^ o.words[1]) | (words[2] ^ o.words[2]) | (words[3] ^ o.words[3]) |
              (words[4] ^ o.words[4])) == 0;
    }
  };
  struct IndexPattern {
    IndexKey key;
    bool made = false;
    std::size_t count = 0;
    std::vector<std::uint32_t> indices;  // padded to whole blocks
  };
  // The slot of the key; fresh when its list is still to be made.
  IndexPattern& pattern_slot(const IndexKey& key, bool& fresh);
  // What a rounded rectangle needs beyond its positions (arc counts, points
  // and index list), the same for every rectangle of the same radii and
  // profile whose corners its size does not cut.
  struct RectPlan {
    bool made = false;
    bool fill_inner = false;
    std::size_t ring_count = 0;
    std::array<float, 4> radii{};
    std::array<float, kMaxRings> offsets{};
    std::array<std::array<int, 4>, kMaxRings> segments{};
    std::array<std::uint32_t, kMaxRings> points{};
    IndexKey key;
    std::size_t pattern = 0;  // where its index list was kept
  };
  // The slot of the radii under the profile in use; fresh when it held
  // another's.
  RectPlan& plan_slot(const std::array<float, 4>& radii, bool fill_inner, bool& fresh);
  std::uint32_t* begin_pattern(IndexPattern& pattern, std::size_t count);
  void add_kept_indices(const IndexPattern& pattern, std::uint32_t base);
  // The list of the rounded rectangle in corner_rings_.
  void make_rect_indices(IndexPattern& pattern, bool fan);
  void add_circle_rings(Pos2 center, float radius, Color32 color, bool fill_inner);
  void add_path_rings(const std::vector<Pos2>& points, const Vec2* normals, Color32 color, bool fill_inner);
  // The fan of the innermost ring (for a fill) and the strips between
  // rings of n points each from base.
  void add_ring_indices(std::uint32_t base, std::uint32_t n, bool fill_inner);
  void stroke_open_path(const std::vector<Pos2>& points, const Stroke& stroke);
  int corner_segments(float radius_pt) const;
  int kept_corner_segments(float radius_pt);
  int circle_segments(float radius_pt) const;

  float given_pixels_per_point_;
  TessellationOptions given_options_;
  float pixels_per_point_;
  TessellationOptions options_;
  float feather_;  // points; 0 without feathering
  std::array<std::size_t, 2> atlas_size_;
  const detail::ArcTables* arcs_;  // unit arcs by segment count
  float reach_per_point_;          // radius in points over tolerance in pixels

  Mesh* mesh_ = nullptr;
  std::size_t used_vertices_ = 0;
  std::size_t used_indices_ = 0;

  // By hash of the key.
  std::array<IndexPattern, 64> patterns_;
  std::array<RectPlan, 16> plans_;
  std::size_t evicted_ = 0;

  // Corner segment counts by the radius's bits.
  std::array<std::uint32_t, 64> corner_keys_ = filled_keys();
  std::array<std::uint8_t, 64> corner_counts_{};
  static constexpr std::array<std::uint32_t, 64> filled_keys() {
    std::array<std::uint32_t, 64> k{};
    k.fill(0xFFFFFFFFu);
    return k;
  }

  // The profile in use.
  std::span<const Ring> rings_;
  // Profiles are kept (crisp fills and the last blur width, as shadows
  // repeat theirs; strokes by their edges, as a frame repeats a few widths)
  // with their rings' colours for the colour last drawn.
  struct KeptProfile {
    bool made = false;
    std::uint64_t key = 0;
    Profile profile;
    bool colored = false;
    Color32 color;
    std::array<Color32, kMaxRings> colors;
  };
  // The slot's profile for the key, made when it held another's.
  template <class Make>
  void use_profile(KeptProfile& slot, std::uint64_t key, Make make);
  std::array<KeptProfile, 2> fills_;
  std::array<KeptProfile, 8> strokes_;
  KeptProfile* kept_ = nullptr;  // the profile in use
  // The colour of each ring of the profile in use.
  const Color32* ring_colors(Color32 color);
  // The rings of the rounded rectangle being written, one per ring of the
  // profile (kept in place: nothing to clear or grow per rectangle).
  std::array<CornerRing, kMaxRings> corner_rings_;
  std::size_t corner_ring_count_ = 0;
  std::vector<Pos2> path_;
  std::vector<Vec2> normals_;
  std::vector<Vec2> edges_;  // a path's edges: directions, then normals (both only grow)
  std::size_t hint_vertices_ = 0;
  std::size_t hint_indices_ = 0;
  std::size_t largest_vertices_ = 0;
  std::size_t largest_indices_ = 0;
};

}  // namespace tambrelo::toolkit
