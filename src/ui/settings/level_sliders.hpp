#pragma once
// The Performance section's levels card: the master volume and keyboard
// velocity sliders, and the touch-dynamics meter under them. Each slider
// edits a copy of its setting; a change leaves as a UiAction.

#include <array>
#include <string_view>
#include <vector>

#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "settings/app_settings.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::ui {

struct LevelSlidersContent {
  const AppSettings& settings;
  std::string_view velocity_label;
  std::string_view volume_label;
  std::string_view meter_title;
  std::vector<UiAction>& ui_actions;
  const AppPalette& palette;
};

// The framed card of the settings window's groups, coloured from the kit's
// tokens: dark, the raised surface moved 28 % toward the surface and a
// border faded to 0.8 in linear light; light, the raised surface and 0.92.
toolkit::Frame settings_card_frame(const widgets::ThemeTokens& tokens);

void level_sliders_card(toolkit::Region& area, const LevelSlidersContent& content);
void level_sliders(toolkit::Region& area, const LevelSlidersContent& content);

struct DynamicMark {
  std::string_view text;
  float threshold;
};
inline constexpr std::array<DynamicMark, 6> kDynamicMarks = {
    {{"pp", 0.22f}, {"p", 0.40f}, {"mp", 0.58f}, {"mf", 0.74f}, {"f", 0.88f}, {"ff", 1.0f}}};

// Whether mark i lights at the level: from 0.14 below its threshold, in
// single precision.
bool dynamic_mark_lit(std::size_t i, float level);

// The meter's own width in a row of that width, right-aligned in it.
float touch_meter_width(float row_width);

void touch_dynamics_meter(toolkit::Region& area, const AppPalette& palette, std::string_view title, float level);

// The readouts of the two sliders: "72%" and "99 / 127".
std::string volume_readout(double value);
std::string velocity_of_127_readout(double value);

}  // namespace tambrelo::ui
