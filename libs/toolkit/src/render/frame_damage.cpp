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

// The pixels a primitive can change: its clip rounded outward (as the
// renderers scissor it) and, for a mesh, the pixel centres its vertices
// span within that.
DamageRect bounds_of(const ClippedPrimitive& p, std::array<std::uint32_t, 2> size, float ppp) {
  DamageRect clip{
      to_pixel(std::floor(p.clip_rect.min.x * ppp), size[0]), to_pixel(std::floor(p.clip_rect.min.y * ppp), size[1]),
      to_pixel(std::ceil(p.clip_rect.max.x * ppp), size[0]), to_pixel(std::ceil(p.clip_rect.max.y * ppp), size[1])};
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

}  // namespace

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
  // pixels in the same order. Between them, each is compared with the one
  // at its place; those that differ (and those left over) changed.
  const std::size_t before = kept_.size();
  const std::size_t after = primitives.size();
  const std::size_t common = std::min(before, after);
  std::size_t head = 0;
  while (head < common && kept_[head].same(primitives[head])) ++head;
  std::size_t tail = 0;
  while (tail < common - head && kept_[before - 1 - tail].same(primitives[after - 1 - tail])) ++tail;
  const std::size_t paired = std::min(before, after) - tail - head;
  matched_.resize(paired);
  for (std::size_t k = 0; k < paired; ++k) matched_[k] = kept_[head + k].same(primitives[head + k]) ? 1 : 0;
  for (std::size_t i = head; i < before - tail; ++i) {
    if (i - head < paired && matched_[i - head] != 0) continue;
    all = all || kept_[i].callback;
    add(kept_[i].bounds);
  }
  // The tail to its new places, keeping each one's buffers.
  if (after > before) {
    kept_.resize(after);
    for (std::size_t j = 0; j < tail; ++j) std::swap(kept_[before - 1 - j], kept_[after - 1 - j]);
  } else if (after < before) {
    for (std::size_t j = tail; j > 0; --j) std::swap(kept_[before - j], kept_[after - j]);
    kept_.resize(after);
  }
  for (std::size_t i = head; i < after - tail; ++i) {
    if (i - head < paired && matched_[i - head] != 0) continue;
    const ClippedPrimitive& p = primitives[i];
    Kept& k = kept_[i];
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
    add(k.bounds);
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
