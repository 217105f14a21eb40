#pragma once
// The context's fonts: the opened faces of the definitions, the families
// resolved to faces, per-size glyph tables, the atlas and a cache of the
// galleys laid out in the last frame. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/font_atlas.hpp"
#include "fonts/font_face.hpp"
#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/toolkit/style.hpp"
#include "tambrelo/toolkit/text.hpp"

namespace tambrelo::toolkit::detail {

struct FontLoadError {
  std::string font_name;
  std::string message;
};

class FontSystem {
 public:
  FontSystem();
  FontSystem(const FontSystem&) = delete;
  FontSystem& operator=(const FontSystem&) = delete;

  // Opens every font of the definitions; a font FreeType refuses is left out
  // of its families and reported in load_errors(). Empties the atlas.
  void set_definitions(FontDefinitions definitions);
  const FontDefinitions& definitions() const { return definitions_; }
  const std::vector<FontLoadError>& load_errors() const { return load_errors_; }

  // The frame's scale and text options; the atlas starts afresh when either
  // changed or the atlas ran out of room. True when it did.
  bool begin_frame(float pixels_per_point, const TextRenderingOptions& options);
  // Drops galleys not laid out in the frame just ended.
  void end_frame();

  std::shared_ptr<const Galley> layout_single_line(std::string_view text, const FontId& font, Color32 color);
  // Row height and ascent in points.
  float row_height(const FontId& font);
  float ascent(const FontId& font);

  struct CharGlyph {
    GlyphImage image;
    float advance_px = 0.0f;
  };
  CharGlyph char_glyph(const FontId& font, char32_t c);

  float pixels_per_point() const { return pixels_per_point_; }
  const FontAtlas& atlas() const { return atlas_; }
  std::optional<ImageDelta> take_atlas_delta() { return atlas_.take_delta(); }
  // Distinct glyph images rasterised since the atlas started.
  std::size_t rasterised_glyph_count() const { return images_.size(); }

 private:
  struct CachedChar {
    FontFace* face = nullptr;
    std::uint32_t glyph = 0;
    GlyphImage image;
    float advance_px = 0.0f;
  };
  struct SizedFont {
    std::vector<FontFace*> faces;
    float size_pt = 0.0f;
    float size_px = 0.0f;
    float ascent_px = 0.0f;
    float height_px = 0.0f;
    std::unordered_map<char32_t, CachedChar> chars;
  };
  struct ImageKey {
    const FontFace* face;
    std::uint32_t glyph;
    long size_64;
    bool operator==(const ImageKey&) const = default;
  };
  struct ImageKeyHash {
    std::size_t operator()(const ImageKey& k) const noexcept;
  };
  struct CachedGalley {
    std::shared_ptr<const Galley> galley;
    std::uint64_t frame = 0;
  };

  void reset_atlas();
  SizedFont& sized(const FontId& font);
  const CachedChar& lookup(SizedFont& font, char32_t c);
  GlyphImage rasterise(FontFace& face, std::uint32_t glyph, const SizedFont& font);
  std::vector<FontFace*> resolve_family(const FontFamily& family) const;

  FtLibrary library_;
  FontDefinitions definitions_;
  std::vector<FontLoadError> load_errors_;
  std::map<std::string, std::unique_ptr<FontFace>> faces_;
  std::map<FontFamily, std::vector<FontFace*>> families_;

  float pixels_per_point_ = 1.0f;
  TextRenderingOptions options_;
  FontAtlas atlas_;
  std::map<std::pair<FontFamily, long>, SizedFont> sized_;
  std::unordered_map<ImageKey, GlyphImage, ImageKeyHash> images_;
  std::unordered_multimap<std::uint64_t, CachedGalley> galleys_;
  std::uint64_t frame_ = 0;
};

}  // namespace tambrelo::toolkit::detail
