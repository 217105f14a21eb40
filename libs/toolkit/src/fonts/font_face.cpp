/*
 * Opens fonts from memory with FreeType and turns characters into glyph numbers, pixel metrics and
 * coverage bitmaps. FontFace::open checks the data, applies variation coordinates and hands the
 * FreeType face to a FontFace, which closes it. One face serves all sizes, so advance_px,
 * kerning_px and render go through set_size first and depend on the size it leaves in the face.
 * inspect_font stands apart: it opens a library and face of its own, copies the description out
 * and closes both.
 */
#include "fonts/font_face.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include FT_MULTIPLE_MASTERS_H

namespace tambrelo::toolkit::detail {
namespace {

struct FtErrorText {
  int code;
  const char* text;
};

#undef FTERRORS_H_
// FreeType's error header is a list of macro calls. Undefining its include guard and defining
// these three macros before including it again expands the list into table rows, closed by a row
// with a null text.
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST \
  { 0, nullptr }          \
  }                       \
  ;
constexpr FtErrorText kFtErrors[] =
#include FT_ERRORS_H

    long size_26_6(float size_px) {
  // 26.6 fixed point has 64 units to a pixel, so 16 px becomes 1024.
  float clamped = std::clamp(size_px, 1.0f, 2048.0f);
  return std::lround(clamped * 64.0f);
}

// Packs four characters with the first in the high byte: "wght" gives 0x77676874. Shorter names
// are padded with spaces and longer ones are cut at four.
std::uint32_t axis_tag(const std::string& axis) {
  std::uint32_t tag = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = i < axis.size() ? axis[i] : ' ';
    tag = (tag << 8) | static_cast<unsigned char>(c);
  }
  return tag;
}

}  // namespace

FtLibrary::FtLibrary() {
  if (FT_Init_FreeType(&library_) != 0) {
    library_ = nullptr;
  }
}

// FT_Done_FreeType also destroys faces still open in the library, so every FontFace must be gone
// before this runs.
FtLibrary::~FtLibrary() {
  if (library_) {
    FT_Done_FreeType(library_);
  }
}

std::string freetype_error_text(FT_Error error) {
  for (const FtErrorText& e : kFtErrors) {
    if (e.text && e.code == error) {
      std::string text = e.text;
      if (!text.empty()) {
        // The text is placed after a colon in longer messages, hence the small first letter.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      }
      return text;
    }
  }
  return fmt::format("FreeType error {}", error);
}

Result<std::unique_ptr<FontFace>> FontFace::open(FT_Library library, const FontData& data) {
  if (!library) {
    return fail("the font library could not start");
  }
  if (data.bytes.empty()) {
    return fail("no font bytes");
  }
  FT_Face face = nullptr;
  // FreeType reads from these bytes for as long as the face is open and makes no copy, so they
  // must outlive it; data.owner is passed on for that.
  FT_Error err = FT_New_Memory_Face(library, data.bytes.data(), static_cast<FT_Long>(data.bytes.size()),
                                    static_cast<FT_Long>(data.index), &face);
  if (err != 0) {
    return fail(freetype_error_text(err));
  }
  if (!FT_IS_SCALABLE(face)) {
    // No FontFace owns the face yet, so each failure from here on has to close it by hand.
    FT_Done_Face(face);
    return fail("not a scalable font");
  }
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);

  // Design coordinates: every axis at its default, then the registration's
  // values on the axes the font has.
  if (FT_HAS_MULTIPLE_MASTERS(face) && !data.coordinates.empty()) {
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face, &mm) == 0) {
      std::vector<FT_Fixed> coords(mm->num_axis);
      // The starting point is what the face reports as its current coordinates; the axis defaults
      // are used only if that call fails.
      if (FT_Get_Var_Design_Coordinates(face, mm->num_axis, coords.data()) != 0) {
        for (FT_UInt i = 0; i < mm->num_axis; ++i) {
          coords[i] = mm->axis[i].def;
        }
      }
      for (const VariationCoordinate& c : data.coordinates) {
        if (!std::isfinite(c.value)) {
          continue;
        }
        std::uint32_t tag = axis_tag(c.axis);
        for (FT_UInt i = 0; i < mm->num_axis; ++i) {
          if (mm->axis[i].tag == tag) {
            // Axis values are 16.16 fixed point: 400 becomes 26214400, then is held within the
            // axis limits. A tag the font lacks matches nothing and is ignored.
            FT_Fixed v = static_cast<FT_Fixed>(std::lround(static_cast<double>(c.value) * 65536.0));
            coords[i] = std::clamp(v, mm->axis[i].minimum, mm->axis[i].maximum);
          }
        }
      }
      err = FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
      // Freed before the error check so that both outcomes release it.
      FT_Done_MM_Var(library, mm);
      if (err != 0) {
        FT_Done_Face(face);
        return fail(freetype_error_text(err));
      }
    }
  }
  return std::unique_ptr<FontFace>(new FontFace(face, data.owner, data.tweak));
}

FontFace::FontFace(FT_Face face, std::shared_ptr<const void> owner, FontTweak tweak)
    : face_(face), owner_(std::move(owner)), tweak_(tweak) {
  // Written as a negated comparison so that NaN is caught along with zero and negative scales.
  if (!(tweak_.scale > 0.0f) || !std::isfinite(tweak_.scale)) {
    tweak_.scale = 1.0f;
  }
  tweak_.y_offset_factor = std::isfinite(tweak_.y_offset_factor) ? tweak_.y_offset_factor : 0.0f;
  tweak_.y_offset = std::isfinite(tweak_.y_offset) ? tweak_.y_offset : 0.0f;
}

// The body runs before the members are destroyed, so owner_ still holds the font bytes while
// FreeType closes the face.
FontFace::~FontFace() { FT_Done_Face(face_); }

std::uint32_t FontFace::glyph_index(char32_t c) const { return FT_Get_Char_Index(face_, c); }

float FontFace::ascent_px(float size_px) const {
  return static_cast<float>(face_->ascender) * size_px * tweak_.scale / static_cast<float>(face_->units_per_EM);
}

float FontFace::descent_px(float size_px) const {
  return static_cast<float>(face_->descender) * size_px * tweak_.scale / static_cast<float>(face_->units_per_EM);
}

float FontFace::line_height_px(float size_px) const {
  float h = static_cast<float>(face_->height);
  float span = static_cast<float>(face_->ascender - face_->descender);
  // The larger value wins so that a row holds both extents: ascender 1900, descender -500 and
  // height 2200 in a 2000 unit em give 2400, or 24 px at size 20.
  return std::max(h, span) * size_px * tweak_.scale / static_cast<float>(face_->units_per_EM);
}

bool FontFace::set_size(float size_px) {
  long s = size_26_6(size_px * tweak_.scale);
  if (s == size_64_) {
    return true;
  }
  // At 72 dpi a point equals a pixel, so s is a pixel size. On failure size_64_ becomes -1, which
  // no clamped size can equal, and the next call tries again.
  if (FT_Set_Char_Size(face_, 0, s, 72, 72) != 0) {
    size_64_ = -1;
    return false;
  }
  size_64_ = s;
  return true;
}

float FontFace::advance_px(std::uint32_t glyph, float size_px, bool hinting) {
  if (!set_size(size_px)) {
    return 0.0f;
  }
  FT_Int32 flags = FT_LOAD_NO_BITMAP | (hinting ? FT_LOAD_TARGET_LIGHT : FT_LOAD_NO_HINTING);
  if (FT_Load_Glyph(face_, glyph, flags) != 0) {
    return 0.0f;
  }
  // linearHoriAdvance is the unhinted advance in 16.16 pixels, so text widths do not snap to whole
  // pixels when hinting is on.
  return static_cast<float>(face_->glyph->linearHoriAdvance) / 65536.0f;
}

float FontFace::kerning_px(std::uint32_t left, std::uint32_t right, float size_px) {
  if (!FT_HAS_KERNING(face_) || left == 0 || right == 0 || !set_size(size_px)) {
    return 0.0f;
  }
  FT_Vector k{};
  if (FT_Get_Kerning(face_, left, right, FT_KERNING_UNFITTED, &k) != 0) {
    return 0.0f;
  }
  return static_cast<float>(k.x) / 64.0f;
}

GlyphBitmap FontFace::render(std::uint32_t glyph, float size_px, bool hinting) {
  GlyphBitmap out;
  if (!set_size(size_px)) {
    return out;
  }
  FT_Int32 flags = FT_LOAD_NO_BITMAP | (hinting ? FT_LOAD_TARGET_LIGHT : FT_LOAD_NO_HINTING);
  if (FT_Load_Glyph(face_, glyph, flags) != 0) {
    return out;
  }
  FT_GlyphSlot slot = face_->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
    return out;
  }
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) {
    return out;
  }
  out.width = static_cast<int>(bm.width);
  out.height = static_cast<int>(bm.rows);
  out.left = slot->bitmap_left;
  out.top = -slot->bitmap_top;
  out.coverage.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int row = 0; row < out.height; ++row) {
    // The glyph slot is reused by the next load, so the pixels are copied out. Source rows are
    // pitch bytes apart, while the copy is packed at width bytes a row, the layout
    // FontAtlas::write indexes.
    const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
    std::memcpy(out.coverage.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(out.width), src,
                static_cast<std::size_t>(out.width));
  }
  return out;
}

}  // namespace tambrelo::toolkit::detail

namespace tambrelo::toolkit {

Result<FontFaceInfo> inspect_font(std::span<const std::uint8_t> bytes, std::uint32_t index) {
  detail::FtLibrary library;
  if (!library.ok()) {
    return fail(fmt::format("font face {} cannot be opened: the font library could not start", index));
  }
  if (bytes.empty()) {
    return fail(fmt::format("font face {} cannot be opened: no font bytes", index));
  }
  FT_Face face = nullptr;
  FT_Error err = FT_New_Memory_Face(library.get(), bytes.data(), static_cast<FT_Long>(bytes.size()),
                                    static_cast<FT_Long>(index), &face);
  if (err != 0) {
    return fail(fmt::format("font face {} cannot be opened: {}", index, detail::freetype_error_text(err)));
  }
  FontFaceInfo info;
  info.family_name = face->family_name ? face->family_name : "";
  info.style_name = face->style_name ? face->style_name : "";
  info.face_count = static_cast<std::uint32_t>(face->num_faces);
  info.named_instance_count = static_cast<std::uint32_t>(face->style_flags >> 16);
  bool scalable = FT_IS_SCALABLE(face);
  if (FT_HAS_MULTIPLE_MASTERS(face)) {
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face, &mm) == 0) {
      for (FT_UInt i = 0; i < mm->num_axis; ++i) {
        const FT_Var_Axis& a = mm->axis[i];
        std::string tag;
        // The reverse of axis_tag: the high byte comes out first.
        for (int s = 24; s >= 0; s -= 8) {
          tag.push_back(static_cast<char>((a.tag >> s) & 0xFF));
        }
        info.axes.push_back({tag, static_cast<float>(a.minimum) / 65536.0f, static_cast<float>(a.def) / 65536.0f,
                             static_cast<float>(a.maximum) / 65536.0f});
      }
      FT_Done_MM_Var(library.get(), mm);
    }
  }
  FT_Done_Face(face);
  if (!scalable) {
    return fail(fmt::format("font face {} cannot be opened: not a scalable font", index));
  }
  return info;
}

}  // namespace tambrelo::toolkit
