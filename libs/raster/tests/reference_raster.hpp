#pragma once
// A reference rasteriser, plain on purpose: every pixel of the clip is tested
// on its own with the three edge functions at its centre in 64-bit integers
// (no spans, no reciprocals), colours and texture coordinates come from
// barycentric weights computed per pixel in binary64, textures are sampled
// by the wrap and filter formulas in binary64, and pixels are laid over by
// the plain source-over formula.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tambrelo/raster/mesh/triangle.hpp"
#include "tambrelo/raster/surface/buffer.hpp"
#include "tambrelo/raster/surface/screen_mesh.hpp"
#include "tambrelo/raster/texture/texture.hpp"

namespace tambrelo::raster::reference {

struct Vertex {
  double x, y, u, v;
  std::uint32_t color;
};

// Coverage and barycentric weights of one pixel.
struct Hit {
  bool covered = false;
  double w0 = 0, w1 = 0, w2 = 0;
};

class Triangle {
 public:
  Triangle(std::int64_t scale, const std::array<ScreenVertex, 3>& v, float offset_x, float offset_y) : K_(scale) {
    bool finite = true;
    float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (int i = 0; i < 3; ++i) {
      const float x = v[i].x + offset_x;
      const float y = v[i].y + offset_y;
      finite = finite && std::isfinite(x) && std::isfinite(y);
      min_x = i == 0 ? x : std::min(min_x, x);
      max_x = i == 0 ? x : std::max(max_x, x);
      min_y = i == 0 ? y : std::min(min_y, y);
      max_y = i == 0 ? y : std::max(max_y, y);
      vertices_[i] = {x, y, v[i].u, v[i].v, v[i].color};
      X_[i] = fixed(x);
      Y_[i] = fixed(y);
    }
    // Skipped: a box without width or height, a non-finite position, a box
    // over 2^20 pixels, a doubled area that is not positive.
    drawable_ =
        finite && max_x - min_x > 0 && max_y - min_y > 0 && max_x - min_x <= 1048576.0f && max_y - min_y <= 1048576.0f;
    area_ = (X_[1] - X_[0]) * (Y_[2] - Y_[0]) - (X_[2] - X_[0]) * (Y_[1] - Y_[0]);
    drawable_ = drawable_ && area_ > 0;
  }

  // x * K truncated; only finite positions within a 2^20 box are drawn, so
  // saturating at +-2^62 never changes a drawn triangle.
  std::int64_t fixed(float x) const {
    const double t = std::trunc(static_cast<double>(x * static_cast<float>(K_)));
    if (!(std::fabs(t) < 4.6e18)) return std::isnan(t) ? 0 : (t < 0 ? -(std::int64_t{1} << 62) : std::int64_t{1} << 62);
    return static_cast<std::int64_t>(t);
  }

  bool drawable() const { return drawable_; }
  const Vertex& vertex(int i) const { return vertices_[i]; }

  Hit at(std::int64_t px, std::int64_t py) const {
    Hit h;
    if (!drawable_) return h;
    const std::int64_t cx = px * K_ + K_ / 2;
    const std::int64_t cy = py * K_ + K_ / 2;
    const std::int64_t e12 = edge(1, 2, cx, cy);
    const std::int64_t e20 = edge(2, 0, cx, cy);
    const std::int64_t e01 = edge(0, 1, cx, cy);
    h.covered = e12 + bias(1, 2) >= 0 && e20 + bias(2, 0) >= 0 && e01 + bias(0, 1) >= 0;
    h.w0 = static_cast<double>(e12) / static_cast<double>(area_);
    h.w1 = static_cast<double>(e20) / static_cast<double>(area_);
    h.w2 = 1.0 - h.w0 - h.w1;
    return h;
  }

 private:
  std::int64_t edge(int a, int b, std::int64_t cx, std::int64_t cy) const {
    return (X_[b] - X_[a]) * (cy - Y_[a]) - (Y_[b] - Y_[a]) * (cx - X_[a]);
  }
  // Inclusive when the edge runs down, or left along a row.
  std::int64_t bias(int a, int b) const {
    const std::int64_t dy = Y_[b] - Y_[a];
    return dy > 0 || (dy == 0 && X_[b] - X_[a] < 0) ? 0 : -1;
  }

  std::int64_t K_;
  std::array<Vertex, 3> vertices_{};
  std::array<std::int64_t, 3> X_{}, Y_{};
  std::int64_t area_ = 0;
  bool drawable_ = false;
};

inline double channel(std::uint32_t p, int c) { return static_cast<double>((p >> (8 * c)) & 0xFF); }

inline std::uint32_t pack(const std::array<double, 4>& c) {  // 0..255 each, rounded
  std::uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const double v = std::clamp(std::floor(c[k] + 0.5), 0.0, 255.0);
    out |= static_cast<std::uint32_t>(v) << (8 * k);
  }
  return out;
}

inline std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
  const double keep = (255.0 - channel(src, 3)) / 255.0;
  std::array<double, 4> out{};
  for (int c = 0; c < 4; ++c) out[c] = std::min(255.0, channel(src, c) + std::floor(channel(dst, c) * keep + 0.5));
  return pack(out);
}

inline std::uint32_t modulate(std::uint32_t p, std::uint32_t q) {
  std::array<double, 4> out{};
  for (int c = 0; c < 4; ++c) out[c] = channel(p, c) * channel(q, c) / 255.0;
  return pack(out);
}

// The texture read by the wrap and filter formulas, in binary64.
inline std::uint32_t sample(const RasterTexture& t, double u, double v) {
  const int wrap = t.options.wrap_mode;
  const auto wrap_t = [wrap](double x) {
    if (wrap == kWrapRepeat) return x - std::floor(x);
    if (wrap == kWrapMirroredRepeat) {
      const double m = x - 2.0 * std::floor(x / 2.0);
      return m > 1.0 ? 2.0 - m : m;
    }
    return std::clamp(x, 0.0, 1.0);
  };
  const double px = wrap_t(u) * static_cast<double>(t.width);
  const double py = wrap_t(v) * static_cast<double>(t.height);
  const auto w = static_cast<std::int64_t>(t.width);
  const auto h = static_cast<std::int64_t>(t.height);
  const auto index = [wrap](std::int64_t i, std::int64_t n) {
    if (wrap == kWrapRepeat) return ((i % n) + n) % n;
    if (wrap == kWrapMirroredRepeat) {
      const std::int64_t m = ((i % (2 * n)) + 2 * n) % (2 * n);
      return std::min(m, 2 * n - 1 - m);
    }
    return std::clamp<std::int64_t>(i, 0, n - 1);
  };
  const auto texel = [&](std::int64_t x, std::int64_t y) { return t.pixels[index(y, h) * w + index(x, w)]; };
  if (t.options.magnification == kFilterNearest) {
    return texel(std::clamp<std::int64_t>(static_cast<std::int64_t>(px), 0, w - 1),
                 std::clamp<std::int64_t>(static_cast<std::int64_t>(py), 0, h - 1));
  }
  const double qx = px - 0.5, qy = py - 0.5;
  const auto x0 = static_cast<std::int64_t>(std::floor(qx));
  const auto y0 = static_cast<std::int64_t>(std::floor(qy));
  const double fx = qx - static_cast<double>(x0), fy = qy - static_cast<double>(y0);
  std::array<double, 4> out{};
  for (int c = 0; c < 4; ++c) {
    out[c] = (1 - fx) * (1 - fy) * channel(texel(x0, y0), c) + (1 - fx) * fy * channel(texel(x0, y0 + 1), c) +
             fx * (1 - fy) * channel(texel(x0 + 1, y0), c) + fx * fy * channel(texel(x0 + 1, y0 + 1), c);
  }
  return pack(out);
}

// The source one triangle lays over a covered pixel.
inline std::uint32_t source(const Triangle& t, const Hit& h, const RasterTexture& texture) {
  const double w[3] = {h.w0, h.w1, h.w2};
  double u = 0, v = 0;
  std::array<double, 4> colour{};
  for (int i = 0; i < 3; ++i) {
    u += w[i] * t.vertex(i).u;
    v += w[i] * t.vertex(i).v;
    for (int c = 0; c < 4; ++c) colour[c] += w[i] * channel(t.vertex(i).color, c);
  }
  for (double& c : colour) c = std::clamp(c, 0.0, 255.0);
  return modulate(sample(texture, u, v), pack(colour));
}

// Draws the mesh's triangles in order into pixels (width x height) inside
// the clip; every pixel outside stays as it was.
inline void draw(std::int64_t scale, const ScreenMesh& mesh, const RasterTexture& texture, const PixelClip& clip,
                 float offset_x, float offset_y, std::vector<std::uint32_t>& pixels, std::size_t width,
                 std::vector<std::uint8_t>* coverage = nullptr) {
  for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
    const Triangle t(
        scale, {mesh.vertices[mesh.indices[i]], mesh.vertices[mesh.indices[i + 1]], mesh.vertices[mesh.indices[i + 2]]},
        offset_x, offset_y);
    if (!t.drawable()) continue;
    for (std::uint64_t y = clip.y0; y < clip.y1; ++y) {
      for (std::uint64_t x = clip.x0; x < clip.x1; ++x) {
        const Hit h = t.at(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
        if (!h.covered) continue;
        std::uint32_t& p = pixels[y * width + x];
        p = over(source(t, h, texture), p);
        if (coverage != nullptr) ++(*coverage)[y * width + x];
      }
    }
  }
}

}  // namespace tambrelo::raster::reference
