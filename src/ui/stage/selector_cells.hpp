#pragma once
// The framed selector row at the top of the stage: the patch, audio output
// and MIDI input cells, each a status icon and a drop-down whose popup lists
// options. A choice appends one UiAction and closes the popup; the row keeps
// nothing between frames except the toolkit's popup flags.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

inline constexpr std::string_view kSelectorCellId = "tambrelo-selector-cell";
inline constexpr std::string_view kPatchCellKind = "instrument";
inline constexpr std::string_view kAudioCellKind = "audio-output";
inline constexpr std::string_view kMidiCellKind = "midi-input";

inline constexpr float kSelectorRowHeight = 28.0f;
inline constexpr float kOptionHeight = 34.0f;  // rows and buttons inside a popup
inline constexpr float kWideRowMinWidth = 880.0f;

// The row is wide from 880 px of stage width, and never when compact.
bool selector_row_is_wide(float stage_width, bool compact);

// Compact and normal layouts: every drop-down is this wide in a row of w.
float selector_dropdown_width(float row_width, bool compact);

struct WideSelectorWidths {
  float segments = 0.0f;  // K
  float audio = 0.0f;
  float midi = 0.0f;
};
WideSelectorWidths wide_selector_widths(float row_width);

// The wide row's device cells take the room the patch segments leave free
// (spare, past the cells at their widths) where a value would otherwise be
// cut: each drop-down grows towards the width its value needs, both in
// proportion to what they lack when the room does not cover it all.
WideSelectorWidths grow_device_dropdowns(WideSelectorWidths widths, float audio_needs, float midi_needs, float spare);

// What the wide row's two device cells take at their drop-downs' widths:
// both icons and cell gaps, the divider and the region's two gaps.
float wide_device_cells_width(const WideSelectorWidths& widths);

// The salt of a cell's region: the pair ("tambrelo-selector-cell", kind).
toolkit::Id selector_cell_salt(std::string_view kind);

// Draws the row into the stage region ui (the region's available width
// decides the layout) and appends the choices to ui_actions.
void stage_selector_row(toolkit::Region& ui, const UiFrameContext& frame, const AppPalette& palette,
                        const AppStrings& strings, bool compact, std::vector<UiAction>& ui_actions);

// The 15 x 28 icon slot of a cell, with its tooltip.
toolkit::Response selector_cell_icon(toolkit::Region& ui, widgets::IconId icon, toolkit::Color32 color,
                                     std::string_view tooltip);

// What a drop-down shows on its button.
struct SelectorDropdown {
  std::string_view salt;  // "patch" or "device"
  float width = 0.0f;
  std::string_view value_text;
  std::string_view tooltip;                    // also the button's accessible label
  std::optional<float> popup_max_height;       // none: the toolkit's default
  std::optional<toolkit::Color32> text_color;  // none: the kit's text colour
  bool strong = false;                         // the value in the heading weight
};

// The button of a drop-down in the cell region ui; a click toggles its popup,
// which shows contents below it with 34 px rows. Its id comes from the cell
// region's id and the salt.
toolkit::Response selector_dropdown(toolkit::Region& ui, const SelectorDropdown& dropdown,
                                    const std::function<void(toolkit::Region&)>& contents);

// The width at which a drop-down shows its value whole.
float selector_dropdown_fit_width(toolkit::Region& ui, const SelectorDropdown& dropdown);

// A full-width selectable row of a popup in a child region salted by salt;
// reports a click. The tooltip (when given) shows on hover.
bool selector_option_row(toolkit::Region& ui, toolkit::Id salt, std::string_view text, bool selected,
                         std::string_view tooltip = {});

// A popup's large accent button with the refresh icon in a child region
// salted by the id text; reports a click.
bool selector_popup_button(toolkit::Region& ui, std::string_view region_id, std::string_view label);

}  // namespace tambrelo::ui
