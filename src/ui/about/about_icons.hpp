#pragma once
// The program's raster icons (the About page, the top bar's logo): PNGs
// embedded at build time, decoded and uploaded once when the application is
// created, then only drawn.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/base/result.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::ui {

inline constexpr std::string_view kOwnIconName = "about-tambrelo";

struct ProductIcon {
  std::string key;
  toolkit::TextureHandle texture;
};

struct AboutIcons {
  toolkit::TextureHandle own;         // the program's own icon
  std::vector<ProductIcon> products;  // the maker's other products (none are listed)

  // The first product icon whose key equals the key byte for byte, else own.
  const toolkit::TextureHandle& product_icon(std::string_view key) const;
};

// Decodes PNG bytes into straight-alpha RGBA; fails with the decoder's text.
Result<toolkit::ColorImage> decode_png_image(std::span<const std::uint8_t> png);

// Decodes and uploads one icon under its name (linear filtering, clamped
// edges, no mipmaps); bytes that do not decode stop the program with
// "bundled product icon {name} is invalid: {cause}".
toolkit::TextureHandle load_embedded_icon(toolkit::Context& ctx, std::string_view name,
                                          std::span<const std::uint8_t> png);

// The own icon first, then each product icon in list order.
AboutIcons load_about_icons(toolkit::Context& ctx);

// The own icon's embedded bytes: 128 x 128 RGBA.
std::span<const std::uint8_t> embedded_own_icon_png();

}  // namespace tambrelo::ui
