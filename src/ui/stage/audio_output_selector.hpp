#pragma once
// The audio output cell: which device plays and how the output is doing, and
// the popup that picks the system default or a named device, retries a
// failed output and rescans. The device list (audio_output_selector) is also
// what the settings' audio section shows.

#include <optional>
#include <span>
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

inline constexpr widgets::IconId kAudioOutputIcon = 122;
inline constexpr std::size_t kAudioOutputEntry = 2;  // "Audio output": the cell's tooltip

inline constexpr std::string_view kAudioDefaultId = "tambrelo-audio-device-default";
inline constexpr std::string_view kAudioOptionId = "tambrelo-audio-device-option";
inline constexpr std::string_view kAudioScanRunningId = "tambrelo-audio-scan-running";
inline constexpr std::string_view kAudioScanErrorId = "tambrelo-audio-scan-error";
inline constexpr std::string_view kAudioRetryId = "tambrelo-audio-retry";
inline constexpr std::string_view kAudioRefreshId = "tambrelo-audio-refresh";

// The trimmed name is "default" in any ASCII letter case.
bool is_default_device_name(std::string_view name);

// "PulseAudio" for "pulse" and "pulseaudio", "PipeWire" for "pipewire" (ASCII
// case ignored, surrounding white space trimmed), else the trimmed name; the
// view points into the name or at a static text.
std::string_view audio_host_label(std::string_view name);

// The drop-down's value text: the preferred device's label; else, with the
// output ready on a named device, system_default, " · " and its label; else
// system_default alone.
std::string audio_host_caption(const std::optional<std::string>& preferred, const std::optional<std::string>& in_use,
                               std::string_view system_default);

toolkit::Color32 audio_output_icon_color(const AppPalette& palette, const AudioOutputState& output);

// The ready output's device name.
std::optional<std::string> audio_device_in_use(const AudioOutputState& output);

// The drop-down's value for the frame: the caption of the preferred name,
// the ready device's name and "System default".
std::string audio_output_caption(const UiFrameContext& frame, const AppStrings& strings);

// The cell's drop-down, width px wide.
void audio_output_dropdown(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings,
                           const UiFrameContext& frame, std::vector<UiAction>& ui_actions, float width);

// The system default entry and one entry per named device; a click closes
// the enclosing popup (if any) and gives the choice. Appends nothing itself.
// The heading colour is for a group of further devices, which is not offered.
std::optional<ui_action::SelectOutput> audio_output_selector(toolkit::Region& ui,
                                                             std::span<const AudioDeviceEntry> devices,
                                                             const std::optional<std::string>& preferred,
                                                             const AppStrings& strings, toolkit::Color32 heading);

// One device entry, selected only when the preferred name equals it byte
// for byte; its tooltip is the full name.
bool audio_device_option_row(toolkit::Region& ui, const AudioDeviceEntry& device,
                             const std::optional<std::string>& preferred);

// The popup: the device list, the scan's state, Retry audio while the output
// has failed, and Refresh.
void audio_output_option_list(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings,
                              const UiFrameContext& frame, std::vector<UiAction>& ui_actions);

bool audio_retry_button(toolkit::Region& ui, std::string_view region_id, std::string_view label);
bool audio_refresh_button(toolkit::Region& ui, std::string_view region_id, std::string_view label);
void audio_scan_running_row(toolkit::Region& ui, std::string_view label);
void audio_scan_error_row(toolkit::Region& ui, const AppPalette& palette, std::string_view label,
                          std::string_view message);

}  // namespace tambrelo::ui
