#pragma once
// Font definitions: font data registered by name (bytes, face index, tweak and
// variation coordinates such as the weight), and families, each an ordered
// list of font names in which a character is looked up front to back, so the
// later fonts serve only characters the earlier ones lack.
//
// Glyphs are rasterised with FreeType at the registration's design
// coordinates into the font atlas when text first needs them.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/base/result.hpp"

namespace tambrelo::toolkit {

// Adjustments of one font relative to the others of a family.
struct FontTweak {
  float scale = 1.0f;            // glyph size relative to the requested size
  float y_offset_factor = 0.0f;  // downward shift, as a fraction of the size
  float y_offset = 0.0f;         // downward shift in points
  bool operator==(const FontTweak&) const = default;
};

// A design coordinate on one variation axis ("wght", "slnt", "opsz", ...).
// An axis the font lacks is skipped; values outside the axis are clamped.
struct VariationCoordinate {
  std::string axis;
  float value = 0.0f;
  bool operator==(const VariationCoordinate&) const = default;
};

struct FontData {
  std::span<const std::uint8_t> bytes;
  std::shared_ptr<const void> owner;  // keeps owned bytes alive; empty for static data
  std::uint32_t index = 0;            // face in a collection; a named instance in the upper 16 bits
  FontTweak tweak;
  std::vector<VariationCoordinate> coordinates;

  // Bytes that outlive every context (read-only data of the program): not copied.
  static FontData from_static(std::span<const std::uint8_t> bytes);
  static FontData from_owned(std::vector<std::uint8_t> bytes);

  FontData with_index(std::uint32_t face_index) const;
  FontData with_tweak(FontTweak t) const;
  FontData with_coordinate(std::string axis, float value) const;

  bool operator==(const FontData& o) const {
    return bytes.data() == o.bytes.data() && bytes.size() == o.bytes.size() && index == o.index && tweak == o.tweak &&
           coordinates == o.coordinates;
  }
};

class FontFamily {
 public:
  static FontFamily proportional() { return FontFamily(Kind::Proportional, {}); }
  static FontFamily monospace() { return FontFamily(Kind::Monospace, {}); }
  static FontFamily named(std::string name) { return FontFamily(Kind::Named, std::move(name)); }

  bool is_proportional() const { return kind_ == Kind::Proportional; }
  bool is_monospace() const { return kind_ == Kind::Monospace; }
  // "proportional", "monospace", or the family's own name.
  std::string_view name() const;

  bool operator==(const FontFamily&) const = default;
  auto operator<=>(const FontFamily&) const = default;

 private:
  enum class Kind : std::uint8_t { Proportional, Monospace, Named };
  FontFamily(Kind k, std::string n) : kind_(k), name_(std::move(n)) {}
  Kind kind_;
  std::string name_;
};

// A family at a size in points.
struct FontId {
  float size = 14.0f;
  FontFamily family = FontFamily::proportional();

  static FontId proportional(float size) { return {size, FontFamily::proportional()}; }
  static FontId monospace(float size) { return {size, FontFamily::monospace()}; }
  bool operator==(const FontId&) const = default;
};

struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  std::map<FontFamily, std::vector<std::string>> families;

  // The built-in fonts (the embedded variable Inter at weight 400 for the
  // proportional family, an embedded monospace font for the monospace
  // family) and the two families.
  static FontDefinitions defaults();
  bool operator==(const FontDefinitions&) const = default;
};

inline constexpr std::string_view kBuiltinProportionalFont = "toolkit-inter";
inline constexpr std::string_view kBuiltinMonospaceFont = "toolkit-mono";

// The embedded font files, in the program's read-only data.
std::span<const std::uint8_t> embedded_inter_font();
std::span<const std::uint8_t> embedded_monospace_font();

struct FontAxis {
  std::string tag;
  float minimum = 0.0f;
  float default_value = 0.0f;
  float maximum = 0.0f;
};

struct FontFaceInfo {
  std::string family_name;
  std::string style_name;
  std::uint32_t face_count = 0;  // faces in the file
  std::vector<FontAxis> axes;
  std::uint32_t named_instance_count = 0;
};

// Opens the face from the bytes as the atlas would; fails with
// "font face {index} cannot be opened: {cause}" when FreeType cannot.
Result<FontFaceInfo> inspect_font(std::span<const std::uint8_t> bytes, std::uint32_t index);

}  // namespace tambrelo::toolkit
