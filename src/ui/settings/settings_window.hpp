#pragma once
// The floating settings window over the stage: a header with the badge,
// title, subtitle and close button, and a body that offers the four
// sections in a side rail (with status dots and the engine's status box)
// from 580 px of content width, or in a tab strip across the top below
// that. The chosen section lives in the draft, so it survives closing and
// reopening for as long as the program runs; each section keeps its own
// scroll offset. Interface thread only, inside a pass.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/passes/ui_draft.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/tabs/tabs.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

enum class SettingsSection : std::uint8_t { Appearance = 0, AudioOutput = 1, Performance = 2, Diagnostics = 3 };
inline constexpr std::array<SettingsSection, 4> kSettingsSections = {
    SettingsSection::Appearance, SettingsSection::AudioOutput, SettingsSection::Performance,
    SettingsSection::Diagnostics};

inline constexpr std::string_view kSettingsWindowId = "tambrelo-settings-window";
// Content widths from this one up show the rail.
inline constexpr float kRailLayoutWidth = 580.0f;

// One entry of a tab strip over sections: the key written to the selection
// when it is chosen, and the kit's tab.
struct SectionTab {
  std::uint8_t key = 0;
  widgets::TabItem item;
};

// The four sections in order, with their labels and icons.
std::array<SectionTab, 4> settings_section_tabs(const AppStrings& strings);

struct SettingsGeometry {
  float width = 0.0f;        // of the content, W
  float body_height = 0.0f;  // H; the window is H + 49 tall
  toolkit::Pos2 default_pos;
  bool operator==(const SettingsGeometry&) const = default;
};
// For the interface's screen area.
SettingsGeometry settings_geometry(toolkit::Rect screen);

// The rail's box about the audio engine: an accent dot and two lines.
struct EngineStatusLines {
  toolkit::Color32 accent;
  std::string line1;
  std::string line2;
  bool operator==(const EngineStatusLines&) const = default;
};
EngineStatusLines engine_status_lines(const AudioOutputState& output, std::uint32_t buffer_frames,
                                      const AppPalette& palette, const AppStrings& strings);

// The status dot of a rail entry: the output's state for Audio output, the
// runtime's fault counters for Diagnostics, none for the others.
std::optional<toolkit::Color32> rail_status_dot(SettingsSection section, const UiFrameContext& frame,
                                                const AppPalette& palette);

// Shows the window for one pass (the workspace calls it while the open page
// is the settings window); Escape with no popup open, or the close button,
// closes it by writing the "none" page into the draft.
void settings_window(toolkit::Context& ctx, const AppPalette& palette, const AppStrings& strings,
                     const UiFrameContext& frame, UiDraft& draft, std::vector<UiAction>& ui_actions);

// The window's content: header, divider and the body of width W by H.
void settings_body(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                   const UiFrameContext& frame, UiDraft& draft, std::vector<UiAction>& ui_actions,
                   const SettingsGeometry& geometry);

// Fixes the content width and runs the section's body.
void show_settings_section(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                           const UiFrameContext& frame, SettingsSection section, std::vector<UiAction>& ui_actions,
                           float content_width);

// A full-width kit tab strip over the entries; a change writes the chosen
// entry's key. A key that matches no entry highlights the first one.
void section_tabs(toolkit::Region& area, std::string_view id, std::span<const SectionTab> entries,
                  std::uint8_t& selected_key);

}  // namespace tambrelo::ui
