/*
 * Packs glyph coverage into one texture row by row and reports what changed. A caller takes a
 * position from allocate, passes it to write, and the change is later collected through
 * take_delta. The width is fixed at reset while the height can double up to max_side_, so
 * positions stay valid until clear. A refused block sets overflowed_, which stays set until the
 * next reset.
 */
#include "fonts/font_atlas.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo::toolkit::detail {
namespace {

constexpr std::size_t kPadding = 1;
constexpr std::size_t kInitialWidth = 1024;
constexpr std::size_t kInitialHeight = 64;

}  // namespace

FontAtlas::FontAtlas(std::size_t max_side) { reset(max_side); }

void FontAtlas::reset(std::size_t max_side) {
  max_side_ = std::max<std::size_t>(max_side, 64);
  image_ = ColorImage(std::min(kInitialWidth, max_side_), std::min(kInitialHeight, max_side_));
  image_.at(0, 0) = WHITE;
  // The white texel with its padding.
  cursor_x_ = 1 + kPadding;
  cursor_y_ = 0;
  row_height_ = 1;
  blocks_ = 0;
  whole_ = true;
  dirty_ = false;
  overflowed_ = false;
  ++size_version_;
}

void FontAtlas::clear(std::size_t max_side) {
  // reset leaves generation_ alone, so the count moves only here, where positions handed out
  // earlier stop being valid.
  ++generation_;
  reset(max_side);
}

std::optional<std::array<std::size_t, 2>> FontAtlas::allocate(std::size_t w, std::size_t h) {
  // An empty block takes no room and gets the origin, which is the white texel, so its position
  // must not be drawn into.
  if (w == 0 || h == 0) {
    return std::array<std::size_t, 2>{0, 0};
  }
  if (w > image_.width) {
    overflowed_ = true;
    return std::nullopt;
  }
  // A row is closed at its tallest block: if that is 12 texels high, the next row starts 13 lower.
  if (cursor_x_ + w > image_.width) {
    cursor_y_ += row_height_ + kPadding;
    cursor_x_ = 0;
    row_height_ = 0;
  }
  std::size_t needed = cursor_y_ + h;
  if (needed > image_.height) {
    std::size_t new_height = image_.height;
    // With a height of 64 and 150 rows needed this goes to 128, then 256; the last step is cut to
    // max_side_.
    while (new_height < needed && new_height < max_side_) {
      new_height = std::min(new_height * 2, max_side_);
    }
    if (new_height < needed) {
      overflowed_ = true;
      return std::nullopt;
    }
    // Growing keeps every texel where it was; the texture is sent whole.
    image_.pixels.resize(image_.width * new_height, TRANSPARENT);
    image_.height = new_height;
    whole_ = true;
    ++size_version_;
  }
  std::array<std::size_t, 2> pos{cursor_x_, cursor_y_};
  cursor_x_ += w + kPadding;
  row_height_ = std::max(row_height_, h);
  ++blocks_;
  return pos;
}

void FontAtlas::write(std::array<std::size_t, 2> pos, std::size_t w, std::size_t h, const std::uint8_t* coverage,
                      const AlphaFromCoverage& mapping) {
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t a = mapping.alpha(coverage[y * w + x]);
      image_.at(pos[0] + x, pos[1] + y) = Color32::from_white_alpha(a);
    }
  }
  if (!dirty_) {
    dirty_min_x_ = pos[0];
    dirty_min_y_ = pos[1];
    dirty_max_x_ = pos[0] + w;
    dirty_max_y_ = pos[1] + h;
    dirty_ = true;
  } else {
    dirty_min_x_ = std::min(dirty_min_x_, pos[0]);
    dirty_min_y_ = std::min(dirty_min_y_, pos[1]);
    dirty_max_x_ = std::max(dirty_max_x_, pos[0] + w);
    dirty_max_y_ = std::max(dirty_max_y_, pos[1] + h);
  }
}

float FontAtlas::fill_ratio() const {
  return static_cast<float>(cursor_y_ + row_height_) / static_cast<float>(image_.height);
}

std::optional<ImageDelta> FontAtlas::take_delta() {
  TextureOptions options = TextureOptions::linear();
  // The whole image already holds every patch written so far, so the dirty rectangle is dropped
  // with it.
  if (whole_) {
    whole_ = false;
    dirty_ = false;
    return ImageDelta{image_, options, std::nullopt};
  }
  if (!dirty_) {
    return std::nullopt;
  }
  dirty_ = false;
  ImageDelta delta{image_.region(dirty_min_x_, dirty_min_y_, dirty_max_x_ - dirty_min_x_, dirty_max_y_ - dirty_min_y_),
                   options, std::array<std::size_t, 2>{dirty_min_x_, dirty_min_y_}};
  return delta;
}

}  // namespace tambrelo::toolkit::detail
