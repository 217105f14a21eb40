#pragma once
// The application's fonts: the kit's fonts and families, with one CJK font
// found on the machine as the last fallback of every family, so that
// Chinese, Japanese and Korean texts have glyphs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/context.hpp"

namespace tambrelo {

struct FontCandidate {
  std::filesystem::path path;
  std::uint32_t face_index = 0;  // the face inside a collection file
};

struct FoundFont {
  std::vector<std::uint8_t> bytes;  // the whole file
  std::string path;                 // for the diagnostics
  std::uint32_t face_index = 0;
};

inline constexpr std::string_view kCjkFontName = "tambrelo-cjk";
inline constexpr std::string_view kCjkBoldFontName = "tambrelo-cjk-bold";

// The candidates in the order they are tried; the Windows font folder's two
// only when `windir` is given.
std::vector<FontCandidate> cjk_font_candidates(std::optional<std::string_view> windir);

// The candidates with WINDIR from the environment.
std::optional<FoundFont> find_cjk_fallback_font();

// The bold face beside a found "-Regular" file ("-Bold", the same face of the
// collection), when it reads.
std::optional<FoundFont> cjk_bold_companion(const FoundFont& regular);

// The first candidate whose whole file reads and whose face FreeType opens
// from those bytes; the others are passed over silently.
std::optional<FoundFont> first_readable_font(std::span<const FontCandidate> candidates);

// Installs the toolkit's default fonts, the CJK fallback (when found; the
// heading family takes its bold companion when there is one) and the kit's
// fonts into the context, points Button and Heading of both theme
// styles at the kit families, and returns the fallback's path.
std::optional<std::string> install_app_fonts(toolkit::Context& ctx, std::optional<FoundFont> font);

}  // namespace tambrelo
