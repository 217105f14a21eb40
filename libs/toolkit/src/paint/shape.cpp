/*
 * Holds the per-thread store of reusable shape buffers and the operations on shapes and meshes.
 * Buffers make a round trip: give_back_room() strips them from a finished shape list, and
 * spare_room() hands them out for new paths, meshes and lists, allocating when none fits. The
 * store has no locks because each thread has its own. The rest appends and checks meshes, measures
 * shapes and multiplies opacity into them.
 */
#include "tambrelo/toolkit/shape.hpp"

#include <algorithm>

#include "paint/shape_bounds.hpp"
#include "tambrelo/toolkit/text.hpp"

namespace tambrelo::toolkit {

namespace {

// Enough for a busy frame's small paths and meshes; larger buffers are freed.
constexpr std::size_t kMaxSpares = 2048;
// Measured on capacity, not on length: an index buffer is kept up to 256 four-byte entries.
constexpr std::size_t kMaxSpareBytes = 1024;

// A frame's shape lists, whatever their size: a few.
constexpr std::size_t kMaxSpareLists = 4;

// Set once the thread's store is gone: a frame output destroyed after it (a
// static one, at exit) frees its buffers instead of keeping them there.
thread_local bool spares_gone = false;

struct Spares {
  std::vector<std::vector<Pos2>> points;
  std::vector<std::vector<Vertex>> vertices;
  std::vector<std::vector<std::uint32_t>> indices;
  std::vector<std::vector<ClippedShape>> lists;
  ~Spares() { spares_gone = true; }
};

// Returns null once this thread's store has been destroyed; callers then allocate and free as
// usual.
Spares* spares() {
  if (spares_gone) {
    return nullptr;
  }
  thread_local Spares kept;
  return &kept;
}

template <class T>
void take(std::vector<std::vector<T>>* from, std::vector<T>& v, std::size_t n) {
  // Looks only at the most recently kept buffer, so the cost is constant. If that one is too small
  // it stays in the store and v reserves its own room.
  if (from && !from->empty() && from->back().capacity() >= n) {
    v = std::move(from->back());
    from->pop_back();
    // A kept buffer still holds its old elements; clearing drops them but leaves the capacity.
    v.clear();
  } else {
    v.clear();
    v.reserve(n);
  }
}

template <class T>
void keep(std::vector<std::vector<T>>& into, std::vector<T>& v) {
  // A buffer that is refused stays with its shape and is freed when the list is cleared.
  if (v.capacity() == 0 || v.capacity() * sizeof(T) > kMaxSpareBytes || into.size() >= kMaxSpares) {
    return;
  }
  into.push_back(std::move(v));
}

}  // namespace

namespace detail {

void spare_room(std::vector<Pos2>& v, std::size_t n) {
  Spares* kept = spares();
  take(kept ? &kept->points : nullptr, v, n);
}
void spare_room(std::vector<Vertex>& v, std::size_t n) {
  Spares* kept = spares();
  take(kept ? &kept->vertices : nullptr, v, n);
}
void spare_room(std::vector<std::uint32_t>& v, std::size_t n) {
  Spares* kept = spares();
  take(kept ? &kept->indices : nullptr, v, n);
}
void spare_room(std::vector<ClippedShape>& v, std::size_t n) {
  Spares* kept = spares();
  take(kept ? &kept->lists : nullptr, v, n);
}

void give_back_room(std::vector<ClippedShape>& shapes) {
  Spares* store = spares();
  if (!store) {
    shapes.clear();
    return;
  }
  Spares& kept = *store;
  for (ClippedShape& cs : shapes) {
    if (auto* path = std::get_if<PathShape>(&cs.shape)) {
      keep(kept.points, path->points);
    } else if (auto* mesh = std::get_if<Mesh>(&cs.shape)) {
      keep(kept.vertices, mesh->vertices);
      keep(kept.indices, mesh->indices);
    }
  }
  // Must follow the loop, which takes the buffers out of the shapes destroyed here. The emptied
  // list keeps its capacity and can then be stored itself.
  shapes.clear();
  if (shapes.capacity() > 0 && kept.lists.size() < kMaxSpareLists) {
    kept.lists.push_back(std::move(shapes));
  }
}

}  // namespace detail

CornerRadius CornerRadius::saturating_add(unsigned n) const {
  // Adds as unsigned, because a byte sum would wrap: 250 + 10 gives 260, held at 255.
  auto add = [n](std::uint8_t r) { return static_cast<std::uint8_t>(std::min<unsigned>(255u, r + n)); };
  return {add(nw), add(ne), add(sw), add(se)};
}

void Mesh::append(const Mesh& other) {
  // Taken before the insert, as the offset for the incoming indices: onto a mesh of 4 vertices,
  // index 2 becomes 6.
  auto base = static_cast<std::uint32_t>(vertices.size());
  vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
  // Reserving just the exact sum would reallocate on each of many small appends; at least doubling
  // keeps the copying low.
  if (indices.size() + other.indices.size() > indices.capacity()) {
    indices.reserve(std::max(indices.size() + other.indices.size(), indices.capacity() * 2));
  }
  for (std::uint32_t i : other.indices) {
    indices.push_back(base + i);
  }
}

// Needs whole triangles and every index within the vertices. A mesh without indices passes, so
// callers test is_empty() separately.
bool Mesh::is_valid() const {
  if (indices.size() % 3 != 0) {
    return false;
  }
  return std::all_of(indices.begin(), indices.end(), [n = vertices.size()](std::uint32_t i) { return i < n; });
}

Rect Mesh::bounds() const {
  Rect r = Rect::nothing();
  for (const Vertex& v : vertices) {
    r = r.union_with({v.pos, v.pos});
  }
  return r;
}

namespace {

struct OpacityVisitor {
  float k;
  void operator()(NoopShape&) const {}
  void operator()(RectShape& s) const {
    s.fill = s.fill.gamma_multiply(k);
    s.stroke.color = s.stroke.color.gamma_multiply(k);
  }
  void operator()(CircleShape& s) const {
    s.fill = s.fill.gamma_multiply(k);
    s.stroke.color = s.stroke.color.gamma_multiply(k);
  }
  void operator()(PathShape& s) const {
    s.fill = s.fill.gamma_multiply(k);
    s.stroke.color = s.stroke.color.gamma_multiply(k);
  }
  void operator()(SegmentShape& s) const { s.stroke.color = s.stroke.color.gamma_multiply(k); }
  // The galley is shared and const, so its colour cannot be changed here. The factor is carried
  // along and applied when the text is tessellated.
  void operator()(TextShape& s) const { s.opacity_factor *= k; }
  void operator()(Mesh& s) const {
    for (Vertex& v : s.vertices) {
      v.color = v.color.gamma_multiply(k);
    }
  }
  void operator()(PaintCallback&) const {}
};

}  // namespace

Rect visual_bounding_rect(const Shape& shape) { return std::visit(detail::BoundsOf{}, shape); }

void apply_opacity(Shape& shape, float k) {
  // Full opacity is the common case, and leaving early saves a walk over every vertex of a mesh.
  if (k == 1.0f) {
    return;
  }
  std::visit(OpacityVisitor{k}, shape);
}

}  // namespace tambrelo::toolkit
