#pragma once
// The font texture: premultiplied white glyph coverage packed in rows, with
// opaque white at texel (0, 0) for untextured shapes. New glyphs are written
// in place and reported as patches; a new, grown or cleared atlas is reported
// once as a whole image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tambrelo/toolkit/style.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit::detail {

class FontAtlas {
 public:
  explicit FontAtlas(std::size_t max_side);

  // Place of a w x h block, growing the texture when needed; none when it
  // cannot fit even at the largest size.
  std::optional<std::array<std::size_t, 2>> allocate(std::size_t w, std::size_t h);
  // Writes coverage (w x h bytes) at pos through the coverage-to-alpha mapping.
  void write(std::array<std::size_t, 2> pos, std::size_t w, std::size_t h, const std::uint8_t* coverage,
             const AlphaFromCoverage& mapping);
  // Empties the atlas (a new generation): everything is sent again.
  void clear(std::size_t max_side);

  std::size_t width() const { return image_.width; }
  std::size_t height() const { return image_.height; }
  const ColorImage& image() const { return image_; }
  std::uint64_t generation() const { return generation_; }
  // Bumped whenever the texture's size changes (texture coordinates move).
  std::uint64_t size_version() const { return size_version_; }
  // Glyph blocks placed since the last clear.
  std::size_t block_count() const { return blocks_; }
  // Fraction of rows in use.
  float fill_ratio() const;
  bool overflowed() const { return overflowed_; }

  // The change since the last call: the whole image, a patch of the rows and
  // columns written, or nothing.
  std::optional<ImageDelta> take_delta();

 private:
  void reset(std::size_t max_side);

  ColorImage image_;
  std::size_t max_side_;
  std::size_t cursor_x_ = 0;
  std::size_t cursor_y_ = 0;
  std::size_t row_height_ = 0;
  std::size_t blocks_ = 0;
  bool whole_ = true;
  bool overflowed_ = false;
  std::size_t dirty_min_x_ = 0, dirty_min_y_ = 0, dirty_max_x_ = 0, dirty_max_y_ = 0;  // max exclusive
  bool dirty_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t size_version_ = 0;
};

}  // namespace tambrelo::toolkit::detail
