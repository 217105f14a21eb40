/*
 * Registers the embedded Inter font under three names, one per weight, and wires those names into
 * the toolkit's families and text styles. install_fonts edits the definitions and the style it is
 * given: it puts the regular weight first in the proportional family, derives the two kit families
 * from that family's other entries, and finally points the Button and Heading styles at them.
 * heading_font reads the resulting style back when a heading needs a font of a given size.
 */
#include "tambrelo/widgets/fonts/fonts.hpp"

#include <algorithm>

namespace tambrelo::widgets {

using toolkit::FontData;
using toolkit::FontFamily;
using toolkit::TextStyle;

namespace {

// Debian's Inter has no optical-size axis, so only the weight is set; the
// three registrations share the program's read-only bytes.
FontData inter_at(float weight) {
  return FontData::from_static(toolkit::embedded_inter_font()).with_coordinate("wght", weight);
}

void point_at(toolkit::Style& style, TextStyle text_style, std::string_view family) {
  // A text style missing from the map stays missing; for one that is present only the family
  // changes, so its size is kept.
  auto it = style.text_styles.find(text_style);
  if (it != style.text_styles.end()) {
    it->second.family = FontFamily::named(std::string(family));
  }
}

}  // namespace

void remove_font_name(std::vector<std::string>& fonts) { std::erase(fonts, kInterRegularFont); }

std::vector<std::string> collect_fallback_fonts(const std::vector<std::string>& fonts) {
  std::vector<std::string> out;
  out.reserve(fonts.size());
  std::copy_if(fonts.begin(), fonts.end(), std::back_inserter(out),
               [](const std::string& name) { return name != kInterButtonFont && name != kInterEmphasisFont; });
  return out;
}

void apply_kit_text_styles(toolkit::Style& style) {
  point_at(style, TextStyle::Button, kButtonFamily);
  point_at(style, TextStyle::Heading, kEmphasisFamily);
}

void install_fonts(toolkit::FontDefinitions& definitions, toolkit::Style& style) {
  // The three weights.
  definitions.font_data.insert_or_assign(std::string(kInterRegularFont), inter_at(kRegularWeight));
  definitions.font_data.insert_or_assign(std::string(kInterButtonFont), inter_at(kButtonWeight));
  definitions.font_data.insert_or_assign(std::string(kInterEmphasisFont), inter_at(kEmphasisWeight));

  // The regular weight first in the proportional family, once.
  std::vector<std::string>& proportional = definitions.families[FontFamily::proportional()];
  // Erasing before the insert below lets install_fonts run twice without listing the regular
  // weight twice.
  remove_font_name(proportional);
  // Taken while the regular name is out of the list: from [A, B] the proportional family becomes
  // [regular, A, B] and the button family [button, A, B].
  std::vector<std::string> fallbacks = collect_fallback_fonts(proportional);
  proportional.insert(proportional.begin(), std::string(kInterRegularFont));

  // The kit families: their weight, then the same fallbacks.
  auto family_of = [&fallbacks](std::string_view first) {
    std::vector<std::string> list;
    list.reserve(fallbacks.size() + 1);
    list.emplace_back(first);
    list.insert(list.end(), fallbacks.begin(), fallbacks.end());
    return list;
  };
  definitions.families.insert_or_assign(FontFamily::named(std::string(kButtonFamily)), family_of(kInterButtonFont));
  definitions.families.insert_or_assign(FontFamily::named(std::string(kEmphasisFamily)), family_of(kInterEmphasisFont));

  apply_kit_text_styles(style);
}

toolkit::FontId heading_font(const toolkit::Region& region, float size) {
  const toolkit::Style& style = region.style();
  if (style.override_font_id) {
    return {size, style.override_font_id->family};
  }
  // Heading is tried before Body; with neither in the style, the proportional family is used.
  for (TextStyle text_style : {TextStyle::Heading, TextStyle::Body}) {
    auto it = style.text_styles.find(text_style);
    if (it != style.text_styles.end()) {
      return {size, it->second.family};
    }
  }
  return toolkit::FontId::proportional(size);
}

}  // namespace tambrelo::widgets
