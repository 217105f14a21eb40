// The mesh rasteriser, once as a template over SIMD level and fixed-point
// scale, instantiated six times. What differs per level are the span fills
// and the gouraud span routine, which live in their own files compiled for
// their instruction sets; everything here is baseline code.

#include "tambrelo/raster/mesh/render.hpp"

#include <array>

#include "color/pixel_ops.hpp"
#include "tambrelo/raster/color/blend.hpp"
#include "tambrelo/raster/mesh/triangle.hpp"
#include "tambrelo/raster/raster/rect.hpp"
#include "tambrelo/raster/surface/fill.hpp"

namespace tambrelo::raster {
namespace {

using Gouraud = void (*)(std::uint32_t, FractionColor&, const FractionColor&, std::uint32_t*, std::size_t) noexcept;
using RowFill = void (*)(std::uint32_t*, std::size_t, std::uint32_t) noexcept;

// Maps a level to its row routines at compile time, so draw_span calls them without a run-time
// choice of level. The primary template has no body: a level without a specialisation fails to
// compile.
template <SimdLevel L>
struct Members;
template <>
struct Members<SimdLevel::Scalar> {
  static constexpr RowFill fill_opaque = members::fill_row_opaque_scalar;
  static constexpr RowFill fill_blended = members::fill_row_blended_scalar;
  static constexpr Gouraud gouraud = members::blend_gouraud_span_scalar;
};
template <>
struct Members<SimdLevel::Sse41> {
  static constexpr RowFill fill_opaque = members::fill_row_opaque_sse41;
  static constexpr RowFill fill_blended = members::fill_row_blended_sse41;
  static constexpr Gouraud gouraud = members::blend_gouraud_span_sse41;
};
template <>
struct Members<SimdLevel::Avx2> {
  static constexpr RowFill fill_opaque = members::fill_row_opaque_avx2;
  static constexpr RowFill fill_blended = members::fill_row_blended_avx2;
  static constexpr Gouraud gouraud = members::blend_gouraud_span_avx2;
};

// The triangle's box; false when it has no width or no height.
bool triangle_box(const std::array<ScreenVertex, 3>& t, toolkit::Pos2& min, toolkit::Pos2& max) {
  min = {std::min({t[0].x, t[1].x, t[2].x}), std::min({t[0].y, t[1].y, t[2].y})};
  max = {std::max({t[0].x, t[1].x, t[2].x}), std::max({t[0].y, t[1].y, t[2].y})};
  return max.x - min.x > 0.0f && max.y - min.y > 0.0f;
}

// How a span gets its colour. MeshRasterizer::draw picks Solid when uv and colour are both
// constant, Gouraud when just uv is, Textured when just colour is, and General otherwise or when
// specialisation is off.
enum class Kernel { SolidOpaque, SolidBlended, GouraudOpaque, GouraudBlended, Textured, General };

// Channel 0 is the low byte and alpha the high one, so 0x80FF0000 becomes {0, 0, 1, 0.502}.
FractionColor fractions_of(std::uint32_t word) {
  return {detail::fraction(static_cast<std::uint8_t>(word)), detail::fraction(static_cast<std::uint8_t>(word >> 8)),
          detail::fraction(static_cast<std::uint8_t>(word >> 16)),
          detail::fraction(static_cast<std::uint8_t>(word >> 24))};
}

// The inverse of fractions_of. byte_of clamps each channel first, so a gradient that overshoots
// slightly at an edge can't spill into the neighbouring channel.
std::uint32_t bytes_of(const FractionColor& c) {
  return detail::byte_of(c[0]) | detail::byte_of(c[1]) << 8 | detail::byte_of(c[2]) << 16 | detail::byte_of(c[3]) << 24;
}

// The running value of a span starting s pixels into the row.
void start_span(AttributeGradient& g, std::int64_t s) {
  // Multiplying from the row's first pixel gives the value at s directly, without stepping over
  // the pixels before it: a row value of 0.2 and a step of 0.1 start at 0.5 for s = 3.
  const auto steps = static_cast<float>(s);
  for (std::size_t c = 0; c < 4; ++c) g.running[c] = g.row_value[c] + steps * g.pixel_step[c];
}

void advance(FractionColor& value, const FractionColor& step) {
  for (std::size_t c = 0; c < 4; ++c) value[c] += step[c];
}

// Draws a mesh's triangles at level L and fixed-point scale K, both fixed at compile time. The
// texture and target are held by reference and must outlive the object.
template <SimdLevel L, std::int64_t K>
class MeshRasterizer {
 public:
  MeshRasterizer(const RasterTexture& texture, const PixelSurface& target, PixelClip clip, RowWindow rows)
      : texture_(texture), target_(target), clip_(clip), rows_(rows) {}

  // Takes the triangles in index order, which matters because later ones blend over earlier ones.
  // Each turn finds what is constant across a triangle and hands it to a kernel or, with its
  // successor, to a rectangle fill.
  void draw(const ScreenMesh& mesh, float offset_x, float offset_y, bool specialize, bool rect_fast_path) {
    const std::size_t n = mesh.indices.size();
    const auto vertex = [&](std::size_t index) {
      ScreenVertex v = mesh.vertices[mesh.indices[index]];
      v.x += offset_x;
      v.y += offset_y;
      return v;
    };
    // One or two indices left over at the end are ignored. Each path below advances i itself, by 3
    // or, for a merged rectangle, by 6.
    for (std::size_t i = 0; i + 3 <= n;) {
      const std::array<ScreenVertex, 3> t{vertex(i), vertex(i + 1), vertex(i + 2)};
      // Wholly above or below the window: nothing to write. The second half
      // of a rectangle has the first's box, so pairs are skipped together.
      if (outside_rows(t)) {
        i += 3;
        continue;
      }
      TriangleParams p;
      if (!fill_params(t, p)) {
        i += 3;
        continue;
      }
      if (!specialize) {
        draw_triangle(Kernel::General, p);
        i += 3;
        continue;
      }
      // An exact comparison: a NaN coordinate makes it false, so the single sample at vertex 0
      // isn't used for such a triangle.
      const bool constant_uv = t[0].u == t[1].u && t[1].u == t[2].u && t[0].v == t[1].v && t[1].v == t[2].v;
      const bool uniform = t[0].color == t[1].color && t[1].color == t[2].color;
      if (constant_uv) {
        // Must run before the branches below, which read texel and texel_word.
        sample_once(p);
      }
      if (uniform) {
        p.uniform_color_word = t[0].color;
        p.uniform_color = p.vertex_colors[0];
      }

      if (constant_uv && uniform) {
        // Solid: S computed once in single precision.
        FractionColor s;
        // Multiplying as fractions means rounding once, in bytes_of. A texel channel of 128 and a
        // colour channel of 128 give 0.502 * 0.502 = 0.252, which is byte 64.
        for (std::size_t c = 0; c < 4; ++c) s[c] = p.texel[c] * p.uniform_color[c];
        p.solid_color_word = bytes_of(s);
        const bool opaque = (p.solid_color_word >> 24) == 255;
        // The length test must precede is_rect, whose arguments fetch indices up to i + 5.
        if (rect_fast_path && i + 6 <= n && is_rect(p, t, {vertex(i + 3), vertex(i + 4), vertex(i + 5)})) {
          opaque ? target_.fill_rect_opaque(L, p) : target_.fill_rect_blended(L, p);
          // The fill stands for both halves, so the second triangle is stepped over; drawing it
          // again would blend a translucent colour twice.
          i += 6;
          continue;
        }
        draw_triangle(opaque ? Kernel::SolidOpaque : Kernel::SolidBlended, p);
      } else if (constant_uv) {
        // With the texel's alpha and each vertex's alpha at 255, interpolation yields alpha 1 up
        // to float rounding, which byte_of returns to 255. The target then can't show through and
        // needn't be read.
        const bool opaque = (p.texel_word >> 24) == 255 && (t[0].color >> 24) == 255 && (t[1].color >> 24) == 255 &&
                            (t[2].color >> 24) == 255;
        draw_triangle(opaque ? Kernel::GouraudOpaque : Kernel::GouraudBlended, p);
      } else if (uniform) {
        if (rect_fast_path && i + 6 <= n && is_rect(p, t, {vertex(i + 3), vertex(i + 4), vertex(i + 5)})) {
          fill_rect_textured(L, target_, texture_, p);
          i += 6;
          continue;
        }
        draw_triangle(Kernel::Textured, p);
      } else {
        draw_triangle(Kernel::General, p);
      }
      i += 3;
    }
  }

 private:
  // True when no pixel centre row the triangle may cover lies in the window
  // (a margin of one row each side; a NaN position never counts as outside).
  bool outside_rows(const std::array<ScreenVertex, 3>& t) const {
    // With first = 10, a bottom of 8.5 is skipped (9.5 < 10) but 9.0 is kept; the exact row test
    // in draw_triangle then discards what the margin let through.
    const float top = std::min({t[0].y, t[1].y, t[2].y});
    const float bottom = std::max({t[0].y, t[1].y, t[2].y});
    return bottom + 1.0f < static_cast<float>(rows_.first) || top - 1.0f > static_cast<float>(rows_.end);
  }

  // The working record; false when the box has no width or no height.
  bool fill_params(const std::array<ScreenVertex, 3>& t, TriangleParams& p) const {
    p.clip = clip_;
    p.rows = rows_;
    for (std::size_t k = 0; k < 3; ++k) {
      p.positions[k] = {t[k].x, t[k].y};
      p.uvs[k] = {t[k].u, t[k].v};
      p.vertex_colors[k] = fractions_of(t[k].color);
    }
    return triangle_box(t, p.box_min, p.box_max);
  }

  void sample_once(TriangleParams& p) const {
    // The caller has found the three uvs equal, which is why vertex 0 can stand for the whole
    // triangle.
    p.texel_word = sample_texture(texture_, p.uvs[0].x, p.uvs[0].y);
    p.texel = fractions_of(p.texel_word);
  }

  static bool is_rect(const TriangleParams& p, const std::array<ScreenVertex, 3>& first,
                      const std::array<ScreenVertex, 3>& second) {
    return detect_rect_pair(p.box_min.x, p.box_min.y, p.box_max.x, p.box_max.y, first, second);
  }

  // Turns the positions into edge equations, then walks the rows of the clipped box: the edges
  // give each row's covered span in integers, the gradients give its attributes in floats, and
  // draw_span writes the pixels.
  void draw_triangle(Kernel kernel, const TriangleParams& p) const {
    const std::optional<TriangleSetup> setup = setup_triangle<K>(p.clip, p.positions);
    // No setup means a non-finite or oversized triangle, one with no area or reversed winding, or
    // one whose box misses the clip.
    if (!setup) return;
    const EdgeDivisors divisors = prepare_edge_divisors(*setup);
    // Zeroed, since both gradients are stepped at each row's end even when the kernel uses
    // neither.
    AttributeGradient colour{};
    AttributeGradient uv{};
    if (kernel == Kernel::GouraudOpaque || kernel == Kernel::GouraudBlended || kernel == Kernel::General) {
      colour = colour_gradient(*setup, p.vertex_colors, setup->inverse_area);
    }
    if (kernel == Kernel::Textured || kernel == Kernel::General) {
      uv = uv_gradient(*setup, p.uvs, setup->inverse_area);
    }

    // Rows and spans.
    std::array<std::int64_t, 3> values{setup->edges[0].value, setup->edges[1].value, setup->edges[2].value};
    const std::int64_t row_length = setup->x1 - setup->x0;
    for (std::int64_t y = setup->y0; y < setup->y1; ++y) {
      // The biases go into a copy; values must stay unbiased, or the bias would add up row by row.
      const std::array<std::int64_t, 3> biased{values[0] + setup->biases[0], values[1] + setup->biases[1],
                                               values[2] + setup->biases[2]};
      if (!rows_.holds(y)) {
        // Rows before the window are stepped over, not jumped: the float gradients accumulate from
        // setup->y0 whatever the window, so a mesh drawn in several windows gets the same values
        // in a given row. Past the window's end nothing is left to draw. The sign test guards the
        // cast to unsigned.
        if (y >= 0 && static_cast<std::uint64_t>(y) >= rows_.end) break;
      } else if (const auto span = span_for_row(biased, setup->edges, row_length, divisors)) {
        const auto [s, e] = *span;
        // Span bounds count from the box's left side: with x0 = 10, a span of 2 to 5 covers pixels
        // 12, 13 and 14.
        const auto x = static_cast<std::size_t>(setup->x0 + s);
        const std::span<std::uint32_t> row =
            target_.row(static_cast<std::size_t>(y), x, x + static_cast<std::size_t>(e - s));
        draw_span(kernel, p, row, s, colour, uv);
      }
      // Runs for rows without a span too, since the next row builds on these values.
      for (std::size_t k = 0; k < 3; ++k) values[k] += setup->edges[k].y_step;
      advance(colour.row_value, colour.row_step);
      advance(uv.row_value, uv.row_step);
    }
  }

  // Writes one span; s is its start within the box and places the gradients. Only their running
  // values change, and start_span rewrites those for the next span.
  void draw_span(Kernel kernel, const TriangleParams& p, std::span<std::uint32_t> row, std::int64_t s,
                 AttributeGradient& colour, AttributeGradient& uv) const {
    switch (kernel) {
      case Kernel::SolidOpaque: Members<L>::fill_opaque(row.data(), row.size(), p.solid_color_word); return;
      case Kernel::SolidBlended: Members<L>::fill_blended(row.data(), row.size(), p.solid_color_word); return;
      case Kernel::GouraudOpaque:
        start_span(colour, s);
        for (std::uint32_t& px : row) {
          px = detail::tint_pixel(p.texel_word, bytes_of(colour.running));
          advance(colour.running, colour.pixel_step);
        }
        return;
      case Kernel::GouraudBlended:
        start_span(colour, s);
        Members<L>::gouraud(p.texel_word, colour.running, colour.pixel_step, row.data(), row.size());
        return;
      case Kernel::Textured:
        start_span(uv, s);
        for (std::uint32_t& px : row) {
          const std::uint32_t t = sample_texture(texture_, uv.running[0], uv.running[1]);
          // The uniform colour is applied as the vertex's own bytes, with no trip through
          // fractions.
          px = detail::blend_pixel(detail::tint_pixel(t, p.uniform_color_word), px);
          advance(uv.running, uv.pixel_step);
        }
        return;
      case Kernel::General:
        start_span(colour, s);
        start_span(uv, s);
        for (std::uint32_t& px : row) {
          const std::uint32_t t = sample_texture(texture_, uv.running[0], uv.running[1]);
          px = detail::blend_pixel(detail::tint_pixel(t, bytes_of(colour.running)), px);
          advance(colour.running, colour.pixel_step);
          advance(uv.running, uv.pixel_step);
        }
        return;
    }
  }

  const RasterTexture& texture_;
  const PixelSurface& target_;
  PixelClip clip_;
  RowWindow rows_;
};

// Turns the run-time precision into the template argument K; a value other than Coarse takes the
// fine scale.
template <SimdLevel L>
void rasterize_at(RasterPrecision precision, const RasterTexture& texture, const PixelSurface& target, PixelClip clip,
                  RowWindow rows, const ScreenMesh& mesh, float offset_x, float offset_y, bool specialize,
                  bool rect_fast_path) {
  if (precision == RasterPrecision::Coarse) {
    MeshRasterizer<L, kCoarseScale>(texture, target, clip, rows)
        .draw(mesh, offset_x, offset_y, specialize, rect_fast_path);
  } else {
    MeshRasterizer<L, kFineScale>(texture, target, clip, rows)
        .draw(mesh, offset_x, offset_y, specialize, rect_fast_path);
  }
}

}  // namespace

// Each step is the offset of its first index and its index count, 3 or 6. Triangles that draw
// skips still get a step, so the steps cover every whole triangle. The pairing test must match the
// one in draw, or the two would disagree on where a rectangle begins.
std::vector<DrawStep> draw_steps(const ScreenMesh& mesh, float offset_x, float offset_y, bool specialize_triangles,
                                 bool rect_fast_path) {
  // The grouping of MeshRasterizer::draw: a rectangle's two triangles are one
  // step, every other triangle its own.
  std::vector<DrawStep> steps;
  const std::size_t n = mesh.indices.size();
  steps.reserve(n / 3);
  const auto vertex = [&](std::size_t index) {
    ScreenVertex v = mesh.vertices[mesh.indices[index]];
    v.x += offset_x;
    v.y += offset_y;
    return v;
  };
  for (std::size_t i = 0; i + 3 <= n;) {
    const std::array<ScreenVertex, 3> t{vertex(i), vertex(i + 1), vertex(i + 2)};
    toolkit::Pos2 min, max;
    bool pair = false;
    // Solid and textured rectangles pair alike: on one colour.
    if (triangle_box(t, min, max) && specialize_triangles && rect_fast_path && i + 6 <= n && t[0].color == t[1].color &&
        t[1].color == t[2].color) {
      pair = detect_rect_pair(min.x, min.y, max.x, max.y, t, {vertex(i + 3), vertex(i + 4), vertex(i + 5)});
    }
    steps.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(pair ? 6 : 3)});
    i += pair ? 6 : 3;
  }
  return steps;
}

void rasterize_mesh(RasterPrecision precision, SimdLevel level, const TextureStore& textures,
                    const PixelSurface& target, const toolkit::Rect& clip, const ScreenMesh& mesh, float offset_x,
                    float offset_y, bool specialize_triangles, bool rect_fast_path, RowWindow rows) noexcept {
  // The prologue: one texture lookup, the clip in whole pixels.
  if (mesh.vertices.empty() || mesh.indices.empty() || textures.empty()) return;
  const RasterTexture* texture = textures.texture(mesh.texture_id);
  if (texture == nullptr) return;
  // Clamped to the target's size, which keeps the spans computed later inside the target.
  const PixelClip pixel_clip = pixel_clip_of(clip, target.width, target.height);
  if (pixel_clip.empty() || rows.first >= rows.end) return;
  // From here on the level is a template argument; the CPU must support the one passed in.
  switch (level) {
    case SimdLevel::Avx2:
      return rasterize_at<SimdLevel::Avx2>(precision, *texture, target, pixel_clip, rows, mesh, offset_x, offset_y,
                                           specialize_triangles, rect_fast_path);
    case SimdLevel::Sse41:
      return rasterize_at<SimdLevel::Sse41>(precision, *texture, target, pixel_clip, rows, mesh, offset_x, offset_y,
                                            specialize_triangles, rect_fast_path);
    case SimdLevel::Scalar: break;
  }
  rasterize_at<SimdLevel::Scalar>(precision, *texture, target, pixel_clip, rows, mesh, offset_x, offset_y,
                                  specialize_triangles, rect_fast_path);
}

}  // namespace tambrelo::raster
