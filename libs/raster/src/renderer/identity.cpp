/*
 * Gives each primitive an identity by which a later paint can find its cached layer. The
 * fingerprint is a 32-bit hash over bounds, index, texture, texture generation and the indexed
 * vertices, while equality compares the stored values themselves, so a hash collision cannot make
 * two different primitives equal. Floats count by bit pattern in both: 0.0 and -0.0 differ, and a
 * NaN equals itself.
 */
#include "tambrelo/raster/renderer/identity.hpp"

#include <bit>
#include <cstring>

namespace tambrelo::raster {
namespace {

constexpr std::uint32_t mix(std::uint32_t w) noexcept {
  w ^= w >> 16;
  w *= 0x7FEB352Du;
  w ^= w >> 15;
  w *= 0x846CA68Bu;
  w ^= w >> 16;
  return w;
}

struct Fnv {
  std::uint32_t h = 0x811C9DC5u;
  // Multiplying after each xor makes the result depend on the order of the words as well as on
  // their values.
  void add(std::uint32_t w) noexcept { h = (h ^ mix(w)) * 0x01000193u; }
  void add(float f) noexcept { add(std::bit_cast<std::uint32_t>(f)); }
  void add64(std::uint64_t w) noexcept {
    add(static_cast<std::uint32_t>(w));
    add(static_cast<std::uint32_t>(w >> 32));
  }
};

bool same_bits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_vertex(const ScreenVertex& a, const ScreenVertex& b) noexcept {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.u, b.u) && same_bits(a.v, b.v) && a.color == b.color;
}

}  // namespace

// Compares vertices that no index refers to as well, which the fingerprint ignores. Equality is
// therefore the stricter test, and equal identities have equal fingerprints.
bool PrimitiveIdentity::operator==(const PrimitiveIdentity& other) const noexcept {
  if (index != other.index || generation != other.generation) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    if (!same_bits(bounds[k], other.bounds[k])) return false;
  }
  if (!(mesh.texture_id == other.mesh.texture_id) || mesh.indices != other.mesh.indices) return false;
  if (mesh.vertices.size() != other.mesh.vertices.size()) return false;
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    if (!same_vertex(mesh.vertices[i], other.mesh.vertices[i])) return false;
  }
  return true;
}

PrimitiveIdentity identity_fingerprint(const PrimitiveBounds& bounds, std::uint64_t index, ScreenMesh mesh,
                                       const TextureStore& generations) {
  PrimitiveIdentity identity;
  identity.bounds = bounds;
  identity.index = index;
  identity.generation = generations.generation(mesh.texture_id);
  Fnv f;
  for (float b : bounds) f.add(b);
  f.add64(index);
  f.add(static_cast<std::uint32_t>(mesh.texture_id.kind));
  f.add64(mesh.texture_id.number);
  f.add64(identity.generation);
  // Every index must be below the vertex count; nothing here checks it.
  for (std::uint32_t i : mesh.indices) {
    const ScreenVertex& v = mesh.vertices[i];
    f.add(v.x);
    f.add(v.y);
    f.add(v.u);
    f.add(v.v);
    f.add(v.color);
  }
  f.add(static_cast<std::uint32_t>(mesh.indices.size()));
  identity.fingerprint = f.h;
  // Moved last, because the hash above reads the mesh.
  identity.mesh = std::move(mesh);
  return identity;
}

}  // namespace tambrelo::raster
