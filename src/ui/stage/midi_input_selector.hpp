#pragma once
// The MIDI input cell: the keyboard connection's state, and the popup that
// picks a port, disconnects or refreshes the port list. The MIDI lifecycle
// itself is the performance actor's.

#include <string>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

inline constexpr widgets::IconId kMidiInputIcon = 127;
inline constexpr std::size_t kMidiInputEntry = 34;  // "MIDI input": the cell's tooltip

inline constexpr std::string_view kMidiDisconnectedId = "tambrelo-midi-disconnected";
inline constexpr std::string_view kMidiOptionId = "tambrelo-midi-device-option";
inline constexpr std::string_view kMidiRefreshId = "tambrelo-midi-refresh";

// A port's name as the list shows it: without a lower-case "midi:" prefix,
// without a trailing client:port number ("20:0"), only what follows the
// first colon, trimmed. Bytes are cut only at ASCII delimiters.
std::string midi_port_display_name(std::string_view name);

// The drop-down's value text for the state.
std::string midi_input_value_text(const MidiInputStatus& status, const AppStrings& strings);

toolkit::Color32 midi_input_icon_color(const AppPalette& palette, const MidiInputStatus& status);

void midi_input_dropdown(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings,
                         const UiFrameContext& frame, std::vector<UiAction>& ui_actions, float width);

// The popup: Disconnected, the ports (or the no-keyboard note), a
// separator and Refresh.
void midi_option_list(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings,
                      const UiFrameContext& frame, std::vector<UiAction>& ui_actions);

// Selected when no port is preferred.
bool midi_disconnected_option(toolkit::Region& ui, std::string_view region_id, const AppSettings& settings,
                              std::string_view label);
// Selected when the preferred port id equals the port's id byte for byte.
bool midi_device_option(toolkit::Region& ui, std::string_view region_id, const AppSettings& settings,
                        const MidiPortEntry& port);
bool midi_refresh_button(toolkit::Region& ui, std::string_view region_id, std::string_view label);

}  // namespace tambrelo::ui
