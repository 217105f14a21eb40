#pragma once
// The kit's text font: the embedded variable Inter registered at three
// weights over the same read-only bytes, first in the proportional family,
// with the kit's two named families for buttons and emphasis. Whatever the
// families held before (the toolkit's fonts, a CJK fallback) stays behind
// as fallback.

#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/style.hpp"

namespace tambrelo::widgets {

inline constexpr std::string_view kInterRegularFont = "kitra-inter-regular";
inline constexpr std::string_view kInterButtonFont = "kitra-inter-button";
inline constexpr std::string_view kInterEmphasisFont = "kitra-inter-emphasis";
inline constexpr std::string_view kButtonFamily = "kitra-button";
inline constexpr std::string_view kEmphasisFamily = "kitra-emphasis";

inline constexpr float kRegularWeight = 400.0f;
inline constexpr float kButtonWeight = 500.0f;
inline constexpr float kEmphasisWeight = 600.0f;

// Registers the three weights, puts the regular one first in the
// proportional family, rebuilds the kit families and points the style's
// Button and Heading text styles at them. Installing twice equals once.
void install_fonts(toolkit::FontDefinitions& definitions, toolkit::Style& style);

// Button to "kitra-button", Heading to "kitra-emphasis", sizes kept; a
// missing entry is not created.
void apply_kit_text_styles(toolkit::Style& style);

// The region's heading family at that size: the override font's family,
// else Heading's, else Body's, else proportional.
toolkit::FontId heading_font(const toolkit::Region& region, float size);

// Removes every "kitra-inter-regular".
void remove_font_name(std::vector<std::string>& fonts);

// The list without the kit's button and emphasis weights, in order.
std::vector<std::string> collect_fallback_fonts(const std::vector<std::string>& fonts);

}  // namespace tambrelo::widgets
