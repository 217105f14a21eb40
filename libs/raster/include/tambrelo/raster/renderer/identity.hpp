#pragma once
// What a cached layer was drawn from: the primitive's mesh in frame pixels,
// its clipped bounds, its paint position and its texture's generation. A
// layer is reused exactly when a later paint brings an equal identity.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tambrelo/raster/surface/screen_mesh.hpp"
#include "tambrelo/raster/texture/texture_store.hpp"

namespace tambrelo::raster {

// min x, min y, max x, max y in frame pixels.
using PrimitiveBounds = std::array<float, 4>;

struct PrimitiveIdentity {
  ScreenMesh mesh;
  PrimitiveBounds bounds{};
  std::uint64_t index = 0;
  std::uint64_t generation = 0;  // 0 when the texture has none
  std::uint32_t fingerprint = 0;

  // Cheap fields first; bit patterns, so -0 and 0 differ and NaN equals
  // itself. Vertices no index names count too. The fingerprint is not compared.
  bool operator==(const PrimitiveIdentity& other) const noexcept;
};

// The layer cache hashes by the fingerprint alone.
struct PrimitiveIdentityHash {
  std::size_t operator()(const PrimitiveIdentity& identity) const noexcept { return identity.fingerprint; }
};

// The identity with its 32-bit FNV-1a fingerprint over mixed words: the
// bounds, the index, the texture id, the generation looked up in the store,
// the five words of every indexed vertex in index order, the index count.
PrimitiveIdentity identity_fingerprint(const PrimitiveBounds& bounds, std::uint64_t index, ScreenMesh mesh,
                                       const TextureStore& generations);

}  // namespace tambrelo::raster
