#pragma once
// Pieces the settings pages share: the framed group of rows, a row of a
// caption block beside (or above) its control, and notices that the user
// may dismiss for the rest of the run.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/runtime/app_palette.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/icons/icon.hpp"

namespace tambrelo::ui {

// Each of the four stored bytes times k, plus 0.5, truncated to 0..255.
toolkit::Color32 scale_color(toolkit::Color32 c, float k);
// The colour's r, g, b at that alpha, read as unmultiplied.
toolkit::Color32 with_unmultiplied_alpha(toolkit::Color32 c, std::uint8_t alpha);

// The rows inside the kit's card frame, full width, 8 px apart.
void show_settings_group(toolkit::Region& area, const std::function<void(toolkit::Region&)>& rows);

// Below 420 px stacked with a control of min(w, 224); else side by side
// with c = min(0.48 w, 224) and a caption of max(w - c - 14, 120).
struct SettingsRowLayout {
  bool stacked = false;
  float caption_width = 0.0f;
  float control_width = 0.0f;
};
SettingsRowLayout settings_row_layout(float width);

struct SettingsRow {
  widgets::IconId icon = widgets::kNoIcon;
  std::string_view title;
  std::string_view description;
};

void settings_row_caption(toolkit::Region& area, const AppPalette& palette, float width, const SettingsRow& row);

// The caption and the control, which is drawn with its width.
void settings_control_row(toolkit::Region& area, const AppPalette& palette, const SettingsRow& row,
                          const std::function<void(toolkit::Region&, float)>& control);

// A kit callout with a "Dismiss" button. A dismissed one stays hidden while
// its text is unchanged, for the rest of the run: remembered in the
// toolkit's temporary memory under its id and text, never saved. Whether it
// was shown this pass.
bool dismissable_callout(toolkit::Region& area, toolkit::Id id, widgets::Tone tone, std::string_view title,
                         std::string_view body);

}  // namespace tambrelo::ui
