// Every character of the interface texts has a glyph in the font that draws
// it: Inter for the Latin and Cyrillic tables, the machine's CJK face for the
// Chinese, Japanese and Korean ones.

#include <cstdint>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo {
namespace {

using ui::app_strings;
using ui::AppStrings;
using ui::kAppStringCount;

// The cjk flag picks the face a table is checked against, the fallback font or Inter; name only
// labels failures.
struct Table {
  UiLocale locale;
  const char* name;
  bool cjk;
};
constexpr Table kTables[] = {
    {UiLocale::English, "english", false},
    {UiLocale::SimplifiedChinese, "simplified-chinese", true},
    {UiLocale::TraditionalChinese, "traditional-chinese", true},
    {UiLocale::Japanese, "japanese", true},
    {UiLocale::Korean, "korean", true},
    {UiLocale::German, "german", false},
    {UiLocale::French, "french", false},
    {UiLocale::Spanish, "spanish", false},
    {UiLocale::Portuguese, "portuguese", false},
    {UiLocale::Russian, "russian", false},
};

// The texts are valid UTF-8 (the catalog's own test holds that).
std::set<char32_t> code_points_of(const AppStrings& table) {
  // A set, so a character that many entries repeat is checked or counted once per table.
  std::set<char32_t> out;
  for (std::size_t entry = 0; entry < kAppStringCount; ++entry) {
    const std::string_view text = table[entry];
    for (std::size_t i = 0; i < text.size();) {
      const auto b0 = static_cast<unsigned char>(text[i]);
      // The first byte alone decides the length, with no check for a stray continuation byte or a
      // sequence that ends early. This relies on the texts being valid: a cut sequence would make
      // text[i + k] read past the end.
      const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
      char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
      // Each further byte adds its low six bits. The bytes E3 81 82 start as 0x3, become 0xC1 and
      // end as U+3042.
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      out.insert(cp);
      i += len;
    }
  }
  return out;
}

// Owns a FreeType library and one face opened from memory. FreeType reads the caller's bytes in
// place, so they must outlive this object; copying is disabled because two copies would release
// the same handles twice.
class FreeTypeFace {
 public:
  FreeTypeFace(const std::uint8_t* bytes, std::size_t size, std::uint32_t index) {
    // A constructor can't return the failure, so face_ stays null and ok() reports it.
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Memory_Face(library_, bytes, static_cast<FT_Long>(size), static_cast<FT_Long>(index), &face_) != 0) {
      face_ = nullptr;
    }
  }
  ~FreeTypeFace() {
    // The face goes first: closing the library also destroys the faces opened from it, so the
    // reverse order would release this one twice.
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  bool ok() const { return face_ != nullptr; }
  // FreeType returns glyph index 0 for a character that the face's character map lacks. Call this
  // only after ok() has been checked.
  bool has(char32_t c) const { return FT_Get_Char_Index(face_, c) != 0; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

TEST(CatalogFonts, EveryCharacterHasAGlyphInTheFontThatDrawsIt) {
  const std::optional<FoundFont> cjk_font = find_cjk_fallback_font();
  // Stops the test here, since the lines below dereference the optional.
  ASSERT_TRUE(cjk_font) << "scripts/deps.sh installs fonts-noto-cjk";
  const std::span<const std::uint8_t> inter_bytes = toolkit::embedded_inter_font();
  const FreeTypeFace inter(inter_bytes.data(), inter_bytes.size(), 0);
  // A collection file packs several faces into one block of bytes, so the index must travel with
  // them.
  const FreeTypeFace cjk(cjk_font->bytes.data(), cjk_font->bytes.size(), cjk_font->face_index);
  ASSERT_TRUE(inter.ok());
  ASSERT_TRUE(cjk.ok());
  for (const Table& table : kTables) {
    const FreeTypeFace& face = table.cjk ? cjk : inter;
    for (const char32_t c : code_points_of(app_strings(table.locale))) {
      // The cast makes the code point print as a hexadecimal number; a char32_t can't be written
      // to a narrow stream in C++20.
      EXPECT_TRUE(face.has(c)) << table.name << ": no glyph for U+" << std::hex << std::uint32_t(c)
                               << (table.cjk ? " in " + cjk_font->path : std::string(" in Inter"));
    }
  }
}

TEST(CatalogFonts, DrawingTheJapaneseTextsBringsTheirGlyphsIntoTheAtlas) {
  toolkit::Harness h;
  ASSERT_TRUE(install_app_fonts(h.ctx(), find_cjk_fallback_font()));
  const toolkit::FontId font = toolkit::FontId::proportional(14.0f);
  const AppStrings& japanese = app_strings(UiLocale::Japanese);
  std::shared_ptr<const toolkit::Galley> missing;
  // Laid out before the first count is taken, so the placeholder's own image isn't counted among
  // the new glyphs. The four bytes decode to U+10FFFD.
  h.run([&](toolkit::Context& ctx) {
    // A private-use character no font has: the image every missing glyph gets.
    missing = ctx.layout_single_line("\xF4\x8F\xBF\xBD", font, toolkit::WHITE);
  });
  const std::size_t before = h.ctx().font_atlas_glyph_count();
  // Keeps the galleys alive after the frame, for the image comparison below.
  std::vector<std::shared_ptr<const toolkit::Galley>> lines;
  h.run([&](toolkit::Context& ctx) {
    for (std::size_t entry = 0; entry < kAppStringCount; ++entry) {
      if (!japanese[entry].empty()) lines.push_back(ctx.layout_single_line(japanese[entry], font, toolkit::WHITE));
    }
  });
  std::size_t wide = 0;
  // Counts distinct characters from U+3000 up. Latin letters and digits may add glyphs too, so the
  // growth is only required to be at least this number.
  for (const char32_t c : code_points_of(japanese)) wide += c >= 0x3000 ? 1 : 0;
  const std::size_t after = h.ctx().font_atlas_glyph_count();
  EXPECT_GE(after - before, wide) << "each kana, kanji and full-width mark is a glyph of its own";
  for (const auto& line : lines) {
    for (const toolkit::PlacedGlyph& g : line->glyphs) {
      if (g.chr != U' ') {
        // The glyph count alone can't show which image a character got; sharing the placeholder's
        // image means that no font supplied it.
        EXPECT_NE(g.image, missing->glyphs.at(0).image) << line->text;
      }
    }
  }
  const auto [width, height] = h.ctx().font_atlas_size();
  std::cout << "atlas after the Japanese texts: " << after << " glyphs (" << after - before << " new), " << width
            << " x " << height << " texels, " << width * height * 4 << " bytes\n";
  EXPECT_TRUE(h.ctx().font_load_errors().empty());
}

}  // namespace
}  // namespace tambrelo
