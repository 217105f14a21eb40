#pragma once
// Laid-out text: a galley is one line of text in one font and colour, with
// every glyph placed and its image in the font atlas. Galleys are made by the
// context (Context::layout_single_line) and shared, never changed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/toolkit/geometry.hpp"

namespace tambrelo::toolkit {

// A glyph's bitmap in the atlas, in pixels: its texel rectangle and the offset
// of its top-left corner from the pen position on the baseline (y down).
struct GlyphImage {
  std::uint16_t atlas_x = 0;
  std::uint16_t atlas_y = 0;
  std::uint16_t width = 0;  // 0 for a glyph without ink (space)
  std::uint16_t height = 0;
  std::int16_t left = 0;
  std::int16_t top = 0;
  bool operator==(const GlyphImage&) const = default;
};

struct PlacedGlyph {
  char32_t chr = 0;
  std::uint32_t byte_index = 0;  // where the character starts in the text
  float x = 0.0f;                // pen position, points from the galley's left
  float advance = 0.0f;          // points
  GlyphImage image;
};

struct Galley {
  std::string text;
  FontId font_id;
  Color32 color;        // the colour it was laid out in
  Vec2 size;            // points: advance width by row height
  float ascent = 0.0f;  // points from the top to the baseline
  float pixels_per_point = 1.0f;
  std::uint64_t atlas_generation = 0;  // the atlas the glyph images refer to
  std::vector<PlacedGlyph> glyphs;     // one per character

  bool is_empty() const { return text.empty(); }
  std::size_t char_count() const { return glyphs.size(); }
  Rect rect() const { return {{0.0f, 0.0f}, size}; }
  // The x (points) of the boundary before character n; n at or past the end
  // gives the width.
  float x_of_char(std::size_t n) const;
};

// Code points in UTF-8 text; an invalid byte counts as one character.
std::size_t char_count(std::string_view text);
// The first n characters, never cut inside a UTF-8 sequence.
std::string_view first_chars(std::string_view text, std::size_t n);
// Decodes one character at text[i] and advances i; an invalid byte gives
// U+FFFD and advances by one.
char32_t decode_utf8(std::string_view text, std::size_t& i);

}  // namespace tambrelo::toolkit
