/*
 * Turns a frame of premultiplied pixel words into straight RGBA bytes and has libpng write them to
 * a file in one call. File names are placed under a directory fixed at compile time.
 */
#pragma once
// Pictures beside the test program, for people to look at.

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tambrelo::raster::test {

inline std::string picture_path(const std::string& name) {
  return std::string(TAMBRELO_RASTER_PICTURE_DIR) + "/" + name;
}

// Premultiplied words (c0 = red) written as straight RGBA.
inline bool write_png(const std::string& path, const std::vector<std::uint32_t>& pixels, std::size_t width,
                      std::size_t height) {
  std::vector<std::uint8_t> rgba(pixels.size() * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint32_t p = pixels[i];
    const unsigned a = p >> 24;
    for (unsigned c = 0; c < 3; ++c) {
      const unsigned v = (p >> (8 * c)) & 0xFF;
      // Division by alpha, rounded to nearest: v 64 at a 128 gives (16320 + 64) / 128 = 128. A
      // colour above its alpha would pass 255 and is capped.
      rgba[i * 4 + c] = static_cast<std::uint8_t>(a == 0 ? v : std::min(255u, (v * 255 + a / 2) / a));
    }
    // Colour with zero alpha would be invisible in a viewer, so it is written opaque.
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(a == 0 && (p & 0xFFFFFF) != 0 ? 255 : a);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), static_cast<png_int_32>(width * 4), nullptr) !=
         0;
}

}  // namespace tambrelo::raster::test
