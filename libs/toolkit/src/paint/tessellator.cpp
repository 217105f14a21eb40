#include "tambrelo/toolkit/tessellator.hpp"

#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "paint/shape_bounds.hpp"
#include "tambrelo/toolkit/text.hpp"

namespace tambrelo::toolkit {

namespace detail {

inline constexpr int kMaxArcSegments = 64;  // per quarter turn

// Unit arcs by segment count n per quarter turn. Their chords straddle the
// curve (points a little outside it, chord middles a little inside), which
// keeps them within a tolerance with about 1/sqrt(2) of the points that
// chords inscribed in the curve need.
//   corner[n]: n + 1 points from 0 to 90 degrees; both ends lie on the
//     circle, where the arc meets a straight edge, so the edges stay exact.
//     corner[0] is the single point (1, 1), the corner itself.
//   circle[n]: 4n points all round, from 180 degrees on.
//   turned[c][n]: corner[n] turned to corner c of a rectangle (north-west,
//     north-east, south-east, south-west), the offsets from its centre.
//   *_reach[n]: the largest radius over tolerance that n segments hold.
struct ArcTables {
  std::array<std::vector<Vec2>, kMaxArcSegments + 1> corner;
  std::array<std::array<std::vector<Vec2>, kMaxArcSegments + 1>, 4> turned;
  std::array<std::vector<Vec2>, kMaxArcSegments + 1> circle;
  std::array<float, kMaxArcSegments + 1> corner_reach{};
  std::array<float, kMaxArcSegments + 1> circle_reach{};
};

}  // namespace detail

namespace {

using detail::ArcTables;
using detail::kMaxArcSegments;

// Corner arcs with n >= 2: inner points at radius s, the chords between
// them subtending theta, the two end chords (from the points on the circle)
// subtending phi, all of them missing the circle by at most s - 1 either way,
// and (n - 2) theta + 2 phi covering the quarter turn.
struct CornerArc {
  double s, theta, phi;
};

CornerArc corner_arc(double s) {
  double q = 2.0 - s;  // the closest a chord may come to the centre
  double theta = 2.0 * std::acos(q / s);
  // The end chord from (1, 0) just touches the circle of radius q.
  double beta = std::asin(q);
  double t = std::cos(beta) + std::sqrt(s * s - q * q);
  double phi = std::atan2(t * std::sin(beta), 1.0 - t * std::cos(beta));
  return {s, theta, phi};
}

ArcTables build_arc_tables() {
  ArcTables t;
  const double quarter = std::numbers::pi / 2.0;
  t.corner[0] = {{1.0f, 1.0f}};
  t.corner_reach[0] = static_cast<float>(1.0 / (std::numbers::sqrt2 - 1.0));
  t.corner[1] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
  t.corner_reach[1] = static_cast<float>(1.0 / (1.0 - std::cos(quarter / 2.0)));
  for (int n = 2; n <= kMaxArcSegments; ++n) {
    double lo = 1.0, hi = 1.5;
    for (int it = 0; it < 80; ++it) {
      double mid = (lo + hi) / 2.0;
      CornerArc a = corner_arc(mid);
      ((n - 2) * a.theta + 2.0 * a.phi < quarter ? lo : hi) = mid;
    }
    CornerArc a = corner_arc(hi);
    auto& pts = t.corner[static_cast<std::size_t>(n)];
    pts.push_back({1.0f, 0.0f});
    for (int j = 1; j < n; ++j) {
      double angle = a.phi + (j - 1) * a.theta;
      pts.push_back({static_cast<float>(a.s * std::cos(angle)), static_cast<float>(a.s * std::sin(angle))});
    }
    pts.push_back({0.0f, 1.0f});
    t.corner_reach[static_cast<std::size_t>(n)] = static_cast<float>(1.0 / (a.s - 1.0));
  }
  for (std::size_t n = 0; n <= kMaxArcSegments; ++n) {
    for (const Vec2& u : t.corner[n]) {
      t.turned[0][n].push_back({-u.x, -u.y});
      t.turned[1][n].push_back({u.y, -u.x});
      t.turned[2][n].push_back({u.x, u.y});
      t.turned[3][n].push_back({-u.y, u.x});
    }
  }
  for (int n = 1; n <= kMaxArcSegments; ++n) {
    double theta = quarter / n;
    double c = std::cos(theta / 2.0);
    double s = 2.0 / (1.0 + c);
    auto& pts = t.circle[static_cast<std::size_t>(n)];
    for (int k = 0; k < 4 * n; ++k) {
      double angle = std::numbers::pi + k * theta;
      pts.push_back({static_cast<float>(s * std::cos(angle)), static_cast<float>(s * std::sin(angle))});
    }
    t.circle_reach[static_cast<std::size_t>(n)] = static_cast<float>((1.0 + c) / (1.0 - c));
  }
  return t;
}

const ArcTables& arcs() {
  static const ArcTables tables = build_arc_tables();
  return tables;
}

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

bool finite_rect(const Rect& r) { return r.is_finite() && r.is_valid(); }

float signed_area(const std::vector<Pos2>& p) {
  double a = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Pos2& u = p[i];
    const Pos2& v = p[i + 1 == p.size() ? 0 : i + 1];
    a += static_cast<double>(u.x) * v.y - static_cast<double>(v.x) * u.y;
  }
  return static_cast<float>(a / 2.0);
}

// Edge normals and miters two at a time: lane for lane the same operations
// (and so the same bits) as Vec2::normalized and the scalar miter, with one
// square root and one division for two edges.

// (a.x, a.y, b.x, b.y) with each pair's x * x + y * y in both its lanes.
[[gnu::always_inline]] inline __m128 pair_length_sq(__m128 v) {
  const __m128 sq = _mm_mul_ps(v, v);
  return _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 3, 0, 1)));
}

// Outward normals (on a screen-clockwise outline) of two directions.
[[gnu::always_inline]] inline __m128 edge_normals(__m128 d) {
  const __m128 len = _mm_sqrt_ps(pair_length_sq(d));
  // A direction too short to have one gives (0, 0).
  const __m128 u = _mm_and_ps(_mm_div_ps(d, len), _mm_cmpgt_ps(len, _mm_set1_ps(1e-12f)));
  // (u.y, -u.x) for each: the sign bit of the odd lanes flipped.
  const __m128 negate_odd = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN));
  return _mm_xor_ps(_mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 3, 0, 1)), negate_odd);
}

// Miter normals from two pairs of edge normals: offsetting by one keeps both
// edges at the offset distance, limited at sharp corners.
[[gnu::always_inline]] inline __m128 miters(__m128 n0, __m128 n1) {
  const __m128 m = _mm_mul_ps(_mm_add_ps(n0, n1), _mm_set1_ps(0.5f));
  const __m128 len_sq = pair_length_sq(m);
  const __m128 q = _mm_div_ps(m, _mm_max_ps(_mm_set1_ps(0.25f), len_sq));
  // Edges turning back on themselves keep the first normal.
  const __m128 back = _mm_cmplt_ps(len_sq, _mm_set1_ps(1e-6f));
  return _mm_or_ps(_mm_and_ps(back, n0), _mm_andnot_ps(back, q));
}

[[gnu::always_inline]] inline __m128 load_pair(const Vec2* v) { return _mm_loadu_ps(&v->x); }
[[gnu::always_inline]] inline __m128 load_one(const Vec2* v) {
  return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&v->x)));
}
[[gnu::always_inline]] inline void store_one(Vec2* v, __m128 x) { _mm_storel_pi(reinterpret_cast<__m64*>(&v->x), x); }

// The first n elements of a buffer kept for the next shape: it only grows.
template <class T>
[[gnu::always_inline]] inline T* scratch(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) {
    v.resize(n);
  }
  return v.data();
}

// In place: the directions d[0..n) become their outward normals.
void to_edge_normals(Vec2* d, std::size_t n) {
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    _mm_storeu_ps(&d[i].x, edge_normals(load_pair(d + i)));
  }
  if (i < n) {
    store_one(d + i, edge_normals(load_one(d + i)));
  }
}

// out[i] = the miter of edge normals a[i] and b[i], for n points.
void write_miters(Vec2* out, const Vec2* a, const Vec2* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    _mm_storeu_ps(&out[i].x, miters(load_pair(a + i), load_pair(b + i)));
  }
  if (i < n) {
    store_one(out + i, miters(load_one(a + i), load_one(b + i)));
  }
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

Color32 ring_color(Color32 color, float alpha) {
  return alpha >= 1.0f ? color : alpha > 0.0f ? color.gamma_multiply(alpha) : TRANSPARENT;
}

// std::round (halves away from zero), without the library call for the
// pixel coordinates text is placed at.
[[gnu::always_inline]] inline float round_half_away(float x) {
  if (!(std::fabs(x) < 8388608.0f)) {
    return std::round(x);
  }
  const float t = static_cast<float>(static_cast<std::int32_t>(x));
  const float d = x - t;  // exact
  return std::copysign(d >= 0.5f ? t + 1.0f : d <= -0.5f ? t - 1.0f : t, x);
}

// Indices go out four at a time where a run of triangles repeats with a
// constant step: one 16-byte store instead of four.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

// Twelve indices a step, `steps` times: v0, v1, v2, then each plus its step.
[[gnu::always_inline]] inline std::uint32_t* write_steps(std::uint32_t* idx, Lanes v0, Lanes v1, Lanes v2, Lanes s0,
                                                         Lanes s1, Lanes s2, std::uint32_t steps) {
  for (std::uint32_t s = 0; s < steps; ++s) {
    std::memcpy(idx, &v0, sizeof v0);
    std::memcpy(idx + 4, &v1, sizeof v1);
    std::memcpy(idx + 8, &v2, sizeof v2);
    v0 += s0;
    v1 += s1;
    v2 += s2;
    idx += 12;
  }
  return idx;
}

// Triangles (0, i, i + 1) over a convex ring of n points from base.
std::uint32_t* write_fan(std::uint32_t* idx, std::uint32_t base, std::uint32_t n) {
  // Four triangles a step: (0, i, i+1) (0, i+1, i+2) (0, i+2, i+3) (0, i+3, i+4).
  const std::uint32_t b = base;
  const std::uint32_t steps = n >= 6 ? (n - 2) / 4 : 0;
  idx = write_steps(idx, Lanes{b, b + 1, b + 2, b}, Lanes{b + 2, b + 3, b, b + 3}, Lanes{b + 4, b, b + 4, b + 5},
                    Lanes{0, 4, 4, 0}, Lanes{4, 4, 0, 4}, Lanes{4, 0, 4, 4}, steps);
  for (std::uint32_t i = 1 + 4 * steps; i + 1 < n; ++i) {
    idx[0] = base;
    idx[1] = base + i;
    idx[2] = base + i + 1;
    idx += 3;
  }
  return idx;
}

// Two triangles over the band from a0-a1 (inner) to b0-b1 (outer).
std::uint32_t* write_quad(std::uint32_t* idx, std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
  idx[0] = a0;
  idx[1] = a1;
  idx[2] = b1;
  idx[3] = a0;
  idx[4] = b1;
  idx[5] = b0;
  return idx + 6;
}

// Quads between point i of ring a and point i of ring b for rings of n
// points each, open at the ends.
std::uint32_t* write_open_strip(std::uint32_t* idx, std::uint32_t a, std::uint32_t b, std::uint32_t n) {
  // Two quads a step.
  const std::uint32_t steps = n >= 3 ? (n - 1) / 2 : 0;
  const Lanes two{2, 2, 2, 2};
  idx = write_steps(idx, Lanes{a, a + 1, b + 1, a}, Lanes{b + 1, b, a + 1, a + 2}, Lanes{b + 2, a + 1, b + 2, b + 1},
                    two, two, two, steps);
  for (std::uint32_t i = 2 * steps; i + 1 < n; ++i) {
    idx = write_quad(idx, a + i, a + i + 1, b + i, b + i + 1);
  }
  return idx;
}

// The same closing the ring.
std::uint32_t* write_strip(std::uint32_t* idx, std::uint32_t a, std::uint32_t b, std::uint32_t n) {
  return write_quad(write_open_strip(idx, a, b, n), a + n - 1, a, b + n - 1, b);
}

// dst[i] = src[i] + base for whole blocks of 16 covering n: the caller
// has room for the block's end.
inline constexpr std::size_t kRebaseBlock = 16;
void copy_rebased(std::uint32_t* dst, const std::uint32_t* src, std::size_t n, std::uint32_t base) {
  const Lanes b{base, base, base, base};
  const std::uint32_t* const end = src + n;
  for (; src < end; src += kRebaseBlock, dst += kRebaseBlock) {
    Lanes x0, x1, x2, x3;
    std::memcpy(&x0, src, sizeof x0);
    std::memcpy(&x1, src + 4, sizeof x1);
    std::memcpy(&x2, src + 8, sizeof x2);
    std::memcpy(&x3, src + 12, sizeof x3);
    x0 += b;
    x1 += b;
    x2 += b;
    x3 += b;
    std::memcpy(dst, &x0, sizeof x0);
    std::memcpy(dst + 4, &x1, sizeof x1);
    std::memcpy(dst + 8, &x2, sizeof x2);
    std::memcpy(dst + 12, &x3, sizeof x3);
  }
}

static_assert(offsetof(Vertex, pos) == 0 && offsetof(Vertex, uv) == 8 && offsetof(Vertex, color) == 16);

// Untextured vertices two at a time from positions in the lanes (x0, y0, x1,
// y1): three stores for forty bytes instead of six.
struct PlainVertices {
  __m128 color;        // (c, 0, 0, 0)
  std::uint64_t tail;  // the second vertex's (0, c)
  std::uint32_t bits;

  explicit PlainVertices(Color32 c) {
    std::memcpy(&bits, &c, sizeof bits);
    color = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(bits)));
    tail = static_cast<std::uint64_t>(bits) << 32;
  }
  [[gnu::always_inline]] void pair(Vertex* v, __m128 p) const {
    const __m128 zero = _mm_setzero_ps();
    // (x0, y0, 0, 0), then (c, x1, y1, 0), then (0, c).
    _mm_storeu_ps(reinterpret_cast<float*>(v), _mm_movelh_ps(p, zero));
    const __m128 second = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(_mm_movehl_ps(zero, p)), 4));
    _mm_storeu_ps(reinterpret_cast<float*>(v) + 4, _mm_move_ss(second, color));
    std::memcpy(reinterpret_cast<char*>(v) + 32, &tail, sizeof tail);
  }
  // One vertex from the low two lanes.
  [[gnu::always_inline]] void one(Vertex* v, __m128 p) const {
    _mm_storeu_ps(reinterpret_cast<float*>(v), _mm_movelh_ps(p, _mm_setzero_ps()));
    std::memcpy(reinterpret_cast<char*>(v) + 16, &bits, sizeof bits);
  }
};

// o + u[i] * r for n unit offsets.
[[gnu::always_inline]] inline Vertex* write_arc(Vertex* v, const PlainVertices& out, const Vec2* u, std::size_t n,
                                                Pos2 o, float r) {
  const __m128 rr = _mm_set1_ps(r);
  const __m128 oo = _mm_setr_ps(o.x, o.y, o.x, o.y);
  for (; n >= 2; n -= 2, u += 2, v += 2) {
    out.pair(v, _mm_add_ps(oo, _mm_mul_ps(_mm_loadu_ps(&u->x), rr)));
  }
  if (n) {
    const __m128 one = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&u->x)));
    out.one(v++, _mm_add_ps(oo, _mm_mul_ps(one, rr)));
  }
  return v;
}

// p[i] + d[i] * s for n points.
[[gnu::always_inline]] inline Vertex* write_offset(Vertex* v, const PlainVertices& out, const Pos2* p, const Vec2* d,
                                                   std::size_t n, float s) {
  const __m128 ss = _mm_set1_ps(s);
  for (; n >= 2; n -= 2, p += 2, d += 2, v += 2) {
    out.pair(v, _mm_add_ps(_mm_loadu_ps(&p->x), _mm_mul_ps(_mm_loadu_ps(&d->x), ss)));
  }
  if (n) {
    const __m128 pp = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&p->x)));
    const __m128 dd = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&d->x)));
    out.one(v++, _mm_add_ps(pp, _mm_mul_ps(dd, ss)));
  }
  return v;
}

// Triangles between an inner arc of m segments from a and an outer arc of
// k >= m segments from b, both over the same quarter turn: whichever arc's
// next point comes first along the turn advances (m + k triangles).
std::uint32_t* write_zip(std::uint32_t* idx, std::uint32_t a, std::uint32_t m, std::uint32_t b, std::uint32_t k) {
  // The inner arc's next point comes first while (i + 1) k <= (j + 1) m.
  std::uint32_t ia = a, jb = b;
  std::uint32_t inner_at = k, outer_at = m;
  for (std::uint32_t t = 0; t < m + k; ++t) {
    const bool inner = inner_at <= outer_at;
    idx[0] = ia;
    idx[1] = inner ? ia + 1 : jb + 1;
    idx[2] = jb;
    idx += 3;
    ia += inner ? 1 : 0;
    jb += inner ? 0 : 1;
    inner_at += inner ? k : 0;
    outer_at += inner ? 0 : m;
  }
  return idx;
}

}  // namespace

Tessellator::Tessellator(float pixels_per_point, TessellationOptions options,
                         std::array<std::size_t, 2> font_atlas_size)
    : given_pixels_per_point_(pixels_per_point),
      given_options_(options),
      pixels_per_point_(pixels_per_point > 0.0f && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f),
      options_(options),
      atlas_size_(font_atlas_size),
      arcs_(&arcs()) {
  float f = options_.feathering_size_in_pixels;
  feather_ = options_.feathering && f > 0.0f && std::isfinite(f) ? f / pixels_per_point_ : 0.0f;
  if (!(options_.curve_tolerance_px > 0.0f) || !std::isfinite(options_.curve_tolerance_px)) {
    options_.curve_tolerance_px = 0.2f;
  }
  reach_per_point_ = pixels_per_point_ / options_.curve_tolerance_px;
}

void Tessellator::begin_mesh(Mesh& mesh, bool keep_contents) {
  mesh_ = &mesh;
  used_vertices_ = keep_contents ? mesh.vertices.size() : 0;
  used_indices_ = keep_contents ? mesh.indices.size() : 0;
}

void Tessellator::finish_mesh() {
  if (mesh_) {
    // Shrinking a vector writes nothing and keeps its room.
    mesh_->vertices.resize(used_vertices_);
    mesh_->indices.resize(used_indices_);
    mesh_ = nullptr;
  }
}

namespace {

// Room for `need` elements, a little more than asked so that the shapes
// after this one find it. Lengthening writes zeros, so only as much as
// needed: a mesh lent by the last frame already has its length.
template <class T>
[[gnu::noinline]] void make_length(std::vector<T>& v, std::size_t need) {
  v.resize(std::max(need, v.size() + v.size() / 8 + 64));
}

}  // namespace

inline Vertex* Tessellator::add_vertices(std::size_t n) {
  const std::size_t at = used_vertices_;
  used_vertices_ += n;
  if (used_vertices_ > mesh_->vertices.size()) {
    make_length(mesh_->vertices, used_vertices_);
  }
  return mesh_->vertices.data() + at;
}

inline std::uint32_t* Tessellator::add_indices(std::size_t n) {
  const std::size_t at = used_indices_;
  used_indices_ += n;
  if (used_indices_ > mesh_->indices.size()) {
    make_length(mesh_->indices, used_indices_);
  }
  return mesh_->indices.data() + at;
}

int Tessellator::corner_segments(float radius_pt) const {
  const float x = radius_pt * reach_per_point_;
  const auto& reach = arcs_->corner_reach;
  if (!(x > reach[0])) {
    return 0;
  }
  int n = 1;
  while (n < kMaxArcSegments && x > reach[static_cast<std::size_t>(n)]) {
    ++n;
  }
  return n;
}

[[gnu::always_inline]] inline int Tessellator::kept_corner_segments(float radius_pt) {
  // Rectangles repeat a few radii: the counts are kept by the radius's bits,
  // one per slot (a slot's first key is a NaN's, whose count is 0).
  std::uint32_t bits;
  std::memcpy(&bits, &radius_pt, sizeof bits);
  const std::size_t slot = (bits * 0x9E3779B1u) >> 26;
  if (corner_keys_[slot] != bits) {
    corner_keys_[slot] = bits;
    corner_counts_[slot] = static_cast<std::uint8_t>(corner_segments(radius_pt));
  }
  return corner_counts_[slot];
}

int Tessellator::circle_segments(float radius_pt) const {
  const float x = radius_pt * reach_per_point_;
  const auto& reach = arcs_->circle_reach;
  int n = 2;
  while (n < kMaxArcSegments && x > reach[static_cast<std::size_t>(n)]) {
    ++n;
  }
  return n;
}

template <class Make>
void Tessellator::use_profile(KeptProfile& slot, std::uint64_t key, Make make) {
  if (!slot.made || slot.key != key) {
    slot.profile.count = 0;
    make(slot.profile);
    slot.made = true;
    slot.key = key;
    slot.colored = false;
  }
  kept_ = &slot;
  rings_ = {slot.profile.rings.data(), slot.profile.count};
}

void Tessellator::fill_profile(float blur_width) {
  const auto bits = std::bit_cast<std::uint32_t>(blur_width);
  use_profile(fills_[bits == 0 ? 0 : 1], bits, [&](Profile& p) { make_fill_profile(blur_width, p); });
}

void Tessellator::stroke_profile(float inner, float outer) {
  const std::uint64_t key =
      std::uint64_t{std::bit_cast<std::uint32_t>(inner)} << 32 | std::bit_cast<std::uint32_t>(outer);
  KeptProfile& slot = strokes_[static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 61)];
  use_profile(slot, key, [&](Profile& p) { make_stroke_profile(inner, outer, p); });
}

const Color32* Tessellator::ring_colors(Color32 color) {
  KeptProfile& kept = *kept_;
  if (!kept.colored || kept.color != color) {
    for (std::size_t k = 0; k < rings_.size(); ++k) {
      kept.colors[k] = ring_color(color, rings_[k].alpha);
    }
    kept.colored = true;
    kept.color = color;
  }
  return kept.colors.data();
}

void Tessellator::make_fill_profile(float blur_width, Profile& rings) {
  float blur = blur_width > 0.0f && std::isfinite(blur_width) ? blur_width : 0.0f;
  float total = blur + feather_;
  if (total <= 0.0f) {
    rings.add({0.0f, 1.0f});
    return;
  }
  float blur_px = blur * pixels_per_point_;
  if (blur_px < 1.0f) {
    // One piece: the feather alone, or a blur narrower than a pixel.
    rings.add({-total / 2.0f, 1.0f});
    rings.add({total / 2.0f, 0.0f});
    return;
  }
  // Linear pieces of the smoothstep: a few are enough to look smooth.
  int steps = std::clamp(static_cast<int>(std::ceil(blur_px / 5.0f)), 2, 8);
  for (int k = 0; k <= steps; ++k) {
    float t = static_cast<float>(k) / static_cast<float>(steps);
    rings.add({-total / 2.0f + total * t, 1.0f - smoothstep(t)});
  }
}

void Tessellator::make_stroke_profile(float inner, float outer, Profile& rings) {
  float w = outer - inner;
  float f = feather_;
  if (f <= 0.0f) {
    rings.add({inner, 1.0f});
    rings.add({outer, 1.0f});
  } else if (w > f) {
    rings.add({inner - f / 2.0f, 0.0f});
    rings.add({inner + f / 2.0f, 1.0f});
    rings.add({outer - f / 2.0f, 1.0f});
    rings.add({outer + f / 2.0f, 0.0f});
  } else {
    // Thinner than a pixel: the full width of the feather at reduced alpha,
    // so the ink per length stays the stroke's.
    float c = (inner + outer) / 2.0f;
    rings.add({c - f, 0.0f});
    rings.add({c, w / f});
    rings.add({c + f, 0.0f});
  }
}

void Tessellator::add_rounded_rect_rings(Rect rect, const std::array<float, 4>& radii, Color32 color, bool fill_inner,
                                         const Rect* uv_rect) {
  const std::size_t ring_count = rings_.size();
  corner_ring_count_ = ring_count;
  bool cut = false;  // a corner limited by the rectangle's size
  for (std::size_t k = 0; k < ring_count; ++k) {
    const float offset = rings_[k].offset;
    Rect r = rect.expand(offset);
    if (r.min.x > r.max.x) {
      r.min.x = r.max.x = rect.center().x;
    }
    if (r.min.y > r.max.y) {
      r.min.y = r.max.y = rect.center().y;
    }
    const float max_r = std::min(r.width(), r.height()) / 2.0f;
    // Each radius in a register: the centres read back from the ring's
    // array would wait on the stores (one load over two of them).
    auto radius = [&](std::size_t c) {
      const float want = radii[c] + offset;
      cut |= want > max_r;
      return std::clamp(want, 0.0f, max_r);
    };
    const float nw = radius(0), ne = radius(1), se = radius(2), sw = radius(3);
    CornerRing& cr = corner_rings_[k];
    cr.radius = {nw, ne, se, sw};
    cr.centre = {Pos2{r.min.x + nw, r.min.y + nw}, Pos2{r.max.x - ne, r.min.y + ne}, Pos2{r.max.x - se, r.max.y - se},
                 Pos2{r.min.x + sw, r.max.y - sw}};
  }
  // Uncut, the radii and the profile alone decide the arc counts and the
  // triangles: they are kept for the next rectangle of the same.
  bool fresh = true;
  RectPlan* plan = cut ? nullptr : &plan_slot(radii, fill_inner, fresh);
  if (!fresh) {
    for (std::size_t k = 0; k < ring_count; ++k) {
      corner_rings_[k].segments = plan->segments[k];
      corner_rings_[k].points = plan->points[k];
    }
  } else {
    for (std::size_t k = 0; k < ring_count; ++k) {
      CornerRing& cr = corner_rings_[k];
      for (std::size_t c = 0; c < 4; ++c) {
        cr.segments[c] = kept_corner_segments(cr.radius[c]);
      }
    }
    // Each ring's arcs have as few points as its own radius needs, but rings
    // closer than twice the tolerance could cross where their chords differ:
    // such a ring takes the counts of the ring outside it.
    const float close = 2.0f * options_.curve_tolerance_px / pixels_per_point_;
    for (std::size_t k = ring_count - 1; k-- > 0;) {
      const bool near = rings_[k + 1].offset - rings_[k].offset < close;
      for (std::size_t c = 0; c < 4; ++c) {
        int outer = corner_rings_[k + 1].segments[c];
        int& own = corner_rings_[k].segments[c];
        own = near ? outer : std::min(own, outer);
      }
    }
    for (std::size_t k = 0; k < ring_count; ++k) {
      CornerRing& cr = corner_rings_[k];
      cr.points = static_cast<std::uint32_t>(cr.segments[0] + cr.segments[1] + cr.segments[2] + cr.segments[3] + 4);
    }
  }
  std::size_t vertex_count = 0;
  for (std::size_t k = 0; k < ring_count; ++k) {
    vertex_count += corner_rings_[k].points;
  }

  const std::uint32_t base = next_vertex();
  Vertex* v = add_vertices(vertex_count);
  Vertex* const first = v;
  const Color32* colors = ring_colors(color);
  for (std::size_t k = 0; k < ring_count; ++k) {
    const CornerRing& cr = corner_rings_[k];
    const PlainVertices out(colors[k]);
    // The single point of a corner without segments is the corner.
    for (std::size_t corner = 0; corner < 4; ++corner) {
      const std::vector<Vec2>& u = arcs_->turned[corner][static_cast<std::size_t>(cr.segments[corner])];
      v = write_arc(v, out, u.data(), u.size(), cr.centre[corner], cr.radius[corner]);
    }
  }
  if (uv_rect) {
    const float w = rect.width();
    const float h = rect.height();
    for (Vertex* q = first; q != v; ++q) {
      float tx = w > 0.0f ? std::clamp((q->pos.x - rect.min.x) / w, 0.0f, 1.0f) : 0.0f;
      float ty = h > 0.0f ? std::clamp((q->pos.y - rect.min.y) / h, 0.0f, 1.0f) : 0.0f;
      q->uv = {uv_rect->min.x + tx * uv_rect->width(), uv_rect->min.y + ty * uv_rect->height()};
    }
  }

  // The triangles depend only on the rings' segment counts, which repeat
  // from one rectangle to the next: they are kept from vertex 0 and copied.
  if (plan && !fresh) {
    const IndexPattern& kept = patterns_[plan->pattern];
    if (kept.made && kept.key == plan->key) {
      add_kept_indices(kept, base);
      return;
    }
  }
  const bool fan = fill_inner && corner_rings_[0].points >= 3;
  std::array<std::uint8_t, sizeof(IndexKey::words)> bytes;
  bytes.fill(0xFF);
  bytes[0] = fan ? 1 : 0;
  for (std::size_t k = 0; k < ring_count; ++k) {
    for (std::size_t c = 0; c < 4; ++c) {
      bytes[1 + 4 * k + c] = static_cast<std::uint8_t>(corner_rings_[k].segments[c]);
    }
  }
  IndexKey key;
  std::memcpy(key.words.data(), bytes.data(), sizeof bytes);
  bool made = false;
  IndexPattern& pattern = pattern_slot(key, made);
  if (made) {
    make_rect_indices(pattern, fan);
  }
  if (plan) {
    for (std::size_t k = 0; k < ring_count; ++k) {
      plan->segments[k] = corner_rings_[k].segments;
      plan->points[k] = corner_rings_[k].points;
    }
    plan->key = key;
    plan->pattern = static_cast<std::size_t>(&pattern - patterns_.data());
  }
  add_kept_indices(pattern, base);
}

Tessellator::RectPlan& Tessellator::plan_slot(const std::array<float, 4>& radii, bool fill_inner, bool& fresh) {
  std::array<std::uint32_t, 4> r;
  std::memcpy(r.data(), radii.data(), sizeof r);
  const auto first = std::bit_cast<std::uint32_t>(rings_[0].offset);
  const std::uint64_t h =
      ((std::uint64_t{r[0]} << 32 | r[1]) * 0x9E3779B97F4A7C15ull) ^
      ((std::uint64_t{r[2]} << 32 | r[3]) * 0xC2B2AE3D27D4EB4Full) ^
      ((std::uint64_t{first} << 8 | rings_.size() << 1 | (fill_inner ? 1u : 0u)) * 0x165667B19E3779F9ull);
  RectPlan& plan = plans_[static_cast<std::size_t>(h >> 60)];
  const std::size_t n = rings_.size();
  fresh =
      !(plan.made && plan.fill_inner == fill_inner && plan.ring_count == n &&
        std::bit_cast<std::array<std::uint32_t, 4>>(plan.radii) == std::bit_cast<std::array<std::uint32_t, 4>>(radii));
  for (std::size_t k = 0; k < n && !fresh; ++k) {
    fresh = std::bit_cast<std::uint32_t>(plan.offsets[k]) != std::bit_cast<std::uint32_t>(rings_[k].offset);
  }
  if (fresh) {
    plan.made = true;
    plan.fill_inner = fill_inner;
    plan.ring_count = n;
    plan.radii = radii;
    for (std::size_t k = 0; k < n; ++k) {
      plan.offsets[k] = rings_[k].offset;
    }
  }
  return plan;
}

[[gnu::always_inline]] inline Tessellator::IndexPattern& Tessellator::pattern_slot(const IndexKey& key, bool& fresh) {
  const auto& w = key.words;
  const std::uint64_t h = (w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] * 0xC2B2AE3D27D4EB4Full) ^
                          (w[2] * 0x165667B19E3779F9ull) ^ (w[3] * 0x27D4EB2F165667C5ull) ^
                          (w[4] * 0xFF51AFD7ED558CCDull);
  // Four slots from the hash's; a key that finds none of them free takes
  // each in turn.
  const std::size_t at = static_cast<std::size_t>(h >> 58);
  for (std::size_t i = 0; i < 4; ++i) {
    IndexPattern& slot = patterns_[(at + i) % patterns_.size()];
    if (!slot.made || slot.key == key) {
      fresh = !slot.made;
      slot.key = key;
      slot.made = true;
      return slot;
    }
  }
  IndexPattern& slot = patterns_[(at + evicted_++) % patterns_.size()];
  fresh = true;
  slot.key = key;
  return slot;
}

std::uint32_t* Tessellator::begin_pattern(IndexPattern& pattern, std::size_t count) {
  pattern.count = count;
  pattern.indices.assign((count + kRebaseBlock - 1) / kRebaseBlock * kRebaseBlock, 0);
  return pattern.indices.data();
}

void Tessellator::add_kept_indices(const IndexPattern& pattern, std::uint32_t base) {
  std::uint32_t* idx = add_indices(pattern.count);
  // The copy's last block may run past the count into the mesh's room; at
  // the mesh's end (a frame ending in a rectangle finds its length there
  // again) the rest goes one by one rather than lengthening the mesh.
  const std::size_t at = used_indices_ - pattern.count;
  std::size_t blocks = pattern.count;
  if (at + pattern.indices.size() > mesh_->indices.size()) {
    blocks = pattern.count / kRebaseBlock * kRebaseBlock;
    for (std::size_t i = blocks; i < pattern.count; ++i) {
      idx[i] = pattern.indices[i] + base;
    }
  }
  copy_rebased(idx, pattern.indices.data(), blocks, base);
}

void Tessellator::make_rect_indices(IndexPattern& pattern, bool fan) {
  // The innermost ring as a fan, then the band between each pair of rings:
  // per corner the two arcs zipped together, per side one quad.
  const std::size_t ring_count = corner_ring_count_;
  const std::uint32_t inner_points = corner_rings_[0].points;
  std::size_t index_count = fan ? (inner_points - 2) * 3 : 0;
  // A band of rings of p and q points is p + q triangles: the zips' and the
  // sides' quads, or a strip's when p = q.
  for (std::size_t k = 0; k + 1 < ring_count; ++k) {
    index_count += 3 * (corner_rings_[k].points + corner_rings_[k + 1].points);
  }
  std::uint32_t* idx = begin_pattern(pattern, index_count);
  if (fan) {
    idx = write_fan(idx, 0, inner_points);
  }
  std::uint32_t a = 0;
  for (std::size_t k = 0; k + 1 < ring_count; ++k) {
    const CornerRing& in = corner_rings_[k];
    const CornerRing& out_ring = corner_rings_[k + 1];
    const std::uint32_t b = a + in.points;
    if (in.segments == out_ring.segments) {
      idx = write_strip(idx, a, b, in.points);
    } else {
      std::uint32_t ia = a, ib = b;
      for (std::size_t c = 0; c < 4; ++c) {
        const auto m = static_cast<std::uint32_t>(in.segments[c]);
        const auto n = static_cast<std::uint32_t>(out_ring.segments[c]);
        idx = write_zip(idx, ia, m, ib, n);
        const std::uint32_t a_end = ia + m, b_end = ib + n;
        ia = c == 3 ? a : a_end + 1;
        ib = c == 3 ? b : b_end + 1;
        idx = write_quad(idx, a_end, ia, b_end, ib);
      }
    }
    a = b;
  }
}

void Tessellator::add_ring_indices(std::uint32_t base, std::uint32_t n, bool fill_inner) {
  const std::size_t fan = fill_inner ? (n - 2) * 3 : 0;
  std::uint32_t* idx = add_indices(fan + (rings_.size() - 1) * n * 6);
  if (fill_inner) {
    idx = write_fan(idx, base, n);
  }
  for (std::uint32_t k = 0; k + 1 < rings_.size(); ++k) {
    idx = write_strip(idx, base + k * n, base + (k + 1) * n, n);
  }
}

void Tessellator::add_circle_rings(Pos2 center, float radius, Color32 color, bool fill_inner) {
  const std::vector<Vec2>& unit =
      arcs_->circle[static_cast<std::size_t>(circle_segments(radius + rings_.back().offset))];
  const auto n = static_cast<std::uint32_t>(unit.size());
  const std::uint32_t base = next_vertex();
  Vertex* v = add_vertices(rings_.size() * n);
  const Color32* colors = ring_colors(color);
  for (std::size_t k = 0; k < rings_.size(); ++k) {
    const float r = std::max(radius + rings_[k].offset, 0.0f);
    v = write_arc(v, PlainVertices(colors[k]), unit.data(), n, center, r);
  }
  add_ring_indices(base, n, fill_inner);
}

void Tessellator::add_path_rings(const std::vector<Pos2>& p, const Vec2* normals, Color32 color, bool fill_inner) {
  const auto n = static_cast<std::uint32_t>(p.size());
  const std::uint32_t base = next_vertex();
  Vertex* v = add_vertices(rings_.size() * n);
  const Color32* colors = ring_colors(color);
  for (std::size_t k = 0; k < rings_.size(); ++k) {
    v = write_offset(v, PlainVertices(colors[k]), p.data(), normals, n, rings_[k].offset);
  }
  add_ring_indices(base, n, fill_inner);
}

void Tessellator::add_rect(const RectShape& s) {
  if (!finite_rect(s.rect)) {
    return;
  }
  float w = s.rect.width();
  float h = s.rect.height();
  float max_r = std::min(w, h) / 2.0f;
  std::array<float, 4> radii{
      std::min(static_cast<float>(s.corner_radius.nw), max_r), std::min(static_cast<float>(s.corner_radius.ne), max_r),
      std::min(static_cast<float>(s.corner_radius.se), max_r), std::min(static_cast<float>(s.corner_radius.sw), max_r)};

  // Fill.
  bool textured = s.fill_texture.has_value();
  if (!s.fill.is_transparent() && w > 0.0f && h > 0.0f) {
    fill_profile(s.blur_width);
    add_rounded_rect_rings(s.rect, radii, s.fill, true, textured ? &s.uv : nullptr);
  }
  // Stroke: drawn separately by the caller for a textured fill.
  if (!textured && !s.stroke.is_empty()) {
    float sw = s.stroke.width;
    float inner = s.stroke_kind == StrokeKind::Inside ? -sw : s.stroke_kind == StrokeKind::Middle ? -sw / 2.0f : 0.0f;
    stroke_profile(inner, inner + sw);
    add_rounded_rect_rings(s.rect, radii, s.stroke.color, false, nullptr);
  }
}

void Tessellator::add_circle(const CircleShape& s) {
  if (!s.center.is_finite() || !std::isfinite(s.radius) || s.radius < 0.0f) {
    return;
  }
  if (!s.fill.is_transparent() && s.radius > 0.0f) {
    fill_profile(0.0f);
    add_circle_rings(s.center, s.radius, s.fill, true);
  }
  if (!s.stroke.is_empty()) {
    stroke_profile(-s.stroke.width / 2.0f, s.stroke.width / 2.0f);
    add_circle_rings(s.center, s.radius, s.stroke.color, false);
  }
}

void Tessellator::stroke_open_path(const std::vector<Pos2>& p, const Stroke& stroke) {
  std::size_t n = p.size();
  // The n - 1 edges' normals, then each inner point's miter of the two
  // edges it joins; the ends take their edge's.
  Vec2* const edges = scratch(edges_, n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    edges[i] = p[i + 1] - p[i];
  }
  to_edge_normals(edges, n - 1);
  Vec2* const normals = scratch(normals_, n);
  normals[0] = edges[0];
  write_miters(normals + 1, edges, edges + 1, n - 2);
  normals[n - 1] = edges[n - 2];
  stroke_profile(-stroke.width / 2.0f, stroke.width / 2.0f);
  std::size_t ring_count = rings_.size();
  const std::uint32_t base = next_vertex();
  // Butt ends fade across the end line when the feather has its own band.
  bool caps = ring_count == 4;
  // The end edges' directions, from their normals (a quarter turn back).
  const Vec2 t0{-edges[0].y, edges[0].x};
  const Vec2 t1{-edges[n - 2].y, edges[n - 2].x};
  Vertex* v = add_vertices(ring_count * n);
  const Color32* colors = ring_colors(stroke.color);
  for (std::size_t k = 0; k < ring_count; ++k) {
    float along = caps ? (rings_[k].alpha > 0.0f ? feather_ / 2.0f : -feather_ / 2.0f) : 0.0f;
    Vertex* const first = v;
    v = write_offset(v, PlainVertices(colors[k]), p.data(), normals, n, rings_[k].offset);
    first->pos += t0 * along;
    (v - 1)->pos -= t1 * along;
  }
  auto count = static_cast<std::uint32_t>(n);
  std::uint32_t* idx = add_indices((ring_count - 1) * (n - 1) * 6 + (caps ? 12 : 0));
  for (std::size_t k = 0; k + 1 < ring_count; ++k) {
    std::uint32_t a = base + static_cast<std::uint32_t>(k) * count;
    idx = write_open_strip(idx, a, a + count, count);
  }
  if (caps) {
    for (std::uint32_t i : {0u, count - 1}) {
      // Across the four rings at the end point.
      idx = write_quad(idx, base + i, base + count + i, base + 3 * count + i, base + 2 * count + i);
    }
  }
}

void Tessellator::add_path(const PathShape& s) {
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
      stroke_open_path(path_, s.stroke);
    }
    return;
  }
  // Closed outline: orient it clockwise on screen so the normals point out.
  if (signed_area(path_) < 0.0f) {
    std::reverse(path_.begin(), path_.end());
  }
  std::size_t n = path_.size();
  // Edge i runs from point i - 1 to point i (edge 0 closes the outline),
  // and edge n is edge 0 again: point i takes the miter of edges i and i + 1.
  Vec2* const edges = scratch(edges_, n + 1);
  edges[0] = path_[0] - path_[n - 1];
  for (std::size_t i = 1; i < n; ++i) {
    edges[i] = path_[i] - path_[i - 1];
  }
  to_edge_normals(edges, n);
  edges[n] = edges[0];
  Vec2* const normals = scratch(normals_, n);
  write_miters(normals, edges, edges + 1, n);
  if (!s.fill.is_transparent()) {
    fill_profile(0.0f);
    add_path_rings(path_, normals, s.fill, true);
  }
  if (!s.stroke.is_empty()) {
    float w = s.stroke.width;
    float centre = s.stroke_kind == StrokeKind::Inside    ? -w / 2.0f
                   : s.stroke_kind == StrokeKind::Outside ? w / 2.0f
                                                          : 0.0f;
    stroke_profile(centre - w / 2.0f, centre + w / 2.0f);
    add_path_rings(path_, normals, s.stroke.color, false);
  }
}

void Tessellator::add_segment(const SegmentShape& s) {
  if (!s.points[0].is_finite() || !s.points[1].is_finite() || s.stroke.is_empty()) {
    return;
  }
  path_.assign(s.points.begin(), s.points.end());
  if ((path_[1] - path_[0]).length_sq() <= 1e-10f) {
    return;
  }
  stroke_open_path(path_, s.stroke);
}

void Tessellator::add_text(const TextShape& s) {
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
    baseline = round_half_away(baseline);
  }
  // Room for the glyphs with an image only: room asked for and given back
  // would lengthen the mesh, with zeros, every frame.
  std::size_t drawn = 0;
  for (const PlacedGlyph& glyph : g.glyphs) {
    // Without a branch: spaces come where no predictor expects them.
    drawn += static_cast<std::size_t>((glyph.image.width != 0) & (glyph.image.height != 0));
  }
  std::uint32_t base = next_vertex();
  Vertex* v = add_vertices(4 * drawn);
  // A quad's triangles (0, 1, 2) (0, 2, 3), two quads a step.
  std::uint32_t* idx = add_indices(6 * drawn);
  const std::uint32_t b = base;
  const Lanes eight{8, 8, 8, 8};
  idx = write_steps(idx, Lanes{b, b + 1, b + 2, b}, Lanes{b + 2, b + 3, b + 4, b + 5},
                    Lanes{b + 6, b + 4, b + 6, b + 7}, eight, eight, eight, static_cast<std::uint32_t>(drawn / 2));
  if (drawn % 2 != 0) {
    const std::uint32_t q = b + 4 * static_cast<std::uint32_t>(drawn - 1);
    write_quad(idx, q, q + 1, q + 3, q + 2);
  }
  static_assert(offsetof(GlyphImage, atlas_x) == 0 && offsetof(GlyphImage, atlas_y) == 2 &&
                offsetof(GlyphImage, width) == 4 && offsetof(GlyphImage, height) == 6);
  const __m128 inv = _mm_setr_ps(inv_w, inv_h, inv_w, inv_h);
  const __m128 scale = _mm_set1_ps(ppp);
  // Each vertex as its position and texel in one store, then its colour.
  auto put = [color](Vertex* at, __m128 pos_uv) {
    _mm_storeu_ps(reinterpret_cast<float*>(at), pos_uv);
    at->color = color;
  };
  // At one pixel per point the divisions are exact and left out.
  auto quads = [&](auto unit_scale) {
    constexpr bool kUnit = decltype(unit_scale)::value;
    for (const PlacedGlyph& glyph : g.glyphs) {
      const GlyphImage& im = glyph.image;
      if (im.width == 0 || im.height == 0) {
        continue;
      }
      float pen = (s.pos.x + glyph.x) * ppp;
      if (options_.round_text_to_pixels) {
        pen = round_half_away(pen);
      }
      const float left = pen + static_cast<float>(im.left);
      const float top = baseline + static_cast<float>(im.top);
      // (atlas x, atlas y, width, height) as floats, exactly.
      const __m128i box =
          _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&im)), _mm_setzero_si128());
      __m128 size = _mm_cvtepi32_ps(_mm_unpackhi_epi64(box, box));  // (w, h, w, h)
      __m128 corner = _mm_setr_ps(left, top, left, top);
      if constexpr (!kUnit) {
        corner = _mm_div_ps(corner, scale);
        size = _mm_div_ps(size, scale);
      }
      // (x0, y0, x1, y1), the far corner as the near one plus the size.
      const __m128 p = _mm_movelh_ps(corner, _mm_add_ps(corner, size));
      // (u0, v0, u1, v1) from the texels (x, y, x + w, y + h).
      const __m128i texels = _mm_add_epi32(_mm_unpacklo_epi64(box, box),
                                           _mm_unpacklo_epi64(_mm_setzero_si128(), _mm_unpackhi_epi64(box, box)));
      const __m128 uv = _mm_mul_ps(_mm_cvtepi32_ps(texels), inv);
      put(v, _mm_movelh_ps(p, uv));
      put(v + 1, _mm_shuffle_ps(p, uv, _MM_SHUFFLE(1, 2, 1, 2)));
      put(v + 2, _mm_movehl_ps(uv, p));
      put(v + 3, _mm_shuffle_ps(p, uv, _MM_SHUFFLE(3, 0, 3, 0)));
      v += 4;
    }
  };
  if (ppp == 1.0f) {
    quads(std::true_type{});
  } else {
    quads(std::false_type{});
  }
}

void Tessellator::add_mesh(const Mesh& m) {
  const std::uint32_t base = next_vertex();
  Vertex* v = add_vertices(m.vertices.size());
  std::memcpy(static_cast<void*>(v), m.vertices.data(), m.vertices.size() * sizeof(Vertex));
  std::uint32_t* idx = add_indices(m.indices.size());
  for (std::uint32_t i : m.indices) {
    *idx++ = base + i;
  }
}

template <class S>
void Tessellator::add_one(Mesh& out, void (Tessellator::*add)(const S&), const S& shape) {
  begin_mesh(out, true);
  (this->*add)(shape);
  finish_mesh();
}

void Tessellator::tessellate_rect(const RectShape& shape, Mesh& out) { add_one(out, &Tessellator::add_rect, shape); }
void Tessellator::tessellate_circle(const CircleShape& shape, Mesh& out) {
  add_one(out, &Tessellator::add_circle, shape);
}
void Tessellator::tessellate_path(const PathShape& shape, Mesh& out) { add_one(out, &Tessellator::add_path, shape); }
void Tessellator::tessellate_segment(const SegmentShape& shape, Mesh& out) {
  add_one(out, &Tessellator::add_segment, shape);
}
void Tessellator::tessellate_text(const TextShape& shape, Mesh& out) { add_one(out, &Tessellator::add_text, shape); }

std::vector<ClippedPrimitive> Tessellator::tessellate_shapes(const std::vector<ClippedShape>& shapes) {
  std::vector<ClippedPrimitive> out;
  tessellate_shapes(shapes, out);
  return out;
}

void Tessellator::tessellate_shapes(const std::vector<ClippedShape>& shapes, std::vector<ClippedPrimitive>& out) {
  // The old meshes lend their room (largest first). They keep their length:
  // what they hold is written over and the rest cut off when they finish.
  std::vector<Mesh> spare;
  for (ClippedPrimitive& p : out) {
    if (auto* m = std::get_if<Mesh>(&p.primitive)) {
      spare.push_back(std::move(*m));
    }
  }
  out.clear();
  std::sort(spare.begin(), spare.end(),
            [](const Mesh& a, const Mesh& b) { return a.vertices.capacity() < b.vertices.capacity(); });
  // The mesh for the next shape: the one being written when clip and texture
  // match, else a new one (the mesh being written is finished first, as a
  // new primitive may move it).
  auto mesh_for = [&out, &spare, this](const Rect& clip, TextureId texture) {
    if (mesh_ && out.back().clip_rect == clip && mesh_->texture_id == texture) {
      return;
    }
    finish_mesh();
    Mesh m;
    if (!spare.empty()) {
      m = std::move(spare.back());
      spare.pop_back();
    }
    m.texture_id = texture;
    if (out.empty() && m.vertices.capacity() < hint_vertices_) {
      m.vertices.reserve(hint_vertices_);
      m.indices.reserve(hint_indices_);
    }
    out.push_back({clip, std::move(m)});
    begin_mesh(std::get<Mesh>(out.back().primitive), false);
  };

  for (const ClippedShape& cs : shapes) {
    const Rect& clip = cs.clip_rect;
    if (!(clip.is_positive())) {
      continue;
    }
    std::visit(
        [&](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          // Culled in the same visit, on the bounds of the kind at hand.
          if (options_.coarse_culling && !detail::BoundsOf{}(s).expand(feather_).intersects(clip)) {
            return;
          }
          if constexpr (std::is_same_v<T, NoopShape>) {
          } else if constexpr (std::is_same_v<T, RectShape>) {
            if (s.fill_texture) {
              mesh_for(clip, *s.fill_texture);
              add_rect(s);
              if (!s.stroke.is_empty()) {
                RectShape outline = s;
                outline.fill = TRANSPARENT;
                outline.fill_texture.reset();
                outline.blur_width = 0.0f;
                mesh_for(clip, kFontTexture);
                add_rect(outline);
              }
            } else {
              mesh_for(clip, kFontTexture);
              add_rect(s);
            }
          } else if constexpr (std::is_same_v<T, CircleShape>) {
            mesh_for(clip, kFontTexture);
            add_circle(s);
          } else if constexpr (std::is_same_v<T, PathShape>) {
            mesh_for(clip, kFontTexture);
            add_path(s);
          } else if constexpr (std::is_same_v<T, SegmentShape>) {
            mesh_for(clip, kFontTexture);
            add_segment(s);
          } else if constexpr (std::is_same_v<T, TextShape>) {
            mesh_for(clip, kFontTexture);
            add_text(s);
          } else if constexpr (std::is_same_v<T, Mesh>) {
            if (!s.is_empty() && s.is_valid()) {
              mesh_for(clip, s.texture_id);
              add_mesh(s);
            }
          } else if constexpr (std::is_same_v<T, PaintCallback>) {
            if (s.callback) {
              finish_mesh();
              ClippedPrimitive& p = out.emplace_back();
              p.clip_rect = clip;
              p.primitive.emplace<PaintCallback>(s);
            }
          }
        },
        cs.shape);
  }
  finish_mesh();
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
