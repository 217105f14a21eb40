/*
 * Turns embedded PNG bytes into textures and looks icons up by key. load_about_icons passes the
 * own icon's bytes to load_embedded_icon, which decodes them with libpng's simplified API and
 * uploads the pixels through the context. It leaves the product list empty, so lookups on its
 * result give the own icon.
 */
#include "ui/about/about_icons.hpp"

#include <png.h>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::ui {

const toolkit::TextureHandle& AboutIcons::product_icon(std::string_view key) const {
  for (const ProductIcon& p : products) {
    if (p.key == key) return p.texture;
  }
  return own;
}

Result<toolkit::ColorImage> decode_png_image(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<std::uint8_t> rgba;
  bool decoded = png_image_begin_read_from_memory(&image, png.data(), png.size()) != 0;
  if (decoded) {
    // The format is set between the two calls because PNG_IMAGE_SIZE depends on it: 128 x 128 in
    // RGBA needs 65,536 bytes.
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 tells libpng that the rows are tightly packed.
    decoded = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
  }
  // The message lives in the image record until it is freed.
  std::string message = decoded ? std::string() : std::string(image.message);
  png_image_free(&image);
  if (!decoded) return fail(message.empty() ? std::string("not a PNG image") : message);
  return toolkit::ColorImage::from_rgba_unmultiplied(image.width, image.height, rgba);
}

toolkit::TextureHandle load_embedded_icon(toolkit::Context& ctx, std::string_view name,
                                          std::span<const std::uint8_t> png) {
  Result<toolkit::ColorImage> image = decode_png_image(png);
  if (!image) stop_program_fmt("bundled product icon {} is invalid: {}", name, image.error().message);
  constexpr toolkit::TextureOptions kOptions{toolkit::TextureFilter::Linear, toolkit::TextureFilter::Linear,
                                             toolkit::TextureWrapMode::ClampToEdge, std::nullopt};
  return ctx.load_texture(std::string(name), std::move(*image), kOptions);
}

AboutIcons load_about_icons(toolkit::Context& ctx) {
  AboutIcons icons;
  icons.own = load_embedded_icon(ctx, kOwnIconName, embedded_own_icon_png());
  return icons;
}

}  // namespace tambrelo::ui
