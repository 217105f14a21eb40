/*
 * Checks the text helpers: shortcut labels, single-line layout and painting, elision, contrast and
 * number formatting. The layout and elision tests use a fixture that adds a CJK font as a
 * fallback, so they can measure text of one to four bytes a character. Elision is checked as a
 * rule, by confirming that the kept part fits and that one more character would not, and also by
 * counting how many layouts the search costs. The contrast and number tests need no fonts and work
 * from tables of inputs and expected results.
 */
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/widgets/primitives/contrast.hpp"
#include "tambrelo/widgets/primitives/number.hpp"
#include "tambrelo/widgets/primitives/text.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Context;
using toolkit::FontId;
using toolkit::Harness;
using toolkit::Key;
using toolkit::Modifiers;

constexpr const char* kCjkPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const FontId kFont = FontId::proportional(13.0f);

// Arrows and minus are shown as symbols, minus as U+2212 and not the ASCII hyphen. Other
// punctuation shows its own character, which makes plus read "Ctrl++", and Enter and PageUp keep
// their names.
TEST(ShortcutLabel, KitKeyLabels) {
  struct Case {
    Modifiers modifiers;
    Key key;
    const char* want;
  } cases[] = {
      {Modifiers::ctrl_only(), Key::ArrowLeft, "Ctrl+\u2190"},
      {Modifiers::ctrl_only(), Key::ArrowRight, "Ctrl+\u2192"},
      {Modifiers::none(), Key::ArrowDown, "\u2193"},
      {Modifiers::shift_only(), Key::ArrowUp, "Shift+\u2191"},
      {Modifiers::ctrl_only(), Key::Minus, "Ctrl+\u2212"},
      {Modifiers::ctrl_only(), Key::Plus, "Ctrl++"},
      {Modifiers::ctrl_only(), Key::Enter, "Ctrl+Enter"},
      {Modifiers::alt_only(), Key::Slash, "Alt+/"},
      {Modifiers::ctrl_only(), Key::Comma, "Ctrl+,"},
      {Modifiers::ctrl_only(), Key::Quote, "Ctrl+'"},
      {Modifiers::none(), Key::PageUp, "PageUp"},
      {Modifiers::ctrl_only(), Key::K, "Ctrl+K"},
  };
  toolkit::Context ctx;
  for (const Case& c : cases) {
    EXPECT_EQ(shortcut_label(ctx, {c.modifiers, c.key}), c.want);
  }
}

// Read once for the whole program; every context shares the bytes.
const std::vector<std::uint8_t>& cjk_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    // A file that cannot be opened gives an empty vector instead of an error; SetUp turns that
    // into a failure with a message.
    std::ifstream in(kCjkPath, std::ios::binary);
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }();
  return bytes;
}

// A context whose proportional family falls back to the CJK font.
class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to measure with
    // a font that is not there.
    ASSERT_FALSE(cjk_bytes().empty()) << kCjkPath << " is missing (scripts/deps.sh installs fonts-noto-cjk)";
    toolkit::FontDefinitions d = toolkit::FontDefinitions::defaults();
    // The file is a collection of several faces, so one has to be picked by index. The bytes sit
    // in a function static and so outlive each test's context.
    d.font_data["cjk"] = toolkit::FontData::from_static(cjk_bytes()).with_index(2);
    // Added at the end of the family, so the default fonts are tried first and this one supplies
    // only the glyphs they lack.
    d.families[toolkit::FontFamily::proportional()].push_back("cjk");
    h.ctx().set_fonts(std::move(d));
    h.run([](Context&) {});
  }

  float width(std::string_view text) { return layout_single_line(h.ctx(), text, kFont)->size.x; }

  Harness h;
};

TEST_F(Text, LayoutIsWhiteAndPaintingRecolours) {
  auto g = layout_single_line(h.ctx(), "Felt Room", kFont);
  EXPECT_EQ(g->color, toolkit::WHITE);
  EXPECT_EQ(g->text, "Felt Room");
  const Color32 violet = Color32::from_rgb(139, 92, 246);
  h.run([&](Context& ctx) {
    toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
    // The expected factor below is 0.5: if both the painter and paint_text applied it, the shape
    // would hold 0.25.
    p.multiply_opacity(0.5f);
    paint_text(p, 12.0f, 30.0f, g, violet);
  });
  ASSERT_EQ(h.shapes().size(), 1u);
  const auto& text = std::get<toolkit::TextShape>(h.shapes()[0].shape);
  EXPECT_EQ(text.pos, (toolkit::Pos2{12.0f, 30.0f}));
  EXPECT_EQ(text.override_text_color, violet);
  EXPECT_EQ(text.opacity_factor, 0.5f) << "the painter's opacity, applied once";
}

TEST_F(Text, AlignedTextAndItsRectangle) {
  const auto size = layout_single_line(h.ctx(), "Glass Piano", kFont)->size;
  const float row = layout_single_line(h.ctx(), "", kFont)->size.y;
  using toolkit::Align;
  struct Case {
    toolkit::Align2 align;
    std::string_view text;
    toolkit::Rect want;
  } cases[] = {
      {{Align::Min, Align::Min}, "Glass Piano", toolkit::Rect::from_min_size({100, 50}, size)},
      {{Align::Center, Align::Center},
       "Glass Piano",
       toolkit::Rect::from_min_size({100 - size.x / 2, 50 - size.y / 2}, size)},
      {{Align::Max, Align::Max}, "Glass Piano", toolkit::Rect::from_min_size({100 - size.x, 50 - size.y}, size)},
      {{Align::Max, Align::Center}, "", toolkit::Rect::from_min_size({100, 50 - row / 2}, {0, row})},
  };
  // The anchor is (100, 50) in all cases. Min puts the text's corner on it, Center moves it back
  // by half the size and Max by the whole size; the returned rectangle must equal the one the text
  // was painted at.
  for (const Case& c : cases) {
    toolkit::Rect got;
    h.run([&](Context& ctx) {
      toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
      got = paint_text_aligned(p, 100, 50, c.align, c.text, kFont, toolkit::WHITE);
    });
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(h.shapes().size(), c.text.empty() ? 0u : 1u) << "empty text paints nothing";
    if (!c.text.empty()) {
      EXPECT_EQ(std::get<toolkit::TextShape>(h.shapes()[0].shape).pos, c.want.min);
    }
  }
}

// Whether the elided text is a prefix of the text cut between characters,
// followed by the ellipsis.
::testing::AssertionResult cut_between_characters(std::string_view text, std::string_view elided) {
  constexpr std::string_view kEllipsis = "\u2026";
  if (!elided.ends_with(kEllipsis)) return ::testing::AssertionFailure() << "no ellipsis in " << elided;
  std::string_view kept = elided.substr(0, elided.size() - kEllipsis.size());
  if (!text.starts_with(kept)) return ::testing::AssertionFailure() << kept << " is not a prefix";
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. If the next
  // byte of the text is one, the cut fell inside a character: keeping only C3 of C3 A9 leaves A9,
  // which masks to 0x80. The size check comes first so that a fully kept text is not read past its
  // end.
  if (kept.size() < text.size() && (static_cast<unsigned char>(text[kept.size()]) & 0xC0) == 0x80) {
    return ::testing::AssertionFailure() << "cut inside a character after " << kept.size() << " bytes";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Text, ElisionAtTheEdges) {
  const std::string label = "Monitor of Studio Output";
  const float w = width(label);
  const float dots = width("\u2026");
  // The slack is half a pixel: text up to 0.5 wider than max still counts as fitting, and the
  // cases at 0.4 and 0.6 stand on either side of it. Widths too small for the ellipsis, and NaN,
  // are elided too and do not fail.
  struct Case {
    const char* name;
    float max;
    bool elided;
  } cases[] = {
      {"fits", w + 10, false},
      {"exactly as wide", w, false},
      {"0.4 px too wide is within the slack", w - 0.4f, false},
      {"0.6 px too wide is cut", w - 0.6f, true},
      {"narrower than the ellipsis", dots - 0.1f, true},
      {"no width at all", 0.0f, true},
      {"a NaN width", std::numeric_limits<float>::quiet_NaN(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElidedText e = elide_text(h.ctx(), label, kFont, c.max);
    EXPECT_EQ(e.elided, c.elided);
    if (!c.elided) {
      EXPECT_EQ(e.galley->text, label);
    } else {
      EXPECT_TRUE(cut_between_characters(label, e.galley->text));
    }
  }
  // The ellipsis is the least that is returned, even when it is itself wider than the space.
  EXPECT_EQ(elide_text(h.ctx(), label, kFont, dots - 0.1f).galley->text, "\u2026");
}

TEST_F(Text, ElisionKeepsTheMostThatFitsAndCutsBetweenCodePoints) {
  const std::string labels[] = {
      "Monitor of Studio Output",
      "\u5916\u90e8\u97f3\u9891\u63a5\u53e3 USB \u97f3\u9891\u8bbe\u5907",  // CJK, three bytes each
      "Piano \U0001D11E\U0001D11E\U0001D11E G-clef \U0001D11E port",        // four-byte characters
      "\u00e9\u00e8\u00ea\u00eb \u00fc\u00f6\u00e4 caf\u00e9",              // two-byte characters
  };
  // Guards the loop below: without the CJK glyphs the labels would be measured with replacement
  // boxes, and the multi-byte cases would prove little.
  EXPECT_NEAR(width("\u5916"), 13.0f, 0.5f) << "a full-width glyph of the CJK font, not the replacement";
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    const std::size_t n = toolkit::char_count(label);
    // Starts where the ellipsis just fits and stops before the label would fit within the slack,
    // so each width tried has to elide.
    for (float max = width("\u2026"); max < width(label) - 0.5f; max += 3.0f) {
      ElidedText e = elide_text(h.ctx(), label, kFont, max);
      ASSERT_TRUE(e.elided);
      ASSERT_TRUE(cut_between_characters(label, e.galley->text)) << "at " << max;
      EXPECT_LE(e.galley->size.x, max + 0.5f);
      // One character more would not have fitted.
      std::size_t kept = toolkit::char_count(e.galley->text) - 1;
      if (kept < n) {
        std::string longer(toolkit::first_chars(label, kept + 1));
        // Shows that the cut is the longest possible: the kept part with one more character and
        // the ellipsis has to exceed the width by more than the slack.
        EXPECT_GT(width(longer + "\u2026"), max + 0.5f) << "kept " << kept;
      }
    }
  }
}

TEST_F(Text, ElisionLaysOutAboutLog2NPlusTwoTimes) {
  for (std::size_t n : {3u, 7u, 40u, 100u, 1000u}) {
    std::string text(n, 'm');
    int layouts = 0;
    // Wraps the usual layout to count the calls. The target width is measured by the fixture's own
    // helper, so that layout is not counted.
    LineLayout counting = [&](std::string_view t) {
      ++layouts;
      return layout_single_line(h.ctx(), t, kFont);
    };
    ElidedText e = elide_with(counting, text, width("mm\u2026"));
    EXPECT_TRUE(e.elided);
    // For 7 characters log2(8) = 3, so the bound is 5; for 1000, log2(1001) rounds up to 10 and
    // the bound is 12. Trying one character after another would break it quickly. The lower check
    // allows one layout fewer, which keeps the bound tight.
    const int bound = static_cast<int>(std::ceil(std::log2(static_cast<double>(n) + 1.0))) + 2;
    EXPECT_LE(layouts, bound) << n << " characters";
    EXPECT_GE(layouts, bound - 1) << n << " characters";
  }
}

TEST(Contrast, RatiosOfTheWcagRule) {
  // The ratio is (lighter + 0.05) / (darker + 0.05), here 1.05 / 0.05 = 21. Swapping the arguments
  // must not change it.
  EXPECT_DOUBLE_EQ(contrast_ratio(toolkit::BLACK, toolkit::WHITE), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio(toolkit::WHITE, toolkit::BLACK), 21.0);
  for (Color32 c : {toolkit::BLACK, toolkit::WHITE, Color32::from_rgb(0x8B, 0x5C, 0xF6), Color32::from_gray(128)}) {
    EXPECT_DOUBLE_EQ(contrast_ratio(c, c), 1.0);
  }
  // #767676 is the lightest grey that reaches 4.5 on white; #777777 misses it.
  EXPECT_GE(contrast_ratio(Color32::from_gray(0x76), toolkit::WHITE), 4.5);
  // #777777 comes to about 4.48.
  EXPECT_LT(contrast_ratio(Color32::from_gray(0x77), toolkit::WHITE), 4.5);
  // Dark low channels take the straight part of the curve.
  EXPECT_NEAR(relative_luminance(Color32::from_gray(10)), 10.0 / 255.0 / 12.92, 1e-15);
}

TEST(Contrast, ReadableTextColour) {
  const Color32 grey = Color32::from_gray(0x80);
  const Color32 slate = Color32::from_rgb(0x3B, 0x41, 0x54);  // too dark on a dark background
  struct Case {
    const char* name;
    Color32 background, preferred, alternative, want;
  } cases[] = {
      {"the preferred colour reads", Color32::from_gray(0x0C), Color32::from_gray(0xF4), toolkit::BLACK,
       Color32::from_gray(0xF4)},
      {"else the alternative", Color32::from_gray(0x0C), slate, toolkit::WHITE, toolkit::WHITE},
      // Mid greys fall to black or white by the luminance rule: the two meet
      // at a luminance of sqrt(1.05 * 0.05) - 0.05, between #757575 and #767676.
      {"mid grey candidates over #808080", grey, Color32::from_gray(0x70), Color32::from_gray(0x90), toolkit::BLACK},
      {"mid grey candidates over #767676", Color32::from_gray(0x76), grey, Color32::from_gray(0x70), toolkit::BLACK},
      {"mid grey candidates over #757575", Color32::from_gray(0x75), grey, Color32::from_gray(0x70), toolkit::WHITE},
      // A faint white is drawn over the background first: it does not read.
      {"a translucent candidate is judged blended", toolkit::BLACK, Color32::from_white_alpha(40), slate,
       toolkit::WHITE},
  };
  // The candidates are tried in order, and black or white is used only when neither reads on the
  // background. In the last row both the blended white and the slate are too dark on black, so the
  // result is white.
  for (const Case& c : cases) {
    EXPECT_EQ(readable_text_color(c.background, c.preferred, c.alternative), c.want) << c.name;
  }
}

// A plus is added only to values above half a unit of the last decimal. With 3 decimals that half
// is 0.0005: 0.0006 gets the sign, 0.0005 does not although it prints as 0.001. A minus is kept
// even when the digits round to zero. 2.675 prints as 2.67 because the nearest double lies just
// below it.
TEST(FormatNumber, ReadOuts) {
  struct Case {
    double value;
    std::uint32_t decimals;
    std::optional<std::string_view> unit;
    bool plus;
    const char* want;
  } cases[] = {
      {0.0004, 2, std::nullopt, true, "0.00"},
      {1.5, 1, "dB", true, "+1.5 dB"},
      {-3.0, 0, std::nullopt, false, "-3"},
      {-3.0, 0, std::nullopt, true, "-3"},
      {0.0006, 3, std::nullopt, true, "+0.001"},
      {0.0005, 3, std::nullopt, true, "0.001"},
      {-0.0004, 2, std::nullopt, true, "-0.00"},
      {2.0, 0, "%", false, "2 %"},
      {0.72, 2, "", false, "0.72 "},
      {48000.0, 0, "Hz", false, "48000 Hz"},
      {2.675, 2, std::nullopt, false, "2.67"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_number(c.value, c.decimals, c.unit, c.plus), c.want) << c.value;
  }
  // The formatter returns "50%" for 0.5; the decimals, the unit and the plus passed beside it are
  // all left out of the result.
  auto percent = [](double v) { return std::to_string(static_cast<int>(v * 100)) + "%"; };
  EXPECT_EQ(format_number(0.5, 3, "dB", true, percent), "50%") << "the custom formatter's text alone";
  const std::string longest = format_number(0.1, kMaxNumberDecimals);
  // The 2 is for the leading "0.". A double has a finite decimal expansion, which for 0.1 ends
  // after 55 places, so the rest of this string is zeros.
  EXPECT_EQ(longest.size(), 2u + kMaxNumberDecimals);
  EXPECT_EQ(longest.substr(0, 22), "0.10000000000000000555") << "the double's exact digits";
  EXPECT_EQ(longest.back(), '0');
}

TEST(FormatNumberDeathTest, MoreThan65535DecimalsStop) {
  // One above the limit must end the process with this message; EXPECT_DEATH runs the call in a
  // child process, so the other tests carry on.
  EXPECT_DEATH(format_number(1.0, kMaxNumberDecimals + 1), "number formats with at most 65535 decimals");
}

}  // namespace
}  // namespace tambrelo::widgets
