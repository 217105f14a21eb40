/*
 * Paints tessellated meshes into an array of float pixels on the CPU, so a test can assert on
 * colour and coverage without a GPU. Textures go in first through apply; draw then walks the
 * primitives in order, scales positions and clips from points to pixels, and blends one triangle
 * after another over what the canvas already holds. A texture missing at that moment samples as
 * opaque white, so calling draw before apply changes the result without an error. Later draws add
 * to the same pixels.
 */
#pragma once
// A reference rasteriser for the tests: samples every triangle at pixel
// centres (top-left rule, so shared edges count once), blends premultiplied
// source-over, and samples textures nearest. Slow and plain on purpose.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "tambrelo/toolkit/tessellator.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit::testing {

struct Pixel {
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0..1
};

class Canvas {
 public:
  Canvas(int w, int h, Pixel background = {}) : w_(w), h_(h), px_(static_cast<std::size_t>(w * h), background) {}

  int width() const { return w_; }
  int height() const { return h_; }
  // Rows lie one after another, so (3, 2) on a 64-wide canvas is element 131. There is no range
  // check: callers keep x and y inside the canvas.
  const Pixel& at(int x, int y) const { return px_[static_cast<std::size_t>(y * w_ + x)]; }
  float alpha(int x, int y) const { return at(x, y).a; }

  void set_texture(TextureId id, const ImageDelta& d) {
    // A delta with a position patches part of a stored image and is dropped if the texture is
    // unknown; one without replaces the whole image.
    if (d.pos) {
      auto it = textures_.find(key(id));
      if (it == textures_.end()) return;
      for (std::size_t y = 0; y < d.image.height; ++y)
        for (std::size_t x = 0; x < d.image.width; ++x)
          it->second.at((*d.pos)[0] + x, (*d.pos)[1] + y) = d.image.at(x, y);
    } else {
      textures_[key(id)] = d.image;
    }
  }
  void apply(const TexturesDelta& delta) {
    for (const auto& [id, d] : delta.set) set_texture(id, d);
  }

  void draw(const std::vector<ClippedPrimitive>& prims, float ppp) {
    for (const ClippedPrimitive& p : prims) {
      const auto* mesh = std::get_if<Mesh>(&p.primitive);
      if (!mesh) continue;
      Rect clip{p.clip_rect.min * ppp, p.clip_rect.max * ppp};
      for (std::size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
        triangle(*mesh, mesh->vertices[mesh->indices[t]], mesh->vertices[mesh->indices[t + 1]],
                 mesh->vertices[mesh->indices[t + 2]], clip, ppp);
      }
    }
  }

 private:
  // The kind sits in the lowest bit: number 3 of kind 1 gives 7. Keys stay distinct as long as
  // kind is 0 or 1.
  static std::uint64_t key(TextureId id) { return (id.number << 1) | static_cast<std::uint64_t>(id.kind); }

  Pixel sample(TextureId id, Pos2 uv) const {
    auto it = textures_.find(key(id));
    if (it == textures_.end()) return {1, 1, 1, 1};
    const ColorImage& im = it->second;
    // A u of 1.0 on a 4-wide image gives 4, which the clamp brings back to the last texel, 3.
    int x = std::clamp(static_cast<int>(uv.x * static_cast<float>(im.width)), 0, static_cast<int>(im.width) - 1);
    int y = std::clamp(static_cast<int>(uv.y * static_cast<float>(im.height)), 0, static_cast<int>(im.height) - 1);
    Color32 c = im.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
  }

  // Twice the signed area of a, b, p: (0,0), (1,0), (0,1) gives +1. Doubles keep the rounding
  // small, since owns depends on the sign and on exact zero.
  static double edge(Pos2 a, Pos2 b, Pos2 p) {
    return (static_cast<double>(b.x) - a.x) * (static_cast<double>(p.y) - a.y) -
           (static_cast<double>(b.y) - a.y) * (static_cast<double>(p.x) - a.x);
  }
  // Top-left rule for a triangle of positive area (y down).
  static bool owns(Pos2 a, Pos2 b, double w) {
    if (w > 0) return true;
    if (w < 0) return false;
    // Two neighbours walk a shared edge in opposite directions, so for a centre exactly on it this
    // test holds for one of them and fails for the other.
    bool top = a.y == b.y && b.x < a.x;
    bool left = b.y < a.y;
    return top || left;
  }

  void triangle(const Mesh& mesh, Vertex v0, Vertex v1, Vertex v2, Rect clip, float ppp) {
    Pos2 p0 = v0.pos * ppp, p1 = v1.pos * ppp, p2 = v2.pos * ppp;
    double area = edge(p0, p1, p2);
    if (area == 0) return;
    // A negative area means the other winding. Swapping vertices and positions together keeps
    // colours and uvs with their corners.
    if (area < 0) {
      std::swap(v1, v2);
      std::swap(p1, p2);
      area = -area;
    }
    int x0 = std::max(0, static_cast<int>(std::floor(std::min({p0.x, p1.x, p2.x}))));
    int x1 = std::min(w_ - 1, static_cast<int>(std::ceil(std::max({p0.x, p1.x, p2.x}))));
    int y0 = std::max(0, static_cast<int>(std::floor(std::min({p0.y, p1.y, p2.y}))));
    int y1 = std::min(h_ - 1, static_cast<int>(std::ceil(std::max({p0.y, p1.y, p2.y}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        Pos2 c{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
        // The far edges are left out: with a clip ending at 20.5, the centre 20.5 is skipped, and
        // a clip that starts there can take it without the pixel being drawn twice.
        if (!clip.contains(c) || c.x == clip.max.x || c.y == clip.max.y) continue;
        // Each weight comes from the edge opposite its vertex, so after the division by area the
        // three sum to 1.
        double w0 = edge(p1, p2, c), w1 = edge(p2, p0, c), w2 = edge(p0, p1, c);
        if (!owns(p1, p2, w0) || !owns(p2, p0, w1) || !owns(p0, p1, w2)) continue;
        float b0 = static_cast<float>(w0 / area), b1 = static_cast<float>(w1 / area),
              b2 = static_cast<float>(w2 / area);
        auto lerp = [&](std::uint8_t a, std::uint8_t b, std::uint8_t d) { return (a * b0 + b * b1 + d * b2) / 255.0f; };
        Pixel col{lerp(v0.color.r, v1.color.r, v2.color.r), lerp(v0.color.g, v1.color.g, v2.color.g),
                  lerp(v0.color.b, v1.color.b, v2.color.b), lerp(v0.color.a, v1.color.a, v2.color.a)};
        Pos2 uv = v0.uv * b0 + v1.uv * b1 + v2.uv * b2;
        Pixel t = sample(mesh.texture_id, uv);
        Pixel src{col.r * t.r, col.g * t.g, col.b * t.b, col.a * t.a};
        Pixel& d = px_[static_cast<std::size_t>(y * w_ + x)];
        d = {src.r + d.r * (1 - src.a), src.g + d.g * (1 - src.a), src.b + d.b * (1 - src.a),
             src.a + d.a * (1 - src.a)};
      }
    }
  }

  int w_, h_;
  std::vector<Pixel> px_;
  std::map<std::uint64_t, ColorImage> textures_;
};

}  // namespace tambrelo::toolkit::testing
