/*
 * Checks how the application finds a fallback font on disk and installs it in a toolkit context.
 * The path through the code is a candidate list, then `first_readable_font`, which loads one file,
 * then `install_app_fonts`, whose result is read back from `ctx().fonts()`. The fixture gives its
 * tests a private folder of good and bad files, while the last tests read the Noto fonts of the
 * machine itself. Those therefore fail, and are not skipped, where the font packages are absent.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"

namespace tambrelo {
namespace {

namespace fs = std::filesystem;
using toolkit::FontFamily;
using toolkit::FontId;
using toolkit::TextStyle;
using Names = std::vector<std::string>;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// A folder of its own with a real font, a text file, a sub-folder and a
// name that is missing.
class FontFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp, and gtest then leaves out the test body, so no test runs on
    // a half-built folder.
    ASSERT_TRUE(fs::exists(kDejaVu)) << "scripts/deps.sh installs fonts-dejavu-core";
    // Process id plus test name keeps test processes that run side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("tambrelo-fonts-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover folder under the same name has to go first, because `copy_file` without an
    // overwrite option fails when its target exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    fs::copy_file(kDejaVu, dir_ / "dejavu.ttf");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a test reads it.
    std::ofstream(dir_ / "notes.txt") << "not a font at all\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path at(const char* name) const { return dir_ / name; }
  fs::path dir_;
};

TEST_F(FontFolder, OnlyAWholeReadableFileWithTheFaceCounts) {
  struct Case {
    const char* name;
    // Tried in order. An empty `found` means that no candidate may count, and `face` is then not
    // compared.
    std::vector<FontCandidate> candidates;
    std::optional<std::string> found;
    std::uint32_t face;
  };
  // "missing face" asks a good file for face 2, which it does not have. The last two candidates of
  // "skips to the next" share one path and differ in the face, so a rejected face must not rule
  // out the file for a later candidate.
  std::vector<Case> cases = {
      {"real font", {{at("dejavu.ttf"), 0}}, at("dejavu.ttf").string(), 0},
      {"missing face", {{at("dejavu.ttf"), 2}}, std::nullopt, 0},
      {"text file", {{at("notes.txt"), 0}}, std::nullopt, 0},
      {"folder", {{at("folder"), 0}}, std::nullopt, 0},
      {"missing", {{at("absent.ttf"), 0}}, std::nullopt, 0},
      {"skips to the next",
       {{at("absent.ttf"), 0}, {at("folder"), 0}, {at("notes.txt"), 0}, {at("dejavu.ttf"), 2}, {at("dejavu.ttf"), 0}},
       at("dejavu.ttf").string(),
       0},
      {"none", {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    std::optional<FoundFont> f = first_readable_font(c.candidates);
    // Has to be fatal: once both sides agree, a value in `f` guarantees one in `c.found`, which is
    // dereferenced below.
    ASSERT_EQ(f.has_value(), c.found.has_value()) << c.name;
    if (f) {
      EXPECT_EQ(f->path, *c.found) << c.name;
      EXPECT_EQ(f->face_index, c.face) << c.name;
      // The copy is as long as its source, so equal sizes show that the file was read to its end.
      EXPECT_EQ(f->bytes.size(), fs::file_size(kDejaVu)) << c.name;
    }
  }
}

// Without a Windows folder there are five system paths. With one, two files from its "Fonts"
// sub-folder follow at indices 5 and 6, so they are tried after the system paths.
TEST_F(FontFolder, TheWindowsFontFolderComesLastAndOnlyWithItsVariable) {
  std::vector<FontCandidate> without = cjk_font_candidates(std::nullopt);
  ASSERT_EQ(without.size(), 5u);
  EXPECT_EQ(without[0].path, kNoto);
  EXPECT_EQ(without[0].face_index, 2u);
  EXPECT_EQ(without[4].path, "/System/Library/Fonts/STHeiti Medium.ttc");

  fs::create_directories(dir_ / "Fonts");
  // DejaVu under the Windows names: the loader needs real font data, and the path tells which
  // candidate won.
  fs::copy_file(kDejaVu, dir_ / "Fonts" / "msyh.ttc");
  fs::copy_file(kDejaVu, dir_ / "Fonts" / "segoeui.ttf");
  std::vector<FontCandidate> with = cjk_font_candidates(dir_.string());
  ASSERT_EQ(with.size(), 7u);
  EXPECT_EQ(with[5].path, dir_ / "Fonts" / "msyh.ttc");
  EXPECT_EQ(with[6].path, dir_ / "Fonts" / "segoeui.ttf");

  // The first five absent (they are system paths; here they point nowhere).
  for (std::size_t i = 0; i < 5; ++i) {
    // On a machine with Noto installed, candidate 0 would win and the Windows entries would not be
    // reached.
    with[i].path = at("absent.ttf");
    without[i].path = at("absent.ttf");
  }
  EXPECT_FALSE(first_readable_font(without));
  std::optional<FoundFont> msyh = first_readable_font(with);
  ASSERT_TRUE(msyh);
  EXPECT_EQ(msyh->path, (dir_ / "Fonts" / "msyh.ttc").string());
  EXPECT_EQ(msyh->face_index, 0u);
  // With the first Windows file gone, the same list must move on to its last entry.
  fs::remove(dir_ / "Fonts" / "msyh.ttc");
  std::optional<FoundFont> segoe = first_readable_font(with);
  ASSERT_TRUE(segoe);
  EXPECT_EQ(segoe->path, (dir_ / "Fonts" / "segoeui.ttf").string());
}

TEST_F(FontFolder, TheFallbackEndsEveryFamilyAndTheKitFamiliesAreInstalled) {
  toolkit::Harness h;
  const toolkit::FontDefinitions defaults = toolkit::FontDefinitions::defaults();
  const Names& default_prop = defaults.families.at(FontFamily::proportional());
  std::optional<std::string> path = install_app_fonts(h.ctx(), first_readable_font({{{at("dejavu.ttf"), 0}}}));
  EXPECT_EQ(path, at("dejavu.ttf").string());

  // Read with no frame run since the installation, so the new definitions have to be visible at
  // once.
  const toolkit::FontDefinitions& d = h.ctx().fonts();
  // The expected order is kit face, toolkit defaults, fallback. With defaults A and B that gives
  // kitra-inter-regular, A, B, tambrelo-cjk, so the fallback serves just the characters that the
  // earlier fonts lack.
  Names prop = {"kitra-inter-regular"};
  prop.insert(prop.end(), default_prop.begin(), default_prop.end());
  prop.push_back("tambrelo-cjk");
  EXPECT_EQ(d.families.at(FontFamily::proportional()), prop);
  Names button = prop;
  button[0] = "kitra-inter-button";
  EXPECT_EQ(d.families.at(FontFamily::named("kitra-button")), button);
  // Monospace gets no kit face in front; the fallback at its end is the whole change.
  Names mono = defaults.families.at(FontFamily::monospace());
  mono.push_back("tambrelo-cjk");
  EXPECT_EQ(d.families.at(FontFamily::monospace()), mono);
  EXPECT_EQ(d.font_data.at("tambrelo-cjk").index, 0u);
  EXPECT_EQ(d.font_data.at("tambrelo-cjk").tweak, toolkit::FontTweak{});
  EXPECT_TRUE(h.ctx().font_load_errors().empty());

  // Each theme has its own style, so the text styles must be set in both and not just in the
  // active one.
  for (toolkit::Theme theme : {toolkit::Theme::Dark, toolkit::Theme::Light}) {
    const toolkit::Style& s = *h.ctx().style_of(theme);
    EXPECT_EQ(s.text_styles.at(TextStyle::Button).family, FontFamily::named("kitra-button"));
    EXPECT_EQ(s.text_styles.at(TextStyle::Heading).family, FontFamily::named("kitra-emphasis"));
    EXPECT_EQ(s.text_styles.at(TextStyle::Heading).size, toolkit::Style().text_styles.at(TextStyle::Heading).size);
  }
}

TEST(AppFonts, WithoutAFallbackNoneIsRegistered) {
  toolkit::Harness h;
  EXPECT_EQ(install_app_fonts(h.ctx(), std::nullopt), std::nullopt);
  const toolkit::FontDefinitions& d = h.ctx().fonts();
  EXPECT_FALSE(d.font_data.contains("tambrelo-cjk"));
  EXPECT_EQ(d.families.at(FontFamily::monospace()),
            toolkit::FontDefinitions::defaults().families.at(FontFamily::monospace()));
  EXPECT_EQ(d.families.at(FontFamily::proportional()).front(), "kitra-inter-regular");
}

TEST(AppFonts, TheMachinesNotoFontServesChineseJapaneseAndKorean) {
  ASSERT_TRUE(fs::exists(kNoto)) << "scripts/deps.sh installs fonts-noto-cjk";
  std::optional<FoundFont> found = first_readable_font(cjk_font_candidates(std::nullopt));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, kNoto);
  EXPECT_EQ(found->face_index, 2u);
  // This call takes no list and finds its candidates itself; Noto stands first, so the answer must
  // be the same.
  std::optional<FoundFont> from_env = find_cjk_fallback_font();
  ASSERT_TRUE(from_env);
  EXPECT_EQ(from_env->path, kNoto);

  toolkit::Harness h;
  ASSERT_EQ(install_app_fonts(h.ctx(), std::move(found)), kNoto);
  const FontId font = FontId::proportional(14.0f);
  // Shared pointers keep the laid-out lines alive after the pass, when they are compared.
  std::vector<std::shared_ptr<const toolkit::Galley>> lines;
  std::shared_ptr<const toolkit::Galley> replacement;
  h.run([&](toolkit::Context& ctx) {
    for (const char* text : {"中文", "日本語", "한국어"}) {
      lines.push_back(ctx.layout_single_line(text, font, toolkit::WHITE));
    }
    // A private-use character no font has.
    replacement = ctx.layout_single_line("\xF4\x8F\xBF\xBD", font, toolkit::WHITE);
  });
  ASSERT_EQ(replacement->glyphs.size(), 1u);
  for (const auto& line : lines) {
    for (const toolkit::PlacedGlyph& g : line->glyphs) {
      // A character without a glyph is drawn with the replacement image, so a different image
      // shows that a font really has it.
      EXPECT_NE(g.image, replacement->glyphs[0].image) << line->text;
      EXPECT_GT(g.image.width, 6u) << line->text;
      EXPECT_GT(g.advance, 12.5f) << line->text;  // ideographs full width, Hangul nearly
    }
  }
  EXPECT_TRUE(h.ctx().font_load_errors().empty());
}

}  // namespace
}  // namespace tambrelo

namespace tambrelo {
namespace {

TEST(AppFonts, HeadingsTakeTheBoldCjkFaceBesideTheRegularOne) {
  std::optional<FoundFont> found = first_readable_font(cjk_font_candidates(std::nullopt));
  ASSERT_TRUE(found);
  // The companion is looked up from `found` and compared with it before `found` is moved into the
  // installation below.
  const std::optional<FoundFont> bold = cjk_bold_companion(*found);
  ASSERT_TRUE(bold.has_value()) << "fonts-noto-cjk installs NotoSansCJK-Bold.ttc";
  EXPECT_EQ(bold->path, "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc");
  EXPECT_EQ(bold->face_index, found->face_index);

  toolkit::Harness h;
  install_app_fonts(h.ctx(), std::move(found));
  const toolkit::FontDefinitions& d = h.ctx().fonts();
  const auto& emphasis = d.families.at(toolkit::FontFamily::named("kitra-emphasis"));
  EXPECT_EQ(emphasis.back(), "tambrelo-cjk-bold");
  // The bold face replaces the regular one in this family instead of joining it; the proportional
  // and button families keep the regular one.
  EXPECT_EQ(std::count(emphasis.begin(), emphasis.end(), "tambrelo-cjk"), 0);
  EXPECT_EQ(d.families.at(toolkit::FontFamily::proportional()).back(), "tambrelo-cjk");
  EXPECT_EQ(d.families.at(toolkit::FontFamily::named("kitra-button")).back(), "tambrelo-cjk");
  EXPECT_TRUE(h.ctx().font_load_errors().empty());

  // A font that is not one of a "-Regular" and "-Bold" pair has none.
  EXPECT_FALSE(cjk_bold_companion(FoundFont{{}, "/usr/share/fonts/truetype/msyh.ttc", 0}).has_value());
  // The name fits the pair, but no bold file lies beside it, so a matching name is not enough.
  EXPECT_FALSE(cjk_bold_companion(FoundFont{{}, "/nowhere/NotoSansCJK-Regular.ttc", 2}).has_value());
}

}  // namespace
}  // namespace tambrelo
