#include "tambrelo/toolkit/frame_damage.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tambrelo::toolkit {
namespace {

// Bit patterns, so that a NaN equals itself and -0 differs from 0: what
// the rasteriser is given, not what it compares equal.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_bits(const Rect& a, const Rect& b) {
  return same_bits(a.min.x, b.min.x) && same_bits(a.min.y, b.min.y) && same_bits(a.max.x, b.max.x) &&
         same_bits(a.max.y, b.max.y);
}

std::uint32_t to_pixel(float v, std::uint32_t limit) {
  return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
}

DamageRect intersect(const DamageRect& a, const DamageRect& b) {
  DamageRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r.empty() ? DamageRect{} : r;
}

DamageRect unite(const DamageRect& a, const DamageRect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool overlap(const DamageRect& a, const DamageRect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// A clip rounded outward, as the renderers scissor it.
DamageRect clip_of(const Rect& clip_rect, std::array<std::uint32_t, 2> size, float ppp) {
  return {to_pixel(std::floor(clip_rect.min.x * ppp), size[0]), to_pixel(std::floor(clip_rect.min.y * ppp), size[1]),
          to_pixel(std::ceil(clip_rect.max.x * ppp), size[0]), to_pixel(std::ceil(clip_rect.max.y * ppp), size[1])};
}

// The pixels a primitive can change: its clip and, for a mesh, the pixel
// centres its vertices span within that.
DamageRect bounds_of(const ClippedPrimitive& p, std::array<std::uint32_t, 2> size, float ppp) {
  const DamageRect clip = clip_of(p.clip_rect, size, ppp);
  if (clip.empty()) return {};
  const auto* mesh = std::get_if<Mesh>(&p.primitive);
  if (mesh == nullptr) return clip;
  float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const Vertex& v : mesh->vertices) {
    const float x = v.pos.x * ppp;
    const float y = v.pos.y * ppp;
    if (!std::isfinite(x) || !std::isfinite(y)) return clip;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  if (!(x1 >= x0 && y1 >= y0)) return {};
  return intersect(clip, {to_pixel(std::floor(x0), size[0]), to_pixel(std::floor(y0), size[1]),
                          to_pixel(std::ceil(x1), size[0]), to_pixel(std::ceil(y1), size[1])});
}

bool same_vertex(const Vertex& a, const Vertex& b) {
  return same_bits(a.pos.x, b.pos.x) && same_bits(a.pos.y, b.pos.y) && same_bits(a.uv.x, b.uv.x) &&
         same_bits(a.uv.y, b.uv.y) && a.color == b.color;
}

// Whether every index names a vertex and the indices make whole triangles:
// only then does each triangle draw from its own three vertices alone.
bool whole_triangles(const Mesh& m) {
  if (m.indices.size() % 3 != 0) return false;
  const std::size_t n = m.vertices.size();
  return std::all_of(m.indices.begin(), m.indices.end(), [n](std::uint32_t i) { return i < n; });
}

bool same_triangle(const Mesh& a, std::size_t ta, const Mesh& b, std::size_t tb) {
  for (std::size_t k = 0; k < 3; ++k) {
    if (!same_vertex(a.vertices[a.indices[3 * ta + k]], b.vertices[b.indices[3 * tb + k]])) return false;
  }
  return true;
}

// The pixels triangle t can cover, within the clip; the whole clip for a
// position not finite.
DamageRect triangle_bounds(const Mesh& m, std::size_t t, DamageRect clip, std::array<std::uint32_t, 2> size,
                           float ppp) {
  float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (std::size_t k = 0; k < 3; ++k) {
    const Pos2 p = m.vertices[m.indices[3 * t + k]].pos;
    const float x = p.x * ppp;
    const float y = p.y * ppp;
    if (!std::isfinite(x) || !std::isfinite(y)) return clip;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  return intersect(clip, {to_pixel(std::floor(x0), size[0]), to_pixel(std::floor(y0), size[1]),
                          to_pixel(std::ceil(x1), size[0]), to_pixel(std::ceil(y1), size[1])});
}

// Within a few pixels of each other: neighbouring glyphs of a line.
bool near(const DamageRect& a, const DamageRect& b) {
  constexpr std::uint32_t kNear = 4;
  return a.x0 <= b.x1 + kNear && b.x0 <= a.x1 + kNear && a.y0 <= b.y1 + kNear && b.y0 <= a.y1 + kNear;
}

}  // namespace

bool FrameDamage::add_changed_triangles(const Kept& was, const Mesh& now, const Rect& clip_rect,
                                        std::array<std::uint32_t, 2> size, float ppp) {
  if (!whole_triangles(was.mesh) || !whole_triangles(now)) return false;
  // A primitive's triangles are drawn in their order, each from its own
  // three vertices, and a pixel takes what the triangles covering it blend
  // in, in that order. Where no triangle that differs (at its old place or
  // its new one) can reach, the same triangles cover a pixel in the same
  // order: the pixel is as it was. Everything under and over this
  // primitive is drawn again within these rectangles as everywhere else.
  const std::size_t before = was.mesh.indices.size() / 3;
  const std::size_t after = now.indices.size() / 3;
  std::size_t head = 0;
  while (head < std::min(before, after) && same_triangle(was.mesh, head, now, head)) ++head;
  std::size_t tail = 0;
  while (tail < std::min(before, after) - head && same_triangle(was.mesh, before - 1 - tail, now, after - 1 - tail)) {
    ++tail;
  }
  const DamageRect clip = clip_of(clip_rect, size, ppp);
  if (clip.empty()) return true;
  // Differing triangles next to each other make one rectangle: a line of
  // glyphs or one widget's shape.
  DamageRect run;
  auto take = [&](const Mesh& m, std::size_t t) {
    const DamageRect r = triangle_bounds(m, t, clip, size, ppp);
    if (r.empty()) return;
    if (run.empty() || near(run, r)) {
      run = run.empty() ? r : unite(run, r);
      return;
    }
    add(run);
    run = r;
  };
  if (before - tail - head == after - tail - head) {
    // As many in both: only the triangles that differ from their
    // counterparts, where they were and where they are.
    for (std::size_t t = head; t < before - tail; ++t) {
      if (same_triangle(was.mesh, t, now, t)) continue;
      take(was.mesh, t);
      take(now, t);
    }
  } else {
    for (std::size_t t = head; t < before - tail; ++t) take(was.mesh, t);
    for (std::size_t t = head; t < after - tail; ++t) take(now, t);
  }
  add(run);
  return true;
}

void FrameDamage::add(DamageRect r) {
  if (r.empty()) return;
  // Overlapping rectangles become one, so that no pixel is drawn twice.
  for (std::size_t i = 0; i < rects_.size();) {
    if (overlap(rects_[i], r)) {
      r = unite(rects_[i], r);
      rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
    } else {
      ++i;
    }
  }
  rects_.push_back(r);
  if (rects_.size() <= kMaxRects) return;
  // Too many: the two whose union adds the least area become one.
  std::size_t best_a = 0, best_b = 1;
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t a = 0; a < rects_.size(); ++a) {
    for (std::size_t b = a + 1; b < rects_.size(); ++b) {
      const std::uint64_t grown = unite(rects_[a], rects_[b]).area() - rects_[a].area() - rects_[b].area();
      if (grown < best) {
        best = grown;
        best_a = a;
        best_b = b;
      }
    }
  }
  const DamageRect merged = unite(rects_[best_a], rects_[best_b]);
  rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(best_b));
  rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(best_a));
  add(merged);
}

bool FrameDamage::Kept::same(const ClippedPrimitive& p) const {
  const auto* m = std::get_if<Mesh>(&p.primitive);
  return m != nullptr && !callback && same_bits(clip, p.clip_rect) && mesh.texture_id == m->texture_id &&
         same_bits(mesh.indices, m->indices) && same_bits(mesh.vertices, m->vertices);
}

const std::vector<DamageRect>& FrameDamage::update(std::array<std::uint32_t, 2> size_px, float ppp,
                                                   const std::vector<ClippedPrimitive>& primitives,
                                                   const TexturesDelta& textures_delta, std::array<float, 4> clear) {
  rects_.clear();
  bool all = !known_ || size_px != size_ || !same_bits(ppp, ppp_) || !textures_delta.empty();
  for (std::size_t c = 0; c < clear.size(); ++c) all = all || !same_bits(clear[c], clear_[c]);
  known_ = true;
  size_ = size_px;
  ppp_ = ppp;
  clear_ = clear;
  // The same primitives from the start and from the end: a widget added or
  // gone shifts the places of those after it, which still draw the same
  // pixels in the same order.
  const std::size_t before = kept_.size();
  const std::size_t after = primitives.size();
  const std::size_t common = std::min(before, after);
  std::size_t head = 0;
  while (head < common && kept_[head].same(primitives[head])) ++head;
  std::size_t tail = 0;
  while (tail < common - head && kept_[before - 1 - tail].same(primitives[after - 1 - tail])) ++tail;
  // Between them both frames are walked together in order, a mesh paired
  // with the next one in the same clip with the same texture, as a list's
  // rows keep theirs when a row is shown or gone. The pairs keep their
  // order, so a pixel that nothing unpaired reaches sees the same meshes
  // in the same order; of a pair that differs, only the triangles that
  // differ damage. Those left unpaired damage where they lay or lie.
  const std::size_t old_end = before - tail;
  const std::size_t new_end = after - tail;
  matched_.assign(new_end - head, kDamageWhole);
  auto pairs = [&](std::size_t i, std::size_t j) {
    const auto* m = std::get_if<Mesh>(&primitives[j].primitive);
    return m != nullptr && !kept_[i].callback && kept_[i].mesh.texture_id == m->texture_id &&
           same_bits(kept_[i].clip, primitives[j].clip_rect);
  };
  auto gone = [&](std::size_t i) {
    all = all || kept_[i].callback;
    add(kept_[i].bounds);
  };
  std::size_t i = head;
  std::size_t j = head;
  while (i < old_end && j < new_end) {
    if (pairs(i, j)) {
      if (kept_[i].same(primitives[j])) {
        matched_[j - head] = i == j ? kKeptInPlace : kUnchanged;
      } else if (add_changed_triangles(kept_[i], std::get<Mesh>(primitives[j].primitive), primitives[j].clip_rect,
                                       size_px, ppp)) {
        matched_[j - head] = kUnchanged;
      } else {
        gone(i);
      }
      ++i;
      ++j;
      continue;
    }
    // Shown or gone: the nearer partner a little further on in either.
    constexpr std::size_t kLookAhead = 8;
    std::size_t shown = 0;
    std::size_t hidden = 0;
    for (std::size_t d = 1; d <= kLookAhead && shown == 0 && hidden == 0; ++d) {
      if (j + d < new_end && pairs(i, j + d)) {
        shown = d;
      } else if (i + d < old_end && pairs(i + d, j)) {
        hidden = d;
      }
    }
    if (shown == 0 && hidden == 0) {
      gone(i++);
      ++j;
      continue;
    }
    j += shown;
    for (; hidden > 0; --hidden) gone(i++);
  }
  while (i < old_end) gone(i++);
  // The tail to its new places, keeping each one's buffers.
  if (after > before) {
    kept_.resize(after);
    for (std::size_t k = 0; k < tail; ++k) std::swap(kept_[before - 1 - k], kept_[after - 1 - k]);
  } else if (after < before) {
    for (std::size_t k = tail; k > 0; --k) std::swap(kept_[before - k], kept_[after - k]);
    kept_.resize(after);
  }
  for (std::size_t n = head; n < new_end; ++n) {
    const char pair = matched_[n - head];
    if (pair == kKeptInPlace) continue;
    const ClippedPrimitive& p = primitives[n];
    Kept& k = kept_[n];
    const auto* mesh = std::get_if<Mesh>(&p.primitive);
    if (mesh == nullptr) {
      all = true;
      k.callback = true;
      continue;
    }
    k.callback = false;
    k.clip = p.clip_rect;
    k.mesh.texture_id = mesh->texture_id;
    k.mesh.indices.assign(mesh->indices.begin(), mesh->indices.end());
    k.mesh.vertices.assign(mesh->vertices.begin(), mesh->vertices.end());
    k.bounds = bounds_of(p, size_px, ppp);
    if (pair == kDamageWhole) add(k.bounds);
  }
  // A callback among the unchanged ones draws what it likes, too.
  for (std::size_t i = 0; i < after && !all; ++i) all = kept_[i].callback;
  whole_ = all;
  if (all) {
    rects_.clear();
    if (size_px[0] > 0 && size_px[1] > 0) rects_.push_back({0, 0, size_px[0], size_px[1]});
  }
  return rects_;
}

}  // namespace tambrelo::toolkit
