/*
 * Turns text into positioned glyphs whose images live in the atlas. set_definitions opens the
 * faces and resolves families to them; layout_single_line then goes through sized, lookup and
 * rasterise, each of which fills a cache on first use. Everything that holds atlas positions is
 * emptied together by reset_atlas. Each frame is bracketed by begin_frame, which may start the
 * atlas afresh, and end_frame, which drops galleys not asked for in between. Sizes are worked out
 * in pixels and given to callers in points, except for the advance from char_glyph.
 */
#include "fonts/font_system.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tambrelo/base/logging.hpp"

namespace tambrelo::toolkit {

FontData FontData::from_static(std::span<const std::uint8_t> bytes) {
  FontData d;
  d.bytes = bytes;
  return d;
}

FontData FontData::from_owned(std::vector<std::uint8_t> bytes) {
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  FontData d;
  // The span points into the shared vector, and owner keeps that vector alive, so copies of the
  // FontData share the same bytes.
  d.bytes = std::span<const std::uint8_t>(owned->data(), owned->size());
  d.owner = owned;
  return d;
}

FontData FontData::with_index(std::uint32_t face_index) const {
  FontData d = *this;
  d.index = face_index;
  return d;
}

FontData FontData::with_tweak(FontTweak t) const {
  FontData d = *this;
  d.tweak = t;
  return d;
}

FontData FontData::with_coordinate(std::string axis, float value) const {
  FontData d = *this;
  // An axis appears once: setting it again replaces the value instead of adding a second entry.
  for (VariationCoordinate& c : d.coordinates) {
    if (c.axis == axis) {
      c.value = value;
      return d;
    }
  }
  d.coordinates.push_back({std::move(axis), value});
  return d;
}

std::string_view FontFamily::name() const {
  switch (kind_) {
    case Kind::Proportional: return "proportional";
    case Kind::Monospace: return "monospace";
    case Kind::Named: break;
  }
  return name_;
}

FontDefinitions FontDefinitions::defaults() {
  FontDefinitions d;
  d.font_data.emplace(std::string(kBuiltinProportionalFont),
                      FontData::from_static(embedded_inter_font()).with_coordinate("wght", 400.0f));
  d.font_data.emplace(std::string(kBuiltinMonospaceFont), FontData::from_static(embedded_monospace_font()));
  d.families[FontFamily::proportional()] = {std::string(kBuiltinProportionalFont)};
  // The order is the fallback order: characters the monospace font lacks are taken from the
  // proportional one.
  d.families[FontFamily::monospace()] = {std::string(kBuiltinMonospaceFont), std::string(kBuiltinProportionalFont)};
  return d;
}

// Decodes the character at i and moves i past it; i must be below text.size(). Malformed input
// yields U+FFFD and moves one byte, so loops over any text come to an end. C3 A9 gives 0x03
// shifted left by 6 plus 0x29, which is U+00E9; a lone E2 82 at the end gives two U+FFFD.
char32_t decode_utf8(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min is the smallest value that needs this many bytes, so overlong forms such as C0 80 are
  // refused, as are surrogates and values past the Unicode range.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// Counts with the same decoder as the layout, so the result matches the number of glyphs in a
// galley of the same text.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    decode_utf8(text, i);
  }
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    decode_utf8(text, i);
  }
  return text.substr(0, i);
}

float Galley::x_of_char(std::size_t n) const {
  // Any index past the last glyph means the right edge of the line.
  if (n >= glyphs.size()) {
    return size.x;
  }
  return glyphs[n].x;
}

}  // namespace tambrelo::toolkit

namespace tambrelo::toolkit::detail {
namespace {

// Uses the same range and rounding as FontFace::set_size, so sizes with equal keys are also equal
// to FreeType.
long size_key(float size_px) { return std::lround(std::clamp(size_px, 1.0f, 2048.0f) * 64.0f); }

// Sizes outside what can be drawn are brought into range; NaN takes the body size.
float sanitize_size(float size) {
  // Infinities take the body size too, since clamp would otherwise turn them into a limit.
  if (!std::isfinite(size)) {
    return 14.0f;
  }
  return std::clamp(size, 0.5f, 1024.0f);
}

// The result is only a hash: different inputs may share it, so layout_single_line compares the
// real fields before reusing a galley.
std::uint64_t galley_key(std::string_view text, const FontId& font, Color32 color) {
  // Eight bytes a step: every run of text painted is looked up every frame.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 29;
  };
  auto feed = [&mix](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (; n >= 8; n -= 8, b += 8) {
      std::uint64_t w;
      std::memcpy(&w, b, sizeof w);
      mix(w);
    }
    std::uint64_t rest = static_cast<std::uint64_t>(n) << 56;  // the length tells "a" from "a\0"
    for (std::size_t i = 0; i < n; ++i) {
      rest |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    }
    // Runs even when no bytes are left over, so each field ends with its own length word and the
    // bytes of neighbouring fields do not flow together.
    mix(rest);
  };
  feed(text.data(), text.size());
  std::string_view family = font.family.name();
  feed(family.data(), family.size());
  // A named family may be called "monospace" as well, so the kind is hashed beside the name.
  unsigned char kind = font.family.is_proportional() ? 1 : font.family.is_monospace() ? 2 : 3;
  feed(&kind, 1);
  feed(&font.size, sizeof(font.size));
  std::uint32_t c = color.to_u32();
  feed(&c, sizeof(c));
  return h;
}

}  // namespace

std::size_t FontSystem::ImageKeyHash::operator()(const ImageKey& k) const noexcept {
  std::size_t h = std::hash<const void*>{}(k.face);
  h ^= (static_cast<std::size_t>(k.glyph) << 20) ^ static_cast<std::size_t>(k.size_64) * 0x9e3779b97f4a7c15ULL;
  return h;
}

// atlas_ reads options_, which works because options_ is declared before it in the class.
FontSystem::FontSystem() : atlas_(options_.max_texture_side) { set_definitions(FontDefinitions::defaults()); }

void FontSystem::set_definitions(FontDefinitions definitions) {
  definitions_ = std::move(definitions);
  load_errors_.clear();
  // Families, sized fonts and image keys hold raw pointers to faces, so they are all emptied along
  // with faces_. The old faces keep their bytes through their own owner, although definitions_ has
  // already been replaced.
  families_.clear();
  faces_.clear();
  reset_atlas();
  for (const auto& [name, data] : definitions_.font_data) {
    auto face = FontFace::open(library_.get(), data);
    if (!face) {
      load_errors_.push_back({name, face.error().message});
      log_target("tambrelo::toolkit::fonts")->warn("font {} is left out: {}", name, face.error().message);
      continue;
    }
    faces_.emplace(name, std::move(*face));
  }
  for (const auto& [family, names] : definitions_.families) {
    std::vector<FontFace*> list;
    for (const std::string& n : names) {
      auto it = faces_.find(n);
      // Names without an opened face are skipped and a repeated face is kept once, at its first
      // place. The list may end up empty, which resolve_family deals with.
      if (it != faces_.end() && std::find(list.begin(), list.end(), it->second.get()) == list.end()) {
        list.push_back(it->second.get());
      }
    }
    families_[family] = std::move(list);
  }
}

// These three caches store atlas positions, so none may survive the clear. Galleys still held by
// callers live on, with positions from the earlier generation.
void FontSystem::reset_atlas() {
  sized_.clear();
  images_.clear();
  galleys_.clear();
  atlas_.clear(options_.max_texture_side);
}

bool FontSystem::begin_frame(float pixels_per_point, const TextRenderingOptions& options) {
  ++frame_;
  bool reset = false;
  // A full atlas is dealt with here and not in the middle of a frame, so positions handed out
  // since the last begin_frame are not invalidated by running out of room.
  if (pixels_per_point != pixels_per_point_ || !(options == options_) || atlas_.overflowed()) {
    pixels_per_point_ = pixels_per_point;
    // Stored before the reset, which reads the new max_texture_side.
    options_ = options;
    reset_atlas();
    reset = true;
  }
  return reset;
}

void FontSystem::end_frame() {
  // A cache hit in layout_single_line updates the frame number, so text painted every frame stays.
  // Callers holding a dropped galley keep it alive through their shared_ptr.
  std::erase_if(galleys_, [this](const auto& kv) { return kv.second.frame != frame_; });
}

std::vector<FontFace*> FontSystem::resolve_family(const FontFamily& family) const {
  auto it = families_.find(family);
  if (it != families_.end() && !it->second.empty()) {
    return it->second;
  }
  // A family that is unknown or has no usable font borrows the proportional one.
  auto prop = families_.find(FontFamily::proportional());
  if (prop != families_.end() && !prop->second.empty()) {
    return prop->second;
  }
  std::vector<FontFace*> any;
  // Last resort: the first opened face in name order, or an empty list when no font could be
  // opened.
  if (!faces_.empty()) {
    any.push_back(faces_.begin()->second.get());
  }
  return any;
}

FontSystem::SizedFont& FontSystem::sized(const FontId& font) {
  float size_pt = sanitize_size(font.size);
  float size_px = size_pt * pixels_per_point_;
  // 14 pt at 1.5 pixels per point is 21 px, key 1344. Sizes that round to the same key share the
  // entry made first. The returned reference stays valid while others are added, because a
  // std::map does not move its elements.
  auto key = std::make_pair(font.family, size_key(size_px));
  auto it = sized_.find(key);
  if (it != sized_.end()) {
    return it->second;
  }
  SizedFont s;
  s.faces = resolve_family(font.family);
  s.size_pt = size_pt;
  s.size_px = size_px;
  if (!s.faces.empty()) {
    // The first face alone sets the row metrics, so a line keeps its height when some characters
    // come from fallback faces.
    s.ascent_px = s.faces.front()->ascent_px(size_px);
    s.height_px = s.faces.front()->line_height_px(size_px);
  } else {
    s.ascent_px = size_px;
    s.height_px = size_px;
  }
  return sized_.emplace(key, std::move(s)).first->second;
}

GlyphImage FontSystem::rasterise(FontFace& face, std::uint32_t glyph, const SizedFont& font) {
  // The key uses the scaled size that set_size will apply. It does not name the family, so a face
  // listed in two families is rasterised once per size.
  ImageKey key{&face, glyph, size_key(font.size_px * face.tweak().scale)};
  if (auto it = images_.find(key); it != images_.end()) {
    return it->second;
  }
  GlyphImage image;
  GlyphBitmap bitmap = face.render(glyph, font.size_px, options_.hinting);
  if (bitmap.width > 0 && bitmap.height > 0) {
    auto pos = atlas_.allocate(static_cast<std::size_t>(bitmap.width), static_cast<std::size_t>(bitmap.height));
    if (pos) {
      atlas_.write(*pos, static_cast<std::size_t>(bitmap.width), static_cast<std::size_t>(bitmap.height),
                   bitmap.coverage.data(), options_.alpha_from_coverage);
      const FontTweak& t = face.tweak();
      // The tweak is in points and moves the glyph down when positive: factor 0.1 at 20 pt and 2
      // pixels per point is 4 px, taking a top of -12 to -8.
      float shift_px = (t.y_offset_factor * font.size_pt + t.y_offset) * pixels_per_point_;
      image.atlas_x = static_cast<std::uint16_t>((*pos)[0]);
      image.atlas_y = static_cast<std::uint16_t>((*pos)[1]);
      image.width = static_cast<std::uint16_t>(bitmap.width);
      image.height = static_cast<std::uint16_t>(bitmap.height);
      image.left = static_cast<std::int16_t>(bitmap.left);
      image.top = static_cast<std::int16_t>(bitmap.top + static_cast<int>(std::lround(shift_px)));
    }
  }
  // Glyphs without ink or without room are stored as well, as an empty image, so they are not
  // rendered again until the atlas is reset.
  images_.emplace(key, image);
  return image;
}

const FontSystem::CachedChar& FontSystem::lookup(SizedFont& font, char32_t c) {
  if (auto it = font.chars.find(c); it != font.chars.end()) {
    return it->second;
  }
  CachedChar cached;
  // The first font of the family that has the character, then the
  // replacement character, then a question mark, then the first font's
  // missing-glyph box.
  for (char32_t candidate : {c, char32_t{0xFFFD}, char32_t{'?'}}) {
    for (FontFace* face : font.faces) {
      if (std::uint32_t g = face->glyph_index(candidate); g != 0) {
        cached.face = face;
        cached.glyph = g;
        break;
      }
    }
    if (cached.face) {
      break;
    }
  }
  if (!cached.face && !font.faces.empty()) {
    cached.face = font.faces.front();
    cached.glyph = 0;
  }
  if (cached.face) {
    cached.advance_px = cached.face->advance_px(cached.glyph, font.size_px, options_.hinting);
    cached.image = rasterise(*cached.face, cached.glyph, font);
  }
  // References to elements of an unordered_map survive a rehash; layout_single_line relies on this
  // when it keeps a pointer to the previous character across lookups.
  return font.chars.emplace(c, cached).first->second;
}

FontSystem::CharGlyph FontSystem::char_glyph(const FontId& font, char32_t c) {
  const CachedChar& cc = lookup(sized(font), c);
  return {cc.image, cc.advance_px};
}

float FontSystem::row_height(const FontId& font) { return sized(font).height_px / pixels_per_point_; }

float FontSystem::ascent(const FontId& font) { return sized(font).ascent_px / pixels_per_point_; }

std::shared_ptr<const Galley> FontSystem::layout_single_line(std::string_view text, const FontId& font, Color32 color) {
  std::uint64_t key = galley_key(text, font, color);
  auto range = galleys_.equal_range(key);
  // Several galleys may sit under one hash, hence the walk over the range. Scale is not compared
  // because a change of scale empties the cache.
  for (auto it = range.first; it != range.second; ++it) {
    const Galley& g = *it->second.galley;
    if (g.text == text && g.font_id == font && g.color == color) {
      it->second.frame = frame_;
      return it->second.galley;
    }
  }

  SizedFont& sf = sized(font);
  auto galley = std::make_shared<Galley>();
  galley->text = std::string(text);
  galley->font_id = font;
  galley->color = color;
  galley->pixels_per_point = pixels_per_point_;
  galley->atlas_generation = atlas_.generation();
  galley->ascent = sf.ascent_px / pixels_per_point_;
  // A character takes at least one byte, so the byte count is an upper bound for the glyphs.
  galley->glyphs.reserve(text.size());

  float pen = 0.0f;
  const CachedChar* previous = nullptr;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = decode_utf8(text, i);
    PlacedGlyph placed;
    placed.chr = c;
    placed.byte_index = static_cast<std::uint32_t>(start);
    float advance = 0.0f;
    if (c == U'\t') {
      // A tab is always four spaces wide, whatever column it starts in.
      advance = 4.0f * lookup(sf, U' ').advance_px;
      previous = nullptr;
    } else if (c < 0x20 || c == 0x7F) {
      previous = nullptr;  // control characters take no room on a single line
    } else {
      const CachedChar& cc = lookup(sf, c);
      // Glyph numbers have meaning only within one face, so a pair that crosses into a fallback
      // face is not kerned.
      if (previous && previous->face == cc.face) {
        pen += cc.face->kerning_px(previous->glyph, cc.glyph, sf.size_px);
      }
      advance = cc.advance_px;
      placed.image = cc.image;
      previous = &cc;
    }
    // Kerning has already moved the pen: from 10 px with a kerning of -1 at 2 pixels per point, x
    // is 4.5 pt, and an advance of 8 px leaves the pen at 17.
    placed.x = pen / pixels_per_point_;
    placed.advance = advance / pixels_per_point_;
    pen += advance;
    // Tabs and control characters get an entry too, with an empty image, so glyph n is character n
    // of the text.
    galley->glyphs.push_back(placed);
  }
  galley->size = {pen / pixels_per_point_, sf.height_px / pixels_per_point_};

  std::shared_ptr<const Galley> shared = std::move(galley);
  galleys_.emplace(key, CachedGalley{shared, frame_});
  return shared;
}

}  // namespace tambrelo::toolkit::detail
