#pragma once
// The Audio output section: the live signal path, the output device with
// its last scan, and the four buffer presets with their latencies. It reads
// the frame and appends UiActions; the preset cards' animations are its only
// state, in the toolkit's memory.

#include <array>
#include <cstdint>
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

struct BufferPreset {
  std::size_t label;  // catalog entry
  std::uint32_t frames;
  float meter_level;
};

inline constexpr std::array<BufferPreset, 4> kBufferPresets{{
    {122, 256, 0.24f},
    {123, 512, 0.46f},
    {124, 1024, 0.72f},
    {125, 2048, 0.96f},
}};

// The ready output's rate, or 48000 Hz when not ready or reporting 0.
std::uint32_t working_sample_rate(const AudioOutputState& output);

// frames / rate * 1000 in single precision.
float buffer_latency_ms(std::uint32_t frames, std::uint32_t rate);

// One decimal: "10.7".
std::string latency_text(float ms);

struct SignalPathStatus {
  toolkit::Color32 color;
  std::string status;  // the device chip
  std::string format;  // the format chip
};

SignalPathStatus signal_path_status(const AppPalette& palette, const AppStrings& strings,
                                    const AudioOutputState& output, std::uint32_t configured_frames);

struct PresetGrid {
  int columns;
  float cell_width;
};

PresetGrid buffer_preset_grid(float available_width);

// Whether the output-device row keeps label and control on one line.
bool audio_device_row_is_wide(float available_width);

void signal_chip(toolkit::Region& ui, const AppPalette& palette, widgets::IconId icon, std::string_view text,
                 toolkit::Color32 icon_color);

// The refresh button and the device drop-down, from the right edge of ui;
// beside is what the row keeps free for its label on the same line (0 when
// the label stands above).
void audio_device_control(toolkit::Region& ui, std::string_view caption, const AppStrings& strings,
                          std::vector<UiAction>& ui_actions, const AppPalette& palette, const AppSettings& settings,
                          std::span<const AudioDeviceEntry> devices, float beside);

// The drop-down's width with available px left beside the refresh button:
// 130 to 194 px, and wider as far as the caption needs (fit) where the line
// has room past what stays beside.
float audio_device_dropdown_width(float available, float fit, float beside);

// Whether, on a row of that width beside its label, the drop-down shows its
// value whole (fit) next to a refresh button of that width.
bool audio_device_value_fits_beside(float row_width, float refresh_width, float spacing, float fit, float beside);

bool buffer_preset_card(toolkit::Region& ui, const AppPalette& palette, std::string_view frames_word,
                        std::uint32_t frames, float latency_ms, std::string_view label, float meter_level,
                        bool selected, float width, float height, bool snap);

void audio_section(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                   const UiFrameContext& frame, std::vector<UiAction>& ui_actions);

}  // namespace tambrelo::ui
