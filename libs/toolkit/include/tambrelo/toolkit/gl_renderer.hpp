#pragma once
// The OpenGL 3.3 back end: draws a frame's clipped primitives into the bound
// framebuffer with premultiplied blending (one, one minus source alpha) and
// keeps the textures of the texture deltas. Needs a current OpenGL 3.3 core
// context on the calling thread (the main thread) for its whole life.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tambrelo/base/result.hpp"
#include "tambrelo/toolkit/frame_damage.hpp"
#include "tambrelo/toolkit/tessellator.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit {

class GlRenderer {
 public:
  // Compiles the shaders; fails with "the OpenGL renderer cannot start: {cause}".
  static Result<std::unique_ptr<GlRenderer>> create();
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Texture sets first, then the primitives (positions and clip rectangles in
  // points times pixels_per_point), then the frees.
  void paint(std::array<std::uint32_t, 2> framebuffer_size_px, float pixels_per_point,
             const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& textures_delta);
  // The same frame into a framebuffer of the renderer's own, kept from one
  // paint_kept to the next: only where the primitives changed (FrameDamage)
  // is it cleared to `clear` (premultiplied RGBA, 0..1) and drawn again.
  // The whole picture is then copied into the bound framebuffer, so the
  // caller clears nothing.
  void paint_kept(std::array<std::uint32_t, 2> framebuffer_size, float pixels_per_point,
                  const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& textures_delta,
                  std::array<float, 4> clear);

  // The same frame straight into the bound framebuffer (the window's back
  // buffer, presented without a swap), which holds the picture of the last
  // paint_in_place when `held`: only where the primitives changed is it
  // cleared and drawn again, else all of it. Returns the rectangles drawn,
  // to be presented; valid until the next paint.
  std::span<const DamageRect> paint_in_place(std::array<std::uint32_t, 2> framebuffer_size, float pixels_per_point,
                                             const std::vector<ClippedPrimitive>& primitives,
                                             const TexturesDelta& textures_delta, std::array<float, 4> clear,
                                             bool held);

  void set_texture(TextureId id, const ImageDelta& delta);
  void free_texture(TextureId id);
  bool has_texture(TextureId id) const;
  // Draw calls of the last paint: neighbouring meshes of one texture share
  // one where a single scissor keeps the pixels of each one's own.
  std::size_t draw_calls() const;
  // Pixels the last paint_kept cleared and drew again.
  std::uint64_t repainted_pixels() const;

  struct State;

 private:
  explicit GlRenderer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tambrelo::toolkit
