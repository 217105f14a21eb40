/*
 * Checks font inspection, font loading, text layout and the glyph atlas, using the embedded fonts
 * and one installed CJK collection. A test that needs its own fonts builds FontDefinitions and
 * passes them to set_fonts() before running a frame, because the layout calls are made inside
 * Harness::run(). The galleys are held by shared pointer and measured after the frame, and where
 * pixels matter they are read from the atlas image in that frame's texture delta.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::toolkit {
namespace {

// The file is a collection of several faces, so a face index has to go with it wherever it is
// loaded.
constexpr const char* kCjkPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// A file that cannot be opened gives an empty vector and no error, so the caller checks that it
// exists first.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Definitions with the embedded font at several weights, each its own family.
FontDefinitions weights(std::initializer_list<float> list) {
  // Starting from the defaults keeps the built-in families usable beside the added ones.
  FontDefinitions d = FontDefinitions::defaults();
  for (float w : list) {
    // The weight is cut to a whole number for the name, so 400.0 gives "inter-400". Two weights
    // with the same whole part would overwrite each other.
    std::string name = "inter-" + std::to_string(static_cast<int>(w));
    d.font_data[name] = FontData::from_static(embedded_inter_font()).with_coordinate("wght", w);
    d.families[FontFamily::named(name)] = {name};
  }
  return d;
}

// Sums the alpha of each glyph's rectangle in the atlas, as a measure of how much is drawn. The
// rectangles count from the corner of the full atlas, so the image passed in must be the whole of
// it and not a partial update. A repeated letter counts each time, and a glyph with an empty image
// adds nothing.
std::uint64_t ink(const Galley& g, const ColorImage& atlas) {
  std::uint64_t sum = 0;
  for (const PlacedGlyph& p : g.glyphs) {
    for (std::size_t y = 0; y < p.image.height; ++y) {
      for (std::size_t x = 0; x < p.image.width; ++x) {
        sum += atlas.at(p.image.atlas_x + x, p.image.atlas_y + y).a;
      }
    }
  }
  return sum;
}

TEST(Fonts, EmbeddedFontHasTheWeightAxis) {
  auto info = inspect_font(embedded_inter_font(), 0);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->family_name, "Inter");
  auto wght = std::find_if(info->axes.begin(), info->axes.end(), [](const FontAxis& a) { return a.tag == "wght"; });
  // This has to stop the test on failure, since the iterator is dereferenced right after.
  ASSERT_NE(wght, info->axes.end());
  EXPECT_EQ(wght->minimum, 100.0f);
  EXPECT_EQ(wght->maximum, 900.0f);
  EXPECT_TRUE(std::none_of(info->axes.begin(), info->axes.end(), [](const FontAxis& a) { return a.tag == "opsz"; }));
  EXPECT_TRUE(inspect_font(embedded_monospace_font(), 0));
}

TEST(Fonts, InvalidFontBytesAreRefused) {
  std::vector<std::uint8_t> text(4096, 'x');
  // The first 2000 bytes begin like a real font, so this reaches further into the parser than
  // plain text does.
  std::vector<std::uint8_t> cut(embedded_inter_font().begin(), embedded_inter_font().begin() + 2000);
  struct Case {
    std::span<const std::uint8_t> bytes;
    std::uint32_t index;
  };
  // Four ways to fail: bytes that are no font, a font cut short, a face index the file does not
  // have, and no bytes at all.
  for (const Case& c : {Case{text, 0}, Case{cut, 0}, Case{embedded_inter_font(), 3}, Case{{}, 0}}) {
    auto info = inspect_font(c.bytes, c.index);
    ASSERT_FALSE(info);
    // With a start position of 0, rfind() tests for a prefix only. The reason after the colon is
    // left open, so its wording may change.
    EXPECT_EQ(info.error().message.rfind("font face " + std::to_string(c.index) + " cannot be opened: ", 0), 0u)
        << info.error().message;
  }
}

TEST(Fonts, ARefusedFontIsLeftOutAndTheRestStillDraws) {
  Harness h;
  FontDefinitions d = FontDefinitions::defaults();
  d.font_data["broken"] = FontData::from_owned(std::vector<std::uint8_t>(1000, 0x42));
  // Placed first in the family, the refused font is the one that would be asked first for every
  // character; the text must still come out of the fonts behind it.
  d.families[FontFamily::proportional()].insert(d.families[FontFamily::proportional()].begin(), "broken");
  d.font_data["only-broken"] = FontData::from_owned(std::vector<std::uint8_t>{1, 2, 3});
  d.families[FontFamily::named("nothing-usable")] = {"only-broken"};
  h.ctx().set_fonts(d);
  auto errors = h.ctx().font_load_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, "broken");
  std::shared_ptr<const Galley> a, b;
  h.run([&](Context& ctx) {
    a = ctx.layout_single_line("Hello", FontId::proportional(14.0f), WHITE);
    // A family without any usable font borrows the proportional one.
    b = ctx.layout_single_line("Hello", FontId{14.0f, FontFamily::named("nothing-usable")}, WHITE);
  });
  // Without this lower bound, the equality below would also hold if both lines were empty.
  EXPECT_GT(a->size.x, 20.0f);
  EXPECT_EQ(a->size.x, b->size.x);
}

TEST(Fonts, WeightCoordinatesRenderDifferentWeights) {
  Harness h;
  h.ctx().set_fonts(weights({400.0f, 500.0f, 600.0f}));
  std::shared_ptr<const Galley> regular, medium, semibold;
  h.run([&](Context& ctx) {
    regular = ctx.layout_single_line("Hamburgefonstiv", FontId{16.0f, FontFamily::named("inter-400")}, WHITE);
    medium = ctx.layout_single_line("Hamburgefonstiv", FontId{16.0f, FontFamily::named("inter-500")}, WHITE);
    semibold = ctx.layout_single_line("Hamburgefonstiv", FontId{16.0f, FontFamily::named("inter-600")}, WHITE);
  });
  ASSERT_FALSE(h.textures_delta().set.empty());
  // The reference is read before the next run, which brings a delta of its own. This is the first
  // frame with these fonts, and ink() relies on its upload being the whole atlas.
  const ColorImage& atlas = h.textures_delta().set.front().second.image;
  // Heavier weights are wider and carry more ink.
  EXPECT_LT(regular->size.x, medium->size.x);
  EXPECT_LT(medium->size.x, semibold->size.x);
  EXPECT_LT(ink(*regular, atlas), ink(*medium, atlas));
  EXPECT_LT(ink(*medium, atlas), ink(*semibold, atlas));
  // The built-in proportional font is the same bytes at 400.
  std::shared_ptr<const Galley> builtin;
  h.run([&](Context& ctx) { builtin = ctx.layout_single_line("Hamburgefonstiv", FontId::proportional(16.0f), WHITE); });
  EXPECT_EQ(builtin->size.x, regular->size.x);
}

TEST(Fonts, GalleyMeasuresItsGlyphs) {
  Harness h;
  std::shared_ptr<const Galley> whole, ab, empty;
  float a_advance = 0, b_advance = 0, row = 0;
  h.run([&](Context& ctx) {
    whole = ctx.layout_single_line("ab", FontId::proportional(20.0f), WHITE);
    auto a = ctx.layout_single_line("a", FontId::proportional(20.0f), WHITE);
    auto b = ctx.layout_single_line("b", FontId::proportional(20.0f), WHITE);
    a_advance = a->size.x;
    b_advance = b->size.x;
    empty = ctx.layout_single_line("", FontId::proportional(20.0f), WHITE);
    row = ctx.row_height(FontId::proportional(20.0f));
  });
  // The width of a line is the sum of its advances, and this pair of letters brings no kerning
  // worth more than the tolerance.
  EXPECT_NEAR(whole->size.x, a_advance + b_advance, 0.01f);
  ASSERT_EQ(whole->char_count(), 2u);
  EXPECT_EQ(whole->x_of_char(0), 0.0f);
  EXPECT_NEAR(whole->x_of_char(1), a_advance, 0.01f);
  // The index one past the last character is valid and gives the right edge, which is where a
  // cursor behind the text stands.
  EXPECT_EQ(whole->x_of_char(2), whole->size.x);
  // The empty text is as tall as any line of its font.
  EXPECT_EQ(empty->size.x, 0.0f);
  EXPECT_EQ(empty->size.y, row);
  EXPECT_EQ(whole->size.y, row);
  // Inter's line is ascender to descender: about 1.21 em.
  EXPECT_NEAR(row, 20.0f * 1.21f, 0.5f);
}

TEST(Fonts, SizesAreInPointsAtEveryScale) {
  HarnessOptions o;
  o.pixels_per_point = 2.0f;
  Harness h2(o);
  Harness h1;
  float w1 = 0, w2 = 0;
  h1.run([&](Context& ctx) { w1 = ctx.layout_single_line("Settings", FontId::proportional(13.0f), WHITE)->size.x; });
  h2.run([&](Context& ctx) { w2 = ctx.layout_single_line("Settings", FontId::proportional(13.0f), WHITE)->size.x; });
  // A width left in pixels would be about twice as large at scale 2, far outside the five percent
  // allowed here.
  EXPECT_NEAR(w1, w2, 0.05f * w1);
}

TEST(Fonts, ElisionNeedsWholeCharacters) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x9F" and "e"
  // written together would be read as one escape. The nine characters take 15 bytes, so counting
  // bytes would show.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x80\xA6 \xE4\xB8\xAD";  // Grüße … 中
  EXPECT_EQ(char_count(text), 9u);
  EXPECT_EQ(first_chars(text, 3), "Gr\xC3\xBC");
  EXPECT_EQ(first_chars(text, 0), "");
  EXPECT_EQ(first_chars(text, 100), text);
  // A broken sequence counts byte by byte and is never cut into.
  const std::string broken =
      "a\xE2\x80"
      "b";
  // The three-byte sequence lacks its last byte, so a, E2, 80 and b count as one each.
  EXPECT_EQ(char_count(broken), 4u);
  std::size_t i = 1;
  // Decoding at the lone lead byte gives the replacement character and moves on by one byte, from
  // 1 to 2. A loop over broken text therefore still advances.
  EXPECT_EQ(decode_utf8(broken, i), U'\xFFFD');
  EXPECT_EQ(i, 2u);
  // The ellipsis has a glyph of its own and a width of its own.
  Harness h;
  h.run([&](Context& ctx) {
    auto dots = ctx.layout_single_line("\xE2\x80\xA6", FontId::proportional(12.0f), WHITE);
    // Inside the lambda a failed ASSERT leaves the lambda only. That is enough to guard the glyph
    // access below.
    ASSERT_EQ(dots->glyphs.size(), 1u);
    EXPECT_GT(dots->glyphs[0].image.width, 0);
    EXPECT_GT(dots->size.x, 4.0f);
  });
}

TEST(Fonts, CjkFallbackGlyphsAreMergedOnlyWhenNeeded) {
  // A missing font fails the test instead of skipping it.
  ASSERT_TRUE(std::filesystem::exists(kCjkPath)) << "fonts-noto-cjk is installed by scripts/deps.sh";
  auto face = inspect_font(read_file(kCjkPath), 2);
  ASSERT_TRUE(face) << face.error().message;
  EXPECT_EQ(face->family_name, "Noto Sans CJK SC");

  const FontId font = FontId::proportional(14.0f);
  std::shared_ptr<const Galley> without, with;
  // A harness without the CJK font gives the replacement glyph to compare with at the end.
  Harness plain;
  plain.run([&](Context& ctx) { without = ctx.layout_single_line("\xE4\xB8\xAD", font, WHITE); });

  Harness h;
  FontDefinitions d = FontDefinitions::defaults();
  d.font_data["cjk"] = FontData::from_owned(read_file(kCjkPath)).with_index(2);
  d.families[FontFamily::proportional()].push_back("cjk");
  h.ctx().set_fonts(d);
  // Laying out the Latin text first puts its glyphs into the atlas, so the count taken next can
  // grow only by what the ideographs add.
  h.run([&](Context& ctx) { ctx.layout_single_line("Audio", font, WHITE); });
  std::size_t before = h.ctx().font_atlas_glyph_count();
  // Two new characters bring exactly two glyphs; Latin still comes from the
  // first font and nothing else of the collection enters the atlas.
  h.run([&](Context& ctx) { with = ctx.layout_single_line("\xE4\xB8\xAD\xE6\x96\x87 Audio", font, WHITE); });
  EXPECT_EQ(h.ctx().font_atlas_glyph_count(), before + 2);
  // The same two characters in the other order need no new glyph and so no upload.
  h.run([&](Context& ctx) { ctx.layout_single_line("\xE6\x96\x87\xE4\xB8\xAD", font, WHITE); });
  EXPECT_EQ(h.ctx().font_atlas_glyph_count(), before + 2);
  EXPECT_EQ(h.textures_delta().set.size(), 0u);  // nothing new to upload

  // Without the fallback the character is the replacement glyph; with it, a
  // full-width ideograph.
  ASSERT_EQ(with->glyphs.size(), 8u);
  // The eight glyphs are two ideographs, a space and the five letters of "Audio". An ideograph
  // advances by a full em, which is 14 points at this size.
  EXPECT_NEAR(with->glyphs[0].advance, 14.0f, 0.5f);
  EXPECT_GT(with->glyphs[0].image.width, 8);
  EXPECT_LT(without->glyphs[0].advance, 12.0f);
}

}  // namespace
}  // namespace tambrelo::toolkit
