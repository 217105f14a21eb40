/*
 * Supplies the inputs and the failure reports for the rasteriser tests. fixture_store fills a
 * texture store with a fixed set of images under the ids declared here, mesh_of and triangle build
 * meshes that refer to those ids, and a Canvas gives the pixels to draw into. The remaining
 * helpers work out the expected clip, measure how far two pixels lie apart and write pictures of a
 * mismatch.
 */
#pragma once
// Surfaces, textures and meshes for the rasteriser's tests.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "png_writer.hpp"
#include "reference_raster.hpp"
#include "tambrelo/raster/mesh/render.hpp"
#include "tambrelo/raster/texture/texture_store.hpp"
#include "tambrelo/toolkit/tessellator.hpp"

namespace tambrelo::raster::test {

// Owns its pixels. surface() returns a view into them, so the canvas must outlive the view and the
// vector must not be resized while one is in use.
struct Canvas {
  Canvas(std::size_t w, std::size_t h, std::uint32_t fill = 0) : width(w), height(h), pixels(w * h, fill) {}
  PixelSurface surface() { return PixelSurface(pixels.data(), pixels.size(), width, height); }
  std::size_t width, height;
  std::vector<std::uint32_t> pixels;
};

// These ids mean something just for a store filled by fixture_store; the size, filter and wrap
// mode noted beside them are set there.
inline constexpr toolkit::TextureId kWhite = toolkit::kFontTexture;                // opaque white everywhere
inline constexpr toolkit::TextureId kSmooth = toolkit::TextureId::user(1);         // 64 x 64, linear, clamp
inline constexpr toolkit::TextureId kSmoothNearest = toolkit::TextureId::user(2);  // the same, nearest, repeat
inline constexpr toolkit::TextureId kSmoothMirror = toolkit::TextureId::user(3);   // the same, linear, mirrored
inline constexpr toolkit::TextureId kChecker = toolkit::TextureId::user(4);        // 64 x 64 of 8 x 8 squares, nearest

// Neighbouring texels differ by at most 2 in every channel.
inline toolkit::ColorImage smooth_image() {
  toolkit::ColorImage image(64, 64);
  for (std::size_t y = 0; y < 64; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      // x + y is at most 126, so alpha runs from 255 down to 129 without wrapping. Twice x or y is
      // at most 126 and blue is half of alpha, so no colour exceeds its alpha, as premultiplied
      // pixels require.
      const auto a = static_cast<std::uint8_t>(255 - x - y);
      const auto r = static_cast<std::uint8_t>(std::min<std::size_t>(a, 2 * x));
      const auto g = static_cast<std::uint8_t>(std::min<std::size_t>(a, 2 * y));
      image.at(x, y) = toolkit::Color32::from_rgba_premultiplied(r, g, static_cast<std::uint8_t>(a / 2), a);
    }
  }
  return image;
}

inline TextureStore fixture_store(bool swap_red_blue = false) {
  using toolkit::TextureFilter;
  using toolkit::TextureWrapMode;
  // One filter serves for both magnification and minification, and no mipmap mode is set.
  const auto opts = [](TextureFilter f, TextureWrapMode w) { return toolkit::TextureOptions{f, f, w, std::nullopt}; };
  toolkit::ColorImage checker(64, 64);
  for (std::size_t y = 0; y < 64; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      // The parity of the square's column plus row picks the colour: texel (0, 0) gives 0 and is
      // translucent, (8, 0) gives 1 and is white, (8, 8) gives 2 and is translucent again.
      checker.at(x, y) =
          ((x / 8 + y / 8) % 2) ? toolkit::WHITE : toolkit::Color32::from_rgba_premultiplied(0, 40, 80, 160);
    }
  }
  TextureStore store(swap_red_blue);
  std::vector<std::pair<toolkit::TextureId, toolkit::ImageDelta>> set;
  set.push_back({kWhite, {toolkit::ColorImage(4, 4, toolkit::WHITE), toolkit::TextureOptions::linear(), std::nullopt}});
  set.push_back({kSmooth, {smooth_image(), opts(TextureFilter::Linear, TextureWrapMode::ClampToEdge), std::nullopt}});
  set.push_back(
      {kSmoothNearest, {smooth_image(), opts(TextureFilter::Nearest, TextureWrapMode::Repeat), std::nullopt}});
  set.push_back(
      {kSmoothMirror, {smooth_image(), opts(TextureFilter::Linear, TextureWrapMode::MirroredRepeat), std::nullopt}});
  set.push_back({kChecker, {checker, opts(TextureFilter::Nearest, TextureWrapMode::ClampToEdge), std::nullopt}});
  // Applied in a single call; with no position in any delta, each image is stored whole.
  store.apply_texture_sets(set);
  return store;
}

// Indices count into vertices, three to a triangle, and are stored as given.
inline ScreenMesh mesh_of(toolkit::TextureId id, std::vector<ScreenVertex> vertices,
                          std::vector<std::uint32_t> indices) {
  ScreenMesh m;
  m.texture_id = id;
  m.vertices = std::move(vertices);
  m.indices = std::move(indices);
  return m;
}

// Keeps the corners in the order given, so the winding is the caller's choice.
inline ScreenMesh triangle(toolkit::TextureId id, const std::array<ScreenVertex, 3>& v) {
  return mesh_of(id, {v[0], v[1], v[2]}, {0, 1, 2});
}

inline std::int64_t scale_of(RasterPrecision p) { return p == RasterPrecision::Fine ? kFineScale : kCoarseScale; }

// A primitive's clip in pixels, and in whole pixels as the rasteriser cuts it.
inline toolkit::Rect scaled_clip(const toolkit::ClippedPrimitive& c, float ppp) {
  return {c.clip_rect.min * ppp, c.clip_rect.max * ppp};
}

inline PixelClip reference_clip(const toolkit::Rect& c, std::size_t w, std::size_t h) {
  const auto conv = [](double v, double limit) {
    // NaN becomes 0 first, because std::clamp would pass it through, and converting NaN or an
    // out-of-range double to an integer is undefined. Infinity ends up at the limit.
    return static_cast<std::uint64_t>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, limit));
  };
  // The minimum is cut down and the maximum rounded up, so a partly covered pixel belongs to the
  // clip: 10.3 to 20.2 becomes 10 to 21, end excluded.
  return {conv(std::trunc(c.min.x), static_cast<double>(w)), conv(std::trunc(c.min.y), static_cast<double>(h)),
          conv(std::ceil(c.max.x), static_cast<double>(w)), conv(std::ceil(c.max.y), static_cast<double>(h))};
}

inline std::string precision_name(RasterPrecision p) { return p == RasterPrecision::Fine ? "fine" : "coarse"; }

// Largest difference of one channel between two pixels.
inline int channel_distance(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int c = 0; c < 4; ++c) {
    // The bytes become int before the subtraction, which would wrap in unsigned arithmetic: 0x10
    // against 0x13 gives 3.
    const int d = std::abs(static_cast<int>((a >> (8 * c)) & 0xFF) - static_cast<int>((b >> (8 * c)) & 0xFF));
    worst = std::max(worst, d);
  }
  return worst;
}

// On a mismatch: the expected and actual pictures and their difference,
// amplified (pixels whose coverage differs in one signal colour), beside
// the test program; the message names them.
inline std::string picture_mismatch(const std::string& name, const std::vector<std::uint32_t>& expected,
                                    const std::vector<std::uint32_t>& actual, const std::vector<bool>& coverage_differs,
                                    std::size_t width, std::size_t height) {
  // Both pictures must have the same size, since the loop indexes them by the length of expected.
  std::vector<std::uint32_t> diff(expected.size());
  for (std::size_t i = 0; i < diff.size(); ++i) {
    // An empty vector means that the caller has no marks; otherwise it needs one entry for each
    // pixel.
    if (!coverage_differs.empty() && coverage_differs[i]) {
      diff[i] = 0xFFFF00FF;  // magenta
      continue;
    }
    // Times 64 makes small errors visible: a difference of 1 shows as grey 64, 3 as 192, and 4 or
    // more as full white.
    const auto d = static_cast<std::uint32_t>(std::min(255, channel_distance(expected[i], actual[i]) * 64));
    diff[i] = 0xFF000000u | d | d << 8 | d << 16;
  }
  const std::string e = picture_path(name + "-expected.png");
  const std::string a = picture_path(name + "-actual.png");
  const std::string d = picture_path(name + "-difference.png");
  write_png(e, expected, width, height);
  write_png(a, actual, width, height);
  write_png(d, diff, width, height);
  return "see " + e + ", " + a + " and " + d;
}

}  // namespace tambrelo::raster::test
