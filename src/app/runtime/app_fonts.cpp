#include "app/runtime/app_fonts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"

namespace tambrelo {

using toolkit::FontFamily;

namespace {

// The whole regular file, or nothing (missing, unreadable, a folder, cut short).
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        failed = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (!failed) {
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::vector<FontCandidate> cjk_font_candidates(std::optional<std::string_view> windir) {
  std::vector<FontCandidate> list = {
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
      {"/usr/share/fonts/opentype/noto/NotoSansCJKsc-Regular.otf", 0},
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
      {"/System/Library/Fonts/PingFang.ttc", 0},
      {"/System/Library/Fonts/STHeiti Medium.ttc", 0},
  };
  if (windir) {
    std::filesystem::path fonts = std::filesystem::path(*windir) / "Fonts";
    list.push_back({fonts / "msyh.ttc", 0});
    list.push_back({fonts / "segoeui.ttf", 0});
  }
  return list;
}

std::optional<FoundFont> find_cjk_fallback_font() {
  const char* windir = std::getenv("WINDIR");
  std::vector<FontCandidate> list =
      cjk_font_candidates(windir ? std::optional<std::string_view>(windir) : std::nullopt);
  return first_readable_font(list);
}

std::optional<FoundFont> first_readable_font(std::span<const FontCandidate> candidates) {
  for (const FontCandidate& c : candidates) {
    std::optional<std::vector<std::uint8_t>> bytes = read_whole_file(c.path);
    // A damaged file or a face the collection lacks would take every font
    // of the atlas down with it: only a face FreeType opens counts.
    if (!bytes || !toolkit::inspect_font(*bytes, c.face_index)) {
      continue;
    }
    return FoundFont{std::move(*bytes), c.path.string(), c.face_index};
  }
  return std::nullopt;
}

std::optional<FoundFont> cjk_bold_companion(const FoundFont& regular) {
  const std::string_view path = regular.path;
  for (std::string_view ending : {std::string_view("-Regular.ttc"), std::string_view("-Regular.otf")}) {
    if (!path.ends_with(ending)) continue;
    std::string bold(path.substr(0, path.size() - ending.size()));
    bold += "-Bold";
    bold += ending.substr(ending.size() - 4);
    const FontCandidate candidate{bold, regular.face_index};
    return first_readable_font(std::span(&candidate, 1));
  }
  return std::nullopt;
}

std::optional<std::string> install_app_fonts(toolkit::Context& ctx, std::optional<FoundFont> font) {
  toolkit::FontDefinitions definitions = toolkit::FontDefinitions::defaults();

  // The CJK font last, so that it serves only what the others lack.
  std::optional<std::string> path;
  std::optional<FoundFont> bold = font ? cjk_bold_companion(*font) : std::nullopt;
  if (font) {
    definitions.font_data.insert_or_assign(
        std::string(kCjkFontName), toolkit::FontData::from_owned(std::move(font->bytes)).with_index(font->face_index));
    for (FontFamily family : {FontFamily::proportional(), FontFamily::monospace()}) {
      definitions.families[family].emplace_back(kCjkFontName);
    }
    path = std::move(font->path);
  }

  // The kit's fonts and families; the copy's text styles are not installed,
  // both theme styles are pointed at the kit families below.
  toolkit::Style style = *ctx.style();
  widgets::install_fonts(definitions, style);
  // Headings take the CJK face of their own weight, so that their CJK
  // glyphs are as heavy as their Latin ones.
  if (font && bold) {
    definitions.font_data.insert_or_assign(
        std::string(kCjkBoldFontName),
        toolkit::FontData::from_owned(std::move(bold->bytes)).with_index(bold->face_index));
    std::vector<std::string>& emphasis = definitions.families[FontFamily::named(std::string(widgets::kEmphasisFamily))];
    std::replace(emphasis.begin(), emphasis.end(), std::string(kCjkFontName), std::string(kCjkBoldFontName));
  }
  ctx.set_fonts(std::move(definitions));

  for (toolkit::Theme theme : {toolkit::Theme::Dark, toolkit::Theme::Light}) {
    toolkit::Style themed = *ctx.style_of(theme);
    widgets::apply_kit_text_styles(themed);
    ctx.set_style_of(theme, std::move(themed));
  }
  return path;
}

}  // namespace tambrelo
