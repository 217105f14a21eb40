// Draws the application icon: a violet rounded square holding a short
// keyboard of three white keys and two black ones, and writes it as an
// 8-bit RGBA PNG of 256 x 256 pixels or of the size asked for (the About
// page's copy is 128). Usage: tambrelo-app-icon <output.png> [size]

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kDesign = 256;  // the artwork's own grid
constexpr int kSamples = 4;   // per axis, for smooth edges

struct Rgba {
  float r, g, b, a;
};

// Inside a rectangle with rounded corners (centre-relative, half sizes).
bool inside_rounded(float x, float y, float left, float top, float right, float bottom, float radius) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const float cx = std::clamp(x, left + radius, right - radius);
  const float cy = std::clamp(y, top + radius, bottom - radius);
  const float dx = x - cx;
  const float dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

Rgba over(Rgba top, Rgba under) {
  const float a = top.a + under.a * (1.0f - top.a);
  if (a <= 0.0f) return {0, 0, 0, 0};
  auto mix = [&](float t, float u) { return (t * top.a + u * under.a * (1.0f - top.a)) / a; };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}

// The colour of one sample point.
Rgba sample(float x, float y) {
  Rgba c{0, 0, 0, 0};
  // The tile: violet, lighter at the top left.
  if (inside_rounded(x, y, 8, 8, 248, 248, 56)) {
    const float t = std::clamp((x + y) / 512.0f, 0.0f, 1.0f);
    c = {(139 + (109 - 139) * t) / 255.0f, (92 + (40 - 92) * t) / 255.0f, (246 + (217 - 246) * t) / 255.0f, 1.0f};
  }
  // Three white keys.
  constexpr float kTop = 64, kBottom = 196, kLeft = 52, kKey = 50, kGap = 5;
  for (int k = 0; k < 3; ++k) {
    const float left = kLeft + k * (kKey + kGap);
    if (inside_rounded(x, y, left, kTop, left + kKey, kBottom, 9)) {
      c = over({0.97f, 0.97f, 0.99f, 1.0f}, c);
    }
  }
  // Two black keys over the gaps.
  for (int k = 0; k < 2; ++k) {
    const float centre = kLeft + (k + 1) * (kKey + kGap) - kGap / 2;
    if (inside_rounded(x, y, centre - 16, kTop - 2, centre + 16, 144, 6)) {
      c = over({0.07f, 0.08f, 0.11f, 1.0f}, c);
    }
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int size = argc == 3 ? std::atoi(argv[2]) : kDesign;
  if ((argc != 2 && argc != 3) || size < 16 || size > 1024) {
    std::fprintf(stderr, "usage: tambrelo-app-icon <output.png> [size from 16 to 1024]\n");
    return 2;
  }
  const float scale = static_cast<float>(kDesign) / static_cast<float>(size);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Rgba s = sample((px + (sx + 0.5f) / kSamples) * scale, (py + (sy + 0.5f) / kSamples) * scale);
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      }
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      const float n = static_cast<float>(kSamples * kSamples);
      auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
      out[0] = a > 0 ? byte(r / a) : 0;
      out[1] = a > 0 ? byte(g / a) : 0;
      out[2] = a > 0 ? byte(b / a) : 0;
      out[3] = byte(a / n);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[1], 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "tambrelo-app-icon: %s\n", image.message);
    return 1;
  }
  return 0;
}
