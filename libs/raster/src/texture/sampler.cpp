#include <cmath>

#include "color/pixel_ops.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/raster/texture/texture.hpp"

namespace tambrelo::raster {
namespace {

// A coordinate wrapped into 0..1 (NaN stays NaN). The remainders keep the
// sign of the dividend, as fmod does.
float wrap_coordinate(float t, std::uint8_t wrap_mode) {
  switch (wrap_mode) {
    case kWrapRepeat: {
      float r = std::fmod(t, 1.0f);
      return r < 0.0f ? r + 1.0f : r;
    }
    case kWrapMirroredRepeat: {
      float r = std::fmod(t, 2.0f);
      if (r < 0.0f) r += 2.0f;
      return r > 1.0f ? 2.0f - r : r;
    }
    default:
      if (t < 0.0f) t = 0.0f;
      if (t > 1.0f) t = 1.0f;
      return t;
  }
}

// A texel column (row) of the linear filter mapped into 0..size - 1. Wrapped
// coordinates keep the index within one texel of the texture, so the
// remainders are needed only at the edges.
std::int64_t wrap_index(std::int64_t i, std::int64_t size, std::int64_t max, std::uint8_t wrap_mode) {
  switch (wrap_mode) {
    case kWrapRepeat: {
      if (i >= 0 && i < size) return i;
      const std::int64_t m = i % size;
      return m < 0 ? m + size : m;
    }
    case kWrapMirroredRepeat: {
      if (i >= 0 && i < size) return i;
      std::int64_t m = i % (2 * size);
      if (m < 0) m += 2 * size;
      const std::int64_t mirrored = 2 * size - 1 - m;
      return m < mirrored ? m : mirrored;
    }
    default: return i < 0 ? 0 : (i > max ? max : i);
  }
}

std::int32_t nearest_index(float p, std::int32_t max) {
  const std::int32_t i = saturating_cast<std::int32_t>(p);
  return i < 0 ? 0 : (i > max ? max : i);
}

// floor(p) as a saturating integer (NaN gives 0), without a library call.
std::int32_t floor_index(float p) {
  const std::int32_t t = saturating_cast<std::int32_t>(p);
  return static_cast<float>(t) > p ? t - 1 : t;
}

std::uint32_t sample_linear(const RasterTexture& texture, float px, float py) {
  px -= 0.5f;
  py -= 0.5f;
  const std::int32_t x0 = floor_index(px);
  const std::int32_t y0 = floor_index(py);
  const float fx = px - static_cast<float>(x0);
  const float fy = py - static_cast<float>(y0);
  const std::uint8_t wrap = texture.options.wrap_mode;
  const auto w = static_cast<std::int64_t>(texture.width);
  const auto h = static_cast<std::int64_t>(texture.height);
  const std::int64_t ix0 = wrap_index(x0, w, texture.max_x, wrap);
  const std::int64_t iy0 = wrap_index(y0, h, texture.max_y, wrap);
  const std::uint32_t* texels = texture.pixels.data();
  const std::uint32_t c00 = texels[iy0 * w + ix0];
  if (fx == 0.0f && fy == 0.0f) return c00;  // a texel centre: the texel itself

  const std::int64_t ix1 = wrap_index(std::int64_t{x0} + 1, w, texture.max_x, wrap);
  const std::int64_t iy1 = wrap_index(std::int64_t{y0} + 1, h, texture.max_y, wrap);
  const std::uint32_t c10 = texels[iy0 * w + ix1];
  const std::uint32_t c01 = texels[iy1 * w + ix0];
  const std::uint32_t c11 = texels[iy1 * w + ix1];
  const float w00 = (1.0f - fx) * (1.0f - fy);
  const float w01 = (1.0f - fx) * fy;
  const float w10 = fx * (1.0f - fy);
  const float w11 = fx * fy;
  std::uint32_t out = 0;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    const auto channel = [shift](std::uint32_t p) { return detail::fraction(static_cast<std::uint8_t>(p >> shift)); };
    const float s = ((w00 * channel(c00) + w01 * channel(c01)) + w10 * channel(c10)) + w11 * channel(c11);
    out |= detail::byte_of(s) << shift;
  }
  return out;
}

}  // namespace

std::uint32_t sample_texture(const RasterTexture& texture, float u, float v) noexcept {
  const RasterTextureOptions options = texture.options;
  // Untextured shapes point at texel (0, 0): one load. Repeat with linear
  // filtering blends the four corners there, so it takes the general path.
  if (u == 0.0f && v == 0.0f && !(options.wrap_mode == kWrapRepeat && options.magnification == kFilterLinear)) {
    return texture.first_pixel;
  }
  const float px = wrap_coordinate(u, options.wrap_mode) * texture.width_f;
  const float py = wrap_coordinate(v, options.wrap_mode) * texture.height_f;
  if (options.magnification == kFilterNearest) {
    const std::int32_t x = nearest_index(px, texture.max_x);
    const std::int32_t y = nearest_index(py, texture.max_y);
    return texture.pixels[static_cast<std::size_t>(y) * texture.width + static_cast<std::size_t>(x)];
  }
  return sample_linear(texture, px, py);
}

}  // namespace tambrelo::raster
