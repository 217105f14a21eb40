/*
 * Keeps a converted copy of the toolkit's textures, keyed by id, as 32-bit pixels with red and
 * blue exchanged on request. apply_texture_sets hands a delta with a position to write_patch and
 * one without to replace_image, and a delta that took effect gives its id a new generation number.
 * The texture map and the generation map are filled and erased together, so a caller can compare
 * generations to learn whether a texture was written since it last looked. Readers get a null
 * pointer or 0 for an absent id.
 */
#include "tambrelo/raster/texture/texture_store.hpp"

#include <algorithm>
#include <limits>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/raster/surface/buffer.hpp"

namespace tambrelo::raster {
namespace {

// Kept as size_t so that replace_image can cap a size before it narrows it to 32 bits.
constexpr std::size_t kLargestIndex = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

std::uint8_t filter_code(toolkit::TextureFilter filter) { return static_cast<std::uint8_t>(filter); }

// The patch (x, y, w, h) lies inside a width x height texture.
bool fits_inside(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::size_t width, std::size_t height) {
  // Comparing w with width - x avoids the sum x + w, which could wrap; the first test makes the
  // subtraction valid. In a texture 64 wide, x = 60 accepts w = 4 and refuses w = 5.
  return x <= width && w <= width - x && y <= height && h <= height - y;
}

}  // namespace

RasterTextureOptions raster_texture_options(const toolkit::TextureOptions& options) noexcept {
  return {filter_code(options.magnification), filter_code(options.minification),
          static_cast<std::uint8_t>(options.wrap_mode),
          options.mipmap_mode ? filter_code(*options.mipmap_mode) : kNoMipmap};
}

TextureStore::TextureStore(bool swap_red_blue, std::uint64_t generation_counter) noexcept
    : swap_red_blue_(swap_red_blue), generation_counter_(generation_counter) {}

void TextureStore::apply_texture_sets(std::span<const std::pair<toolkit::TextureId, toolkit::ImageDelta>> set) {
  for (const auto& [id, delta] : set) {
    const toolkit::ColorImage& image = delta.image;
    // A product too large for size_t saturates rather than wrapping to a small number that the
    // pixel count might happen to match.
    const std::size_t expected = saturating_mul(image.width, image.height);
    if (image.pixels.size() != expected) {
      stop_program_fmt("assertion failed: image pixel count {} differs from width x height {}", image.pixels.size(),
                       expected);
    }
    const bool changed = delta.pos ? write_patch(id, delta) : replace_image(id, delta);
    // A dropped delta leaves the stored texture as it was, so its generation stays too.
    if (changed) next_generation(id);
  }
}

bool TextureStore::write_patch(toolkit::TextureId id, const toolkit::ImageDelta& delta) {
  auto found = textures_.find(id);
  if (found == textures_.end()) return false;
  RasterTexture& texture = found->second;
  const toolkit::ColorImage& image = delta.image;
  const auto [x, y] = *delta.pos;
  // Half a glyph would be worse than none: a patch that sticks out is dropped.
  if (!fits_inside(x, y, image.width, image.height, texture.width, texture.height)) return false;

  for (std::size_t r = 0; r < image.height; ++r) {
    const toolkit::Color32* from = image.pixels.data() + r * image.width;
    // Rows are stored without padding: in a texture 64 wide, row 1 of a patch at (3, 2) starts at
    // texel 3 * 64 + 3 = 195.
    std::uint32_t* to = texture.pixels.data() + (y + r) * texture.width + x;
    for (std::size_t c = 0; c < image.width; ++c) to[c] = pixel_from_color(from[c], swap_red_blue_);
  }
  // The copy of texel 0 must follow the patch, which may have covered it. Texel 0 exists because
  // replace_image refuses empty images.
  texture.first_pixel = texture.pixels[0];
  texture.options = raster_texture_options(delta.options);
  return true;
}

bool TextureStore::replace_image(toolkit::TextureId id, const toolkit::ImageDelta& delta) {
  const toolkit::ColorImage& image = delta.image;
  // A texture has at least one texel: an empty image has no pixel 0.
  if (image.width == 0 || image.height == 0) return false;

  RasterTexture texture;
  texture.pixels.reserve(image.pixels.size());
  for (toolkit::Color32 c : image.pixels) texture.pixels.push_back(pixel_from_color(c, swap_red_blue_));
  texture.width = image.width;
  texture.height = image.height;
  texture.width_f = static_cast<float>(image.width);
  texture.height_f = static_cast<float>(image.height);
  texture.options = raster_texture_options(delta.options);
  texture.first_pixel = texture.pixels[0];
  texture.max_x = static_cast<std::int32_t>(std::min<std::size_t>(image.width - 1, kLargestIndex));
  texture.max_y = static_cast<std::int32_t>(std::min<std::size_t>(image.height - 1, kLargestIndex));
  textures_.insert_or_assign(id, std::move(texture));
  return true;
}

void TextureStore::next_generation(toolkit::TextureId id) {
  // Checked before the increment, because a wrapped counter would hand out 0, the answer for an
  // absent id, and then numbers already used.
  TAMBRELO_INVARIANT(generation_counter_ != std::numeric_limits<std::uint64_t>::max(), "texture generations exhausted");
  ++generation_counter_;
  generations_.insert_or_assign(id, generation_counter_);
}

void TextureStore::free_textures(std::span<const toolkit::TextureId> ids) {
  for (const toolkit::TextureId& id : ids) {
    textures_.erase(id);
    // The counter itself is not reset, so an id that is freed and set again gets a number it never
    // had before.
    generations_.erase(id);
  }
}

std::uint64_t TextureStore::generation(toolkit::TextureId id) const noexcept {
  auto found = generations_.find(id);
  return found == generations_.end() ? 0 : found->second;
}

std::size_t TextureStore::bytes() const noexcept {
  std::size_t total = 0;
  // Counts capacity, not size, so reserved but unused room is included.
  for (const auto& [id, texture] : textures_) total += texture.pixels.capacity() * sizeof(std::uint32_t);
  return total;
}

const RasterTexture* TextureStore::texture(toolkit::TextureId id) const noexcept {
  auto found = textures_.find(id);
  return found == textures_.end() ? nullptr : &found->second;
}

}  // namespace tambrelo::raster
