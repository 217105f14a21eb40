#pragma once
// One registered font opened with FreeType at its design coordinates.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "tambrelo/base/result.hpp"
#include "tambrelo/toolkit/fonts.hpp"

namespace tambrelo::toolkit::detail {

// FreeType's library object; one per font system.
class FtLibrary {
 public:
  FtLibrary();
  ~FtLibrary();
  FtLibrary(const FtLibrary&) = delete;
  FtLibrary& operator=(const FtLibrary&) = delete;
  FT_Library get() const { return library_; }
  bool ok() const { return library_ != nullptr; }

 private:
  FT_Library library_ = nullptr;
};

std::string freetype_error_text(FT_Error error);

// An 8-bit coverage bitmap of one glyph and where it sits.
struct GlyphBitmap {
  int width = 0;
  int height = 0;
  int left = 0;  // pixels right of the pen
  int top = 0;   // pixels below the baseline (negative: above)
  std::vector<std::uint8_t> coverage;
};

class FontFace {
 public:
  // Opens the face and applies the coordinates; fails with the cause.
  static Result<std::unique_ptr<FontFace>> open(FT_Library library, const FontData& data);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  // 0 when the font has no glyph for the character.
  std::uint32_t glyph_index(char32_t c) const;
  // Vertical metrics in pixels at a pixel size (before the tweak's offsets).
  float ascent_px(float size_px) const;
  float descent_px(float size_px) const;  // negative: below the baseline
  float line_height_px(float size_px) const;
  // Unhinted advance in pixels.
  float advance_px(std::uint32_t glyph, float size_px, bool hinting);
  float kerning_px(std::uint32_t left, std::uint32_t right, float size_px);
  // Rasterised glyph; an empty bitmap for a glyph without ink or on failure.
  GlyphBitmap render(std::uint32_t glyph, float size_px, bool hinting);

  const FontTweak& tweak() const { return tweak_; }

 private:
  FontFace(FT_Face face, std::shared_ptr<const void> owner, FontTweak tweak);
  bool set_size(float size_px);

  FT_Face face_ = nullptr;
  std::shared_ptr<const void> owner_;
  FontTweak tweak_;
  long size_64_ = -1;  // the char size last set, 26.6 pixels
};

}  // namespace tambrelo::toolkit::detail
