/*
 * Checks how the kit's three Inter weights are registered in the toolkit's font definitions and
 * how text styles are pointed at them. `install_fonts` edits the definitions and the style in
 * place, so tests copy the earlier state first and build the expected lists from it. The remaining
 * tests call the list helpers, the text style step and the heading font lookup on their own.
 */
#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::FontDefinitions;
using toolkit::FontFamily;
using toolkit::FontId;
using toolkit::Style;
using toolkit::TextStyle;
using Names = std::vector<std::string>;

// These names must match the ones `install_fonts` registers; otherwise `families[...]` creates an
// empty list and the comparisons fail.
const FontFamily kButton = FontFamily::named("kitra-button");
const FontFamily kEmphasis = FontFamily::named("kitra-emphasis");

// The toolkit's defaults with a stand-in CJK font at the end.
FontDefinitions with_fallback() {
  FontDefinitions d = FontDefinitions::defaults();
  d.font_data["cjk"] = toolkit::FontData::from_static(toolkit::embedded_monospace_font());
  d.families[FontFamily::proportional()].push_back("cjk");
  d.families[FontFamily::monospace()].push_back("cjk");
  return d;
}

TEST(KitFonts, FamiliesPutTheKitWeightFirstAndKeepTheRestAsFallback) {
  FontDefinitions d = with_fallback();
  // Copied before the install, since it puts a new name at the front of this same list.
  Names proportional = d.families[FontFamily::proportional()];
  Names monospace = d.families[FontFamily::monospace()];
  Style style = Style::dark();
  install_fonts(d, style);

  Names expected_prop = {"kitra-inter-regular"};
  expected_prop.insert(expected_prop.end(), proportional.begin(), proportional.end());
  EXPECT_EQ(d.families[FontFamily::proportional()], expected_prop);
  EXPECT_EQ(d.families[FontFamily::proportional()].back(), "cjk");
  // The button family is its own weight followed by the earlier proportional list. The regular
  // weight must not slip in between, so the fallbacks cannot simply be the finished proportional
  // list.
  Names expected_button = {"kitra-inter-button"};
  expected_button.insert(expected_button.end(), proportional.begin(), proportional.end());
  EXPECT_EQ(d.families[kButton], expected_button);
  Names expected_emphasis = {"kitra-inter-emphasis"};
  expected_emphasis.insert(expected_emphasis.end(), proportional.begin(), proportional.end());
  EXPECT_EQ(d.families[kEmphasis], expected_emphasis);
  EXPECT_EQ(d.families[FontFamily::monospace()], monospace);

  // Installing again changes nothing.
  FontDefinitions once = d;
  Style again = style;
  install_fonts(d, again);
  // A repeated install finds the kit's names already present and must not add them twice.
  EXPECT_EQ(d, once);
  EXPECT_EQ(again, style);
}

TEST(KitFonts, TheThreeWeightsShareTheEmbeddedBytes) {
  // Starts with no families at all, so the lists checked at the end hold nothing but what the
  // install adds.
  FontDefinitions d;
  Style style;
  install_fonts(d, style);
  struct Case {
    const char* name;
    float weight;
  };
  auto bytes = toolkit::embedded_inter_font();
  for (const Case& c :
       {Case{"kitra-inter-regular", 400}, Case{"kitra-inter-button", 500}, Case{"kitra-inter-emphasis", 600}}) {
    const toolkit::FontData& f = d.font_data.at(c.name);
    // Equal data pointers prove that the three entries refer to one embedded block, not to copies.
    // The empty `owner` goes with that, as the entries do not manage the memory. What sets them
    // apart is the `wght` variation coordinate.
    EXPECT_EQ(f.bytes.data(), bytes.data()) << c.name;
    EXPECT_EQ(f.bytes.size(), bytes.size()) << c.name;
    EXPECT_FALSE(f.owner) << c.name;
    EXPECT_EQ(f.index, 0u);
    EXPECT_EQ(f.tweak, toolkit::FontTweak{});
    EXPECT_EQ(f.coordinates, (std::vector<toolkit::VariationCoordinate>{{"wght", c.weight}})) << c.name;
  }
  // Without a proportional family one is made.
  EXPECT_EQ(d.families[FontFamily::proportional()], Names{"kitra-inter-regular"});
  EXPECT_EQ(d.families[kButton], Names{"kitra-inter-button"});
}

TEST(KitFonts, ListHelpersDropOnlyTheirNames) {
  Names list = {"kitra-inter-regular", "a", "kitra-inter-button", "kitra-inter-regular", "kitra-inter-emphasis", "b"};
  // Drops the button and emphasis names but keeps both copies of the regular one, and returns a
  // new list: the next check still finds the button name in `list`.
  EXPECT_EQ(collect_fallback_fonts(list), (Names{"kitra-inter-regular", "a", "kitra-inter-regular", "b"}));
  // Works in place and removes every copy of the regular name, leaving the other two weights.
  remove_font_name(list);
  EXPECT_EQ(list, (Names{"a", "kitra-inter-button", "kitra-inter-emphasis", "b"}));
}

TEST(KitFonts, TextStylesPointAtTheKitFamiliesWithTheirSizes) {
  Style style;
  // Sizes are read first because only the family may change: the default button size must come
  // back paired with the button family.
  float button = style.text_styles.at(TextStyle::Button).size;
  float heading = style.text_styles.at(TextStyle::Heading).size;
  apply_kit_text_styles(style);
  EXPECT_EQ(style.text_styles.at(TextStyle::Button), (FontId{button, kButton}));
  EXPECT_EQ(style.text_styles.at(TextStyle::Heading), (FontId{heading, kEmphasis}));
  EXPECT_EQ(style.text_styles.at(TextStyle::Body), Style().text_styles.at(TextStyle::Body));

  // A style without a heading entry must stay that way; the call adjusts existing entries and does
  // not insert one.
  Style without;
  without.text_styles.erase(TextStyle::Heading);
  apply_kit_text_styles(without);
  EXPECT_FALSE(without.text_styles.contains(TextStyle::Heading));
}

TEST(KitFonts, HeadingFontPrefersOverrideThenHeadingThenBodyThenProportional) {
  struct Case {
    const char* name;
    std::function<void(Style&)> change;
    FontFamily family;
  };
  const FontFamily body = FontFamily::named("body-family");
  std::vector<Case> cases = {
      {"heading", [](Style&) {}, kEmphasis},
      {"override",
       [](Style& s) {
         // The heading entry is still present here, so the result shows that the override ranks
         // above it. Its size of 9 must be ignored in favour of the size passed to `heading_font`.
         s.override_font_id = FontId{9.0f, FontFamily::monospace()};
       },
       FontFamily::monospace()},
      {"no heading",
       [&](Style& s) {
         s.text_styles.erase(TextStyle::Heading);
         // A distinct body family tells this case apart from the last fallback, plain
         // proportional.
         s.text_styles[TextStyle::Body].family = body;
       },
       body},
      {"neither",
       [](Style& s) {
         s.text_styles.erase(TextStyle::Heading);
         s.text_styles.erase(TextStyle::Body);
       },
       FontFamily::proportional()},
  };
  for (const Case& c : cases) {
    // A new harness for each case keeps one case's style from reaching the next.
    toolkit::Harness h;
    Style s = *h.ctx().style();
    apply_kit_text_styles(s);
    c.change(s);
    // The style has to be set before the frame runs, because `heading_font` receives just the
    // region and a size and finds the style through it.
    h.ctx().set_style(s);
    FontId got;
    h.run_ui([&](toolkit::Region& root) { got = heading_font(root, 21.5f); });
    EXPECT_EQ(got, (FontId{21.5f, c.family})) << c.name;
  }
}

}  // namespace
}  // namespace tambrelo::widgets
