#include "tambrelo/toolkit/tessellator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tambrelo/toolkit/text.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr int kMaxCornerSegments = 64;
constexpr int kMaxCircleSegments = 512;

// Unit quarter circles with n segments (n + 1 points), for n = 0..64.
const std::vector<Vec2>& quarter_circle(int n) {
  static const std::vector<std::vector<Vec2>> tables = [] {
    std::vector<std::vector<Vec2>> t(kMaxCornerSegments + 1);
    for (int s = 0; s <= kMaxCornerSegments; ++s) {
      for (int j = 0; j <= s; ++j) {
        double a = s == 0 ? 0.0 : (std::numbers::pi / 2.0) * j / s;
        t[static_cast<std::size_t>(s)].push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))});
      }
    }
    return t;
  }();
  return tables[static_cast<std::size_t>(std::clamp(n, 0, kMaxCornerSegments))];
}

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// Room for more, growing geometrically (an exact reserve per shape would
// copy the whole mesh every time).
template <class T>
void make_room(std::vector<T>& v, std::size_t extra) {
  std::size_t need = v.size() + extra;
  if (need > v.capacity()) {
    v.reserve(std::max(need, v.capacity() * 2));
  }
}

// Grows the vector by `extra` elements and hands back where they start: the
// caller writes them through the pointer, which the compiler keeps in a
// register (a push_back per element stores the vector's end every time).
template <class T>
T* extend(std::vector<T>& v, std::size_t extra) {
  make_room(v, extra);
  const std::size_t at = v.size();
  v.resize(at + extra);
  return v.data() + at;
}

bool finite_rect(const Rect& r) { return r.is_finite() && r.is_valid(); }

// Quarter turns of a vector, rotated as the corners run clockwise on screen:
// the arc of corner c starts at angle (2 + c) * 90 degrees.
Vec2 rotate_quarters(Vec2 v, int quarters) {
  switch (quarters & 3) {
    case 0:
      return v;
    case 1:
      return {-v.y, v.x};
    case 2:
      return {-v.x, -v.y};
    default:
      return {v.y, -v.x};
  }
}

float signed_area(const std::vector<Pos2>& p) {
  double a = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Pos2& u = p[i];
    const Pos2& v = p[(i + 1) % p.size()];
    a += static_cast<double>(u.x) * v.y - static_cast<double>(v.x) * u.y;
  }
  return static_cast<float>(a / 2.0);
}

// Outward normal of a direction on a screen-clockwise outline.
Vec2 edge_normal(Vec2 d) {
  Vec2 n = d.normalized();
  return {n.y, -n.x};
}

// A miter normal from the two edge normals: offsetting by it keeps both
// edges at the offset distance, limited at sharp corners.
Vec2 miter(Vec2 n0, Vec2 n1) {
  Vec2 m = (n0 + n1) * 0.5f;
  float len_sq = m.length_sq();
  if (len_sq < 1e-6f) {
    return n0;
  }
  return m / std::max(len_sq, 0.25f);
}

void copy_without_repeats(const std::vector<Pos2>& in, bool closed, std::vector<Pos2>& out) {
  out.clear();
  for (const Pos2& p : in) {
    if (out.empty() || (p - out.back()).length_sq() > 1e-10f) {
      out.push_back(p);
    }
  }
  if (closed && out.size() > 1 && (out.front() - out.back()).length_sq() <= 1e-10f) {
    out.pop_back();
  }
}

}  // namespace

Tessellator::Tessellator(float pixels_per_point, TessellationOptions options, std::array<std::size_t, 2> font_atlas_size)
    : pixels_per_point_(pixels_per_point > 0.0f && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f),
      options_(options),
      atlas_size_(font_atlas_size) {
  float f = options_.feathering_size_in_pixels;
  feather_ = options_.feathering && f > 0.0f && std::isfinite(f) ? f / pixels_per_point_ : 0.0f;
  if (!(options_.curve_tolerance_px > 0.0f)) {
    options_.curve_tolerance_px = 0.2f;
  }
}

int Tessellator::corner_segments(float radius_pt) const {
  float r_px = radius_pt * pixels_per_point_;
  if (!(r_px > 0.01f)) {
    return 0;
  }
  float tol = options_.curve_tolerance_px;
  if (tol >= r_px) {
    return 1;
  }
  std::uint32_t bits = 0;
  std::memcpy(&bits, &r_px, sizeof bits);
  SegmentMemo& memo = segment_memo_[(bits * 2654435761u) >> 24];
  if (memo.radius_px == r_px) {
    return memo.segments;
  }
  float theta = 2.0f * std::acos(1.0f - tol / r_px);
  int n = static_cast<int>(std::ceil((std::numbers::pi_v<float> / 2.0f) / theta));
  memo = {r_px, std::clamp(n, 1, kMaxCornerSegments)};
  return memo.segments;
}

int Tessellator::circle_segments(float radius_pt) const {
  return std::clamp(4 * corner_segments(radius_pt), 8, kMaxCircleSegments);
}

void Tessellator::fill_profile(float blur_width) {
  rings_.clear();
  float blur = blur_width > 0.0f && std::isfinite(blur_width) ? blur_width : 0.0f;
  float total = blur + feather_;
  if (total <= 0.0f) {
    rings_.push_back({0.0f, 1.0f});
    return;
  }
  float blur_px = blur * pixels_per_point_;
  // Linear pieces of the smoothstep: a few are enough to look smooth.
  int steps = blur_px < 1.0f ? 1 : std::clamp(static_cast<int>(std::ceil(blur_px / 5.0f)), 2, 8);
  for (int k = 0; k <= steps; ++k) {
    float t = static_cast<float>(k) / static_cast<float>(steps);
    rings_.push_back({-total / 2.0f + total * t, 1.0f - smoothstep(t)});
  }
}

void Tessellator::stroke_profile(float inner, float outer) {
  rings_.clear();
  float w = outer - inner;
  float f = feather_;
  if (f <= 0.0f) {
    rings_.push_back({inner, 1.0f});
    rings_.push_back({outer, 1.0f});
  } else if (w > f) {
    rings_.push_back({inner - f / 2.0f, 0.0f});
    rings_.push_back({inner + f / 2.0f, 1.0f});
    rings_.push_back({outer - f / 2.0f, 1.0f});
    rings_.push_back({outer + f / 2.0f, 0.0f});
  } else {
    // Thinner than a pixel: the full width of the feather at reduced alpha,
    // so the ink per length stays the stroke's.
    float c = (inner + outer) / 2.0f;
    rings_.push_back({c - f, 0.0f});
    rings_.push_back({c, w / f});
    rings_.push_back({c + f, 0.0f});
  }
}

void Tessellator::rounded_rect_points(Rect rect, const std::array<float, 4>& radii, float offset, int segments) {
  Rect r = rect.expand(offset);
  if (r.min.x > r.max.x) {
    r.min.x = r.max.x = rect.center().x;
  }
  if (r.min.y > r.max.y) {
    r.min.y = r.max.y = rect.center().y;
  }
  float max_r = std::min(r.width(), r.height()) / 2.0f;
  const std::vector<Vec2>& arc = quarter_circle(segments);
  Pos2* out = extend(scratch_points_, 4 * arc.size());
  // Corners in path order: north-west, north-east, south-east, south-west.
  for (int c = 0; c < 4; ++c) {
    float rad = std::clamp(radii[static_cast<std::size_t>(c)] + offset, 0.0f, max_r);
    Pos2 centre;
    switch (c) {
      case 0:
        centre = {r.min.x + rad, r.min.y + rad};
        break;
      case 1:
        centre = {r.max.x - rad, r.min.y + rad};
        break;
      case 2:
        centre = {r.max.x - rad, r.max.y - rad};
        break;
      default:
        centre = {r.min.x + rad, r.max.y - rad};
        break;
    }
    // The arc turned to its corner; one loop per turn keeps the turn out of
    // the loop.
    switch (c) {
      case 0:
        for (const Vec2& u : arc) *out++ = {centre.x - u.x * rad, centre.y - u.y * rad};
        break;
      case 1:
        for (const Vec2& u : arc) *out++ = {centre.x + u.y * rad, centre.y - u.x * rad};
        break;
      case 2:
        for (const Vec2& u : arc) *out++ = {centre.x + u.x * rad, centre.y + u.y * rad};
        break;
      default:
        for (const Vec2& u : arc) *out++ = {centre.x - u.y * rad, centre.y + u.x * rad};
        break;
    }
  }
}

void Tessellator::circle_points(Pos2 center, float radius, int segments) {
  float r = std::max(radius, 0.0f);
  int quarter = segments / 4;
  const std::vector<Vec2>& arc = quarter_circle(quarter);
  Pos2* out = extend(scratch_points_, 4 * (arc.size() - 1));
  for (int c = 0; c < 4; ++c) {
    // The last point of each quarter is the first of the next.
    for (std::size_t j = 0; j + 1 < arc.size(); ++j) {
      *out++ = center + rotate_quarters(arc[j], c + 2) * r;
    }
  }
}

void Tessellator::add_rings(Mesh& out, Color32 color, bool fill_inner, const std::vector<Ring>& rings,
                            std::size_t point_count, const Rect* uv_rect, const Rect* uv_target) {
  if (point_count == 0 || rings.empty()) {
    return;
  }
  const std::size_t base_index = out.vertices.size();
  const auto base = static_cast<std::uint32_t>(base_index);
  const auto n = static_cast<std::uint32_t>(point_count);
  const std::size_t fan = fill_inner && n >= 3 ? (n - 2) * 3 : 0;
  const std::size_t strips = (rings.size() - 1) * point_count * 6;
  // Vertices, ring after ring.
  Vertex* v = extend(out.vertices, rings.size() * point_count);
  const Pos2* p = scratch_points_.data();
  for (const Ring& ring : rings) {
    Color32 c = ring.alpha >= 1.0f ? color : color.gamma_multiply(ring.alpha);
    for (std::size_t i = 0; i < point_count; ++i) {
      *v++ = {*p++, {0.0f, 0.0f}, c};
    }
  }
  if (uv_rect && uv_target) {
    float w = uv_target->width();
    float h = uv_target->height();
    for (std::size_t i = base_index; i < out.vertices.size(); ++i) {
      Pos2 q = out.vertices[i].pos;
      float tx = w > 0.0f ? std::clamp((q.x - uv_target->min.x) / w, 0.0f, 1.0f) : 0.0f;
      float ty = h > 0.0f ? std::clamp((q.y - uv_target->min.y) / h, 0.0f, 1.0f) : 0.0f;
      out.vertices[i].uv = {uv_rect->min.x + tx * uv_rect->width(), uv_rect->min.y + ty * uv_rect->height()};
    }
  }

  // The innermost ring as a fan, then a strip between each pair of rings.
  std::uint32_t* idx = extend(out.indices, fan + strips);
  if (fan > 0) {
    for (std::uint32_t i = 1; i + 1 < n; ++i) {
      *idx++ = base;
      *idx++ = base + i;
      *idx++ = base + i + 1;
    }
  }
  auto quad = [&idx](std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
    idx[0] = a0;
    idx[1] = a1;
    idx[2] = b1;
    idx[3] = a0;
    idx[4] = b1;
    idx[5] = b0;
    idx += 6;
  };
  for (std::size_t k = 0; k + 1 < rings.size(); ++k) {
    std::uint32_t a = base + static_cast<std::uint32_t>(k) * n;
    std::uint32_t b = a + n;
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
      quad(a + i, a + i + 1, b + i, b + i + 1);
    }
    quad(a + n - 1, a, b + n - 1, b);  // closing the ring
  }
}

void Tessellator::tessellate_rect(const RectShape& s, Mesh& out) {
  if (!finite_rect(s.rect)) {
    return;
  }
  float w = s.rect.width();
  float h = s.rect.height();
  float max_r = std::min(w, h) / 2.0f;
  std::array<float, 4> radii{
      std::min(static_cast<float>(s.corner_radius.nw), max_r), std::min(static_cast<float>(s.corner_radius.ne), max_r),
      std::min(static_cast<float>(s.corner_radius.se), max_r), std::min(static_cast<float>(s.corner_radius.sw), max_r)};
  float largest = std::max({radii[0], radii[1], radii[2], radii[3]});

  // Fill.
  bool textured = s.fill_texture.has_value();
  if (!s.fill.is_transparent() && w > 0.0f && h > 0.0f) {
    fill_profile(s.blur_width);
    int segs = corner_segments(largest + rings_.back().offset);
    scratch_points_.clear();
    for (const Ring& ring : rings_) {
      rounded_rect_points(s.rect, radii, ring.offset, segs);
    }
    std::size_t count = scratch_points_.size() / rings_.size();
    add_rings(out, s.fill, true, rings_, count, textured ? &s.uv : nullptr, textured ? &s.rect : nullptr);
  }
  // Stroke: drawn separately by the caller for a textured fill.
  if (!textured && !s.stroke.is_empty()) {
    Mesh& target = out;
    float sw = s.stroke.width;
    float inner = s.stroke_kind == StrokeKind::Inside ? -sw : s.stroke_kind == StrokeKind::Middle ? -sw / 2.0f : 0.0f;
    stroke_profile(inner, inner + sw);
    int segs = corner_segments(largest + rings_.back().offset);
    scratch_points_.clear();
    for (const Ring& ring : rings_) {
      rounded_rect_points(s.rect, radii, ring.offset, segs);
    }
    std::size_t count = scratch_points_.size() / rings_.size();
    add_rings(target, s.stroke.color, false, rings_, count, nullptr, nullptr);
  }
}

void Tessellator::tessellate_circle(const CircleShape& s, Mesh& out) {
  if (!s.center.is_finite() || !std::isfinite(s.radius) || s.radius < 0.0f) {
    return;
  }
  if (!s.fill.is_transparent() && s.radius > 0.0f) {
    fill_profile(0.0f);
    int segs = circle_segments(s.radius + rings_.back().offset);
    scratch_points_.clear();
    for (const Ring& ring : rings_) {
      circle_points(s.center, s.radius + ring.offset, segs);
    }
    add_rings(out, s.fill, true, rings_, scratch_points_.size() / rings_.size(), nullptr, nullptr);
  }
  if (!s.stroke.is_empty()) {
    stroke_profile(-s.stroke.width / 2.0f, s.stroke.width / 2.0f);
    int segs = circle_segments(s.radius + rings_.back().offset);
    scratch_points_.clear();
    for (const Ring& ring : rings_) {
      circle_points(s.center, s.radius + ring.offset, segs);
    }
    add_rings(out, s.stroke.color, false, rings_, scratch_points_.size() / rings_.size(), nullptr, nullptr);
  }
}

void Tessellator::fill_closed_path(const std::vector<Pos2>& p, const std::vector<Vec2>& normals, Color32 fill,
                                   Mesh& out) {
  fill_profile(0.0f);
  scratch_points_.clear();
  Pos2* q = extend(scratch_points_, rings_.size() * p.size());
  for (const Ring& ring : rings_) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      *q++ = p[i] + normals[i] * ring.offset;
    }
  }
  add_rings(out, fill, true, rings_, p.size(), nullptr, nullptr);
}

void Tessellator::stroke_closed_path(const std::vector<Pos2>& p, const std::vector<Vec2>& normals,
                                     float centre_offset, const Stroke& stroke, Mesh& out) {
  stroke_profile(centre_offset - stroke.width / 2.0f, centre_offset + stroke.width / 2.0f);
  scratch_points_.clear();
  Pos2* q = extend(scratch_points_, rings_.size() * p.size());
  for (const Ring& ring : rings_) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      *q++ = p[i] + normals[i] * ring.offset;
    }
  }
  add_rings(out, stroke.color, false, rings_, p.size(), nullptr, nullptr);
}

void Tessellator::stroke_open_path(const std::vector<Pos2>& p, const Stroke& stroke, Mesh& out) {
  std::size_t n = p.size();
  normals_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0) {
      normals_.push_back(edge_normal(p[1] - p[0]));
    } else if (i + 1 == n) {
      normals_.push_back(edge_normal(p[i] - p[i - 1]));
    } else {
      normals_.push_back(miter(edge_normal(p[i] - p[i - 1]), edge_normal(p[i + 1] - p[i])));
    }
  }
  stroke_profile(-stroke.width / 2.0f, stroke.width / 2.0f);
  std::size_t ring_count = rings_.size();
  auto base = static_cast<std::uint32_t>(out.vertices.size());
  // Butt ends fade across the end line when the feather has its own band.
  bool caps = ring_count == 4;
  Vec2 t0 = (p[1] - p[0]).normalized();
  Vec2 t1 = (p[n - 1] - p[n - 2]).normalized();
  Vertex* v = extend(out.vertices, ring_count * n);
  for (std::size_t k = 0; k < ring_count; ++k) {
    Color32 c = rings_[k].alpha >= 1.0f ? stroke.color : stroke.color.gamma_multiply(rings_[k].alpha);
    float along = caps ? (rings_[k].alpha > 0.0f ? feather_ / 2.0f : -feather_ / 2.0f) : 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      Pos2 q = p[i] + normals_[i] * rings_[k].offset;
      if (i == 0) {
        q += t0 * along;
      } else if (i + 1 == n) {
        q -= t1 * along;
      }
      *v++ = {q, {0.0f, 0.0f}, c};
    }
  }
  auto count = static_cast<std::uint32_t>(n);
  std::uint32_t* idx = extend(out.indices, (ring_count - 1) * (n - 1) * 6 + (caps ? 12 : 0));
  for (std::size_t k = 0; k + 1 < ring_count; ++k) {
    std::uint32_t a = base + static_cast<std::uint32_t>(k) * count;
    std::uint32_t b = a + count;
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
      *idx++ = a + i;
      *idx++ = a + i + 1;
      *idx++ = b + i + 1;
      *idx++ = a + i;
      *idx++ = b + i + 1;
      *idx++ = b + i;
    }
  }
  if (caps) {
    for (std::uint32_t i : {0u, count - 1}) {
      std::uint32_t v0 = base + i;
      std::uint32_t v1 = base + count + i;
      std::uint32_t v2 = base + 2 * count + i;
      std::uint32_t v3 = base + 3 * count + i;
      *idx++ = v0;
      *idx++ = v1;
      *idx++ = v2;
      *idx++ = v0;
      *idx++ = v2;
      *idx++ = v3;
    }
  }
}

void Tessellator::tessellate_path(const PathShape& s, Mesh& out) {
  for (const Pos2& q : s.points) {
    if (!q.is_finite()) {
      return;
    }
  }
  copy_without_repeats(s.points, s.closed, path_);
  if (path_.size() < 2) {
    return;
  }
  if (!s.closed || path_.size() < 3) {
    if (!s.stroke.is_empty()) {
      stroke_open_path(path_, s.stroke, out);
    }
    return;
  }
  // Closed outline: orient it clockwise on screen so the normals point out.
  if (signed_area(path_) < 0.0f) {
    std::reverse(path_.begin(), path_.end());
  }
  std::size_t n = path_.size();
  normals_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Pos2& prev = path_[(i + n - 1) % n];
    const Pos2& next = path_[(i + 1) % n];
    normals_[i] = miter(edge_normal(path_[i] - prev), edge_normal(next - path_[i]));
  }
  if (!s.fill.is_transparent()) {
    fill_closed_path(path_, normals_, s.fill, out);
  }
  if (!s.stroke.is_empty()) {
    float w = s.stroke.width;
    float centre = s.stroke_kind == StrokeKind::Inside ? -w / 2.0f : s.stroke_kind == StrokeKind::Outside ? w / 2.0f : 0.0f;
    stroke_closed_path(path_, normals_, centre, s.stroke, out);
  }
}

void Tessellator::tessellate_segment(const SegmentShape& s, Mesh& out) {
  if (!s.points[0].is_finite() || !s.points[1].is_finite() || s.stroke.is_empty()) {
    return;
  }
  path_.assign(s.points.begin(), s.points.end());
  if ((path_[1] - path_[0]).length_sq() <= 1e-10f) {
    return;
  }
  stroke_open_path(path_, s.stroke, out);
}

void Tessellator::tessellate_text(const TextShape& s, Mesh& out) {
  if (!s.galley || !s.pos.is_finite() || s.galley->glyphs.empty()) {
    return;
  }
  const Galley& g = *s.galley;
  Color32 color = s.override_text_color.value_or(g.color);
  if (s.opacity_factor != 1.0f) {
    color = color.gamma_multiply(s.opacity_factor);
  }
  if (color.is_transparent()) {
    return;
  }
  float ppp = pixels_per_point_;
  float inv_w = atlas_size_[0] > 0 ? 1.0f / static_cast<float>(atlas_size_[0]) : 0.0f;
  float inv_h = atlas_size_[1] > 0 ? 1.0f / static_cast<float>(atlas_size_[1]) : 0.0f;
  float baseline = (s.pos.y + g.ascent) * ppp;
  if (options_.round_text_to_pixels) {
    baseline = std::round(baseline);
  }
  Vertex* v = extend(out.vertices, 4 * g.glyphs.size());
  std::uint32_t* idx = extend(out.indices, 6 * g.glyphs.size());
  auto base = static_cast<std::uint32_t>(v - out.vertices.data());
  for (const PlacedGlyph& glyph : g.glyphs) {
    const GlyphImage& im = glyph.image;
    if (im.width == 0 || im.height == 0) {
      continue;
    }
    float pen = (s.pos.x + glyph.x) * ppp;
    if (options_.round_text_to_pixels) {
      pen = std::round(pen);
    }
    float x0 = (pen + static_cast<float>(im.left)) / ppp;
    float y0 = (baseline + static_cast<float>(im.top)) / ppp;
    float x1 = x0 + static_cast<float>(im.width) / ppp;
    float y1 = y0 + static_cast<float>(im.height) / ppp;
    float u0 = static_cast<float>(im.atlas_x) * inv_w;
    float v0 = static_cast<float>(im.atlas_y) * inv_h;
    float u1 = static_cast<float>(im.atlas_x + im.width) * inv_w;
    float v1 = static_cast<float>(im.atlas_y + im.height) * inv_h;
    *v++ = {{x0, y0}, {u0, v0}, color};
    *v++ = {{x1, y0}, {u1, v0}, color};
    *v++ = {{x1, y1}, {u1, v1}, color};
    *v++ = {{x0, y1}, {u0, v1}, color};
    *idx++ = base;
    *idx++ = base + 1;
    *idx++ = base + 2;
    *idx++ = base;
    *idx++ = base + 2;
    *idx++ = base + 3;
    base += 4;
  }
  // Glyphs without an image took no room.
  out.vertices.resize(static_cast<std::size_t>(v - out.vertices.data()));
  out.indices.resize(static_cast<std::size_t>(idx - out.indices.data()));
}

std::vector<ClippedPrimitive> Tessellator::tessellate_shapes(const std::vector<ClippedShape>& shapes) {
  std::vector<ClippedPrimitive> out;
  tessellate_shapes(shapes, out);
  return out;
}

void Tessellator::tessellate_shapes(const std::vector<ClippedShape>& shapes, std::vector<ClippedPrimitive>& out) {
  // The old meshes, emptied, lend their room (largest first).
  std::vector<Mesh> spare;
  for (ClippedPrimitive& p : out) {
    if (auto* m = std::get_if<Mesh>(&p.primitive)) {
      m->vertices.clear();
      m->indices.clear();
      spare.push_back(std::move(*m));
    }
  }
  out.clear();
  std::sort(spare.begin(), spare.end(),
            [](const Mesh& a, const Mesh& b) { return a.vertices.capacity() < b.vertices.capacity(); });
  auto mesh_for = [&out, &spare, this](const Rect& clip, TextureId texture) -> Mesh& {
    if (!out.empty()) {
      ClippedPrimitive& last = out.back();
      if (auto* m = std::get_if<Mesh>(&last.primitive); m && last.clip_rect == clip && m->texture_id == texture) {
        return *m;
      }
    }
    Mesh m;
    if (!spare.empty()) {
      m = std::move(spare.back());
      spare.pop_back();
    }
    m.texture_id = texture;
    if (out.empty()) {
      m.vertices.reserve(hint_vertices_);
      m.indices.reserve(hint_indices_);
    }
    out.push_back({clip, std::move(m)});
    return std::get<Mesh>(out.back().primitive);
  };

  for (const ClippedShape& cs : shapes) {
    const Rect& clip = cs.clip_rect;
    if (!(clip.is_positive())) {
      continue;
    }
    if (options_.coarse_culling && !visual_bounding_rect(cs.shape).expand(feather_).intersects(clip)) {
      continue;
    }
    std::visit(
        [&](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, NoopShape>) {
          } else if constexpr (std::is_same_v<T, RectShape>) {
            if (s.fill_texture) {
              tessellate_rect(s, mesh_for(clip, *s.fill_texture));
              if (!s.stroke.is_empty()) {
                RectShape outline = s;
                outline.fill = TRANSPARENT;
                outline.fill_texture.reset();
                outline.blur_width = 0.0f;
                tessellate_rect(outline, mesh_for(clip, kFontTexture));
              }
            } else {
              tessellate_rect(s, mesh_for(clip, kFontTexture));
            }
          } else if constexpr (std::is_same_v<T, CircleShape>) {
            tessellate_circle(s, mesh_for(clip, kFontTexture));
          } else if constexpr (std::is_same_v<T, PathShape>) {
            tessellate_path(s, mesh_for(clip, kFontTexture));
          } else if constexpr (std::is_same_v<T, SegmentShape>) {
            tessellate_segment(s, mesh_for(clip, kFontTexture));
          } else if constexpr (std::is_same_v<T, TextShape>) {
            tessellate_text(s, mesh_for(clip, kFontTexture));
          } else if constexpr (std::is_same_v<T, Mesh>) {
            if (!s.is_empty() && s.is_valid()) {
              mesh_for(clip, s.texture_id).append(s);
            }
          } else if constexpr (std::is_same_v<T, PaintCallback>) {
            if (s.callback) {
              ClippedPrimitive& p = out.emplace_back();
              p.clip_rect = clip;
              p.primitive.emplace<PaintCallback>(s);
            }
          }
        },
        cs.shape);
  }
  std::erase_if(out, [](const ClippedPrimitive& p) {
    const auto* m = std::get_if<Mesh>(&p.primitive);
    return m && m->is_empty();
  });
  for (const ClippedPrimitive& p : out) {
    if (const auto* m = std::get_if<Mesh>(&p.primitive)) {
      // What the mesh grew to, so that next frame's reserve covers it
      // without growing (and copying) again.
      largest_vertices_ = std::max(largest_vertices_, m->vertices.capacity());
      largest_indices_ = std::max(largest_indices_, m->indices.capacity());
    }
  }
}

}  // namespace tambrelo::toolkit
