#pragma once
// A texture as the renderer keeps it: the toolkit's image in the renderer's
// byte order, with what the sampler needs precomputed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::raster {

// The toolkit's texture options as byte codes: filters 0 nearest and
// 1 linear; wrap modes 0 clamp to edge, 1 repeat, 2 mirrored repeat; the
// mipmap mode is a filter code, or kNoMipmap when the toolkit sends none.
struct RasterTextureOptions {
  std::uint8_t magnification = 1;
  std::uint8_t minification = 1;
  std::uint8_t wrap_mode = 0;
  std::uint8_t mipmap_mode = 2;
  constexpr bool operator==(const RasterTextureOptions&) const = default;
};
static_assert(sizeof(RasterTextureOptions) == 4);

inline constexpr std::uint8_t kFilterNearest = 0;
inline constexpr std::uint8_t kFilterLinear = 1;
inline constexpr std::uint8_t kWrapClampToEdge = 0;
inline constexpr std::uint8_t kWrapRepeat = 1;
inline constexpr std::uint8_t kWrapMirroredRepeat = 2;
inline constexpr std::uint8_t kNoMipmap = 2;

RasterTextureOptions raster_texture_options(const toolkit::TextureOptions& options) noexcept;

struct RasterTexture {
  std::vector<std::uint32_t> pixels;  // width x height, row-major, premultiplied
  std::size_t width = 0;              // at least 1
  std::size_t height = 0;             // at least 1
  float width_f = 0.0f;
  float height_f = 0.0f;
  RasterTextureOptions options;
  std::uint32_t first_pixel = 0;  // pixels[0]
  std::int32_t max_x = 0;         // width - 1
  std::int32_t max_y = 0;         // height - 1
};

// One texel of the texture at (u, v) (0..1 across it) by its wrap mode and
// magnification filter; premultiplied, in the texture's byte order. Any u and
// v, NaN and infinities included, read a texel inside the texture.
std::uint32_t sample_texture(const RasterTexture& texture, float u, float v) noexcept;

}  // namespace tambrelo::raster
