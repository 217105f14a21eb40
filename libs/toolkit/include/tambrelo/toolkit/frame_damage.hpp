#pragma once
// What of a frame differs from the frame before it, for a renderer that
// keeps its picture from paint to paint and draws only there again. The
// primitives are compared with the last frame's (clip, texture, indices and
// vertices, bit for bit) from the first on and from the last back; those
// between, in either frame, damage where they lie; of a mesh in the same
// clip with the same texture, only its triangles that differ do. Anything
// that can change pixels no primitive names damages the whole frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tambrelo/toolkit/tessellator.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit {

// Framebuffer pixels [x0, x1) x [y0, y1), rows counted from the top.
struct DamageRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  std::uint64_t area() const { return empty() ? 0 : std::uint64_t{x1 - x0} * (y1 - y0); }
  bool operator==(const DamageRect&) const = default;
};

class FrameDamage {
 public:
  // Every pass draws the frame's primitives again, so a few rectangles.
  static constexpr std::size_t kMaxRects = 4;

  // The rectangles of this frame to draw again, disjoint and within the
  // framebuffer; empty when nothing changed. The whole framebuffer for the
  // first frame, after forget(), and when the size, the scale or the
  // clear colour changed, a texture was set or freed, or a paint callback
  // is among the primitives (what it draws is its own).
  const std::vector<DamageRect>& update(std::array<std::uint32_t, 2> size_px, float pixels_per_point,
                                        const std::vector<ClippedPrimitive>& primitives,
                                        const TexturesDelta& textures_delta, std::array<float, 4> clear);
  // The next update damages everything: the kept picture is gone or stale.
  void forget() { known_ = false; }
  // The last update damaged the whole framebuffer.
  bool whole() const { return whole_; }

 private:
  // A primitive of the last frame, kept for its capacity from frame to frame.
  struct Kept {
    Rect clip;
    Mesh mesh;
    DamageRect bounds;
    bool callback = false;  // it may have drawn anywhere
    // Bit for bit the primitive it was kept from.
    bool same(const ClippedPrimitive& p) const;
  };
  void add(DamageRect r);
  // Damages where the triangles of a mesh differ from those of the one
  // kept in the same clip with the same texture; false (nothing added)
  // where an index names no vertex or the indices make no whole triangles.
  bool add_changed_triangles(const Kept& was, const Mesh& now, const Rect& clip, std::array<std::uint32_t, 2> size_px,
                             float pixels_per_point);

  bool known_ = false;
  bool whole_ = false;
  std::array<std::uint32_t, 2> size_{};
  float ppp_ = 0.0f;
  std::array<float, 4> clear_{};
  std::vector<Kept> kept_;
  // Of each primitive between the same start and end, whether its kept
  // copy is already in place, it is unchanged (by the pixels it draws) but
  // not yet kept there, or it damages where it lies.
  enum : char { kDamageWhole, kUnchanged, kKeptInPlace };
  std::vector<char> matched_;
  std::vector<DamageRect> rects_;
};

}  // namespace tambrelo::toolkit
