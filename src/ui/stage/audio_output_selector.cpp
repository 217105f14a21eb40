/*
 * Lets the user pick the audio output from a dropdown and words its caption. The dropdown's popup
 * runs audio_output_option_list, which draws the device rows through audio_output_selector, then
 * the state of the device scan and the retry and refresh buttons. Nothing here changes the
 * settings or touches a device: choices are appended to ui_actions, and the selected row follows
 * the preferred output in the frame's settings.
 */
#include "ui/stage/audio_output_selector.hpp"

#include <cmath>
#include <numbers>
#include <variant>

#include "tambrelo/text/unicode_text.hpp"
#include "ui/stage/selector_cells.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Region;

// Positions in the AppStrings table; they have to move with its entries.
constexpr std::size_t kSystemDefaultEntry = 4;
constexpr std::size_t kScanningEntry = 8;
constexpr std::size_t kScanFailedEntry = 9;
constexpr std::size_t kRefreshEntry = 36;
constexpr std::size_t kRetryEntry = 37;
constexpr float kAudioPopupMaxHeight = 320.0f;

// Draws an open arc whose start angle depends on the input time alone, so no state is kept. At 5
// radians a second a turn takes about 1.26 s.
void paint_spinner(Region& ui, toolkit::Rect rect, toolkit::Color32 color) {
  // Leaving here also skips the repaint request below, so a spinner scrolled out of view does not
  // keep the interface redrawing.
  if (!ui.is_rect_visible(rect)) return;
  const double t = ui.ctx().input_time();
  const float start = static_cast<float>(std::fmod(t * 5.0, 2.0 * std::numbers::pi));
  // The 1 px taken off is half the stroke's width, which keeps the arc inside its slot: a 16 px
  // slot gives a radius of 7.
  const float r = std::min(rect.width(), rect.height()) / 2.0f - 1.0f;
  std::vector<toolkit::Pos2> points;
  points.reserve(20);
  for (int i = 0; i < 20; ++i) {
    // Twenty points have 19 gaps between them, so dividing by 19 puts the last point exactly 270
    // degrees after the first.
    const float a = start + static_cast<float>(i) * (1.5f * std::numbers::pi_v<float> / 19.0f);
    points.push_back({rect.center().x + r * std::cos(a), rect.center().y + r * std::sin(a)});
  }
  ui.painter().line(std::move(points), toolkit::Stroke(2.0f, color));
  ui.ctx().request_repaint_after_secs(1.0 / 30.0);
}

}  // namespace

// Matches the whole trimmed name, so " Default " counts but "default device" does not.
bool is_default_device_name(std::string_view name) {
  return equals_ignoring_ascii_case(trim_white_space(name), "default");
}

// Names other than the known sound servers are shown trimmed but otherwise unchanged; one of white
// space alone comes back empty, which audio_host_caption checks for.
std::string_view audio_host_label(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (equals_ignoring_ascii_case(trimmed, "pulse") || equals_ignoring_ascii_case(trimmed, "pulseaudio")) {
    return "PulseAudio";
  }
  if (equals_ignoring_ascii_case(trimmed, "pipewire")) return "PipeWire";
  return trimmed;
}

// A preferred device wins even when another one is in use. Without one, the caption names the
// system default and adds the device in use if that says more: "pipewire" gives the default's text
// followed by " · PipeWire", while "default" adds nothing.
std::string audio_host_caption(const std::optional<std::string>& preferred, const std::optional<std::string>& in_use,
                               std::string_view system_default) {
  if (preferred) return std::string(audio_host_label(*preferred));
  if (in_use && !is_default_device_name(*in_use)) {
    const std::string_view label = audio_host_label(*in_use);
    // A name of white space alone would leave a dangling separator.
    if (!label.empty()) {
      std::string text;
      // The separator takes 4 bytes: two spaces and a dot that is two bytes long in UTF-8.
      text.reserve(system_default.size() + 4 + label.size());
      text.append(system_default).append(" \u00B7 ").append(label);
      return text;
    }
  }
  return std::string(system_default);
}

toolkit::Color32 audio_output_icon_color(const AppPalette& palette, const AudioOutputState& output) {
  if (std::holds_alternative<AudioOutputState::Ready>(output.value)) return palette.text_muted;
  if (std::holds_alternative<AudioOutputState::Failed>(output.value)) return palette.rose;
  return palette.sky;
}

std::optional<std::string> audio_device_in_use(const AudioOutputState& output) {
  if (const auto* ready = std::get_if<AudioOutputState::Ready>(&output.value)) return ready->device;
  return std::nullopt;
}

// Dereferences the frame's settings and audio output unchecked, so both must be set before the
// caption or the dropdown is used.
std::string audio_output_caption(const UiFrameContext& frame, const AppStrings& strings) {
  return audio_host_caption(frame.settings->preferred_audio_output, audio_device_in_use(*frame.audio_output),
                            strings[kSystemDefaultEntry]);
}

void audio_output_dropdown(Region& ui, const AppPalette& palette, const AppStrings& strings,
                           const UiFrameContext& frame, std::vector<UiAction>& ui_actions, float width) {
  const std::string caption = audio_output_caption(frame, strings);
  SelectorDropdown dropdown;
  dropdown.salt = "device";
  dropdown.width = width;
  dropdown.value_text = caption;
  dropdown.tooltip = strings[kAudioOutputEntry];
  dropdown.popup_max_height = kAudioPopupMaxHeight;
  selector_dropdown(ui, dropdown,
                    [&](Region& popup) { audio_output_option_list(popup, palette, strings, frame, ui_actions); });
}

// The result has two levels. An empty return means no row was picked in this pass; a SelectOutput
// holding an empty name means the system default was picked. A pick returns at once, so the rows
// after it are not drawn in that pass.
std::optional<ui_action::SelectOutput> audio_output_selector(Region& ui, std::span<const AudioDeviceEntry> devices,
                                                             const std::optional<std::string>& preferred,
                                                             const AppStrings& strings, toolkit::Color32 /*heading*/) {
  if (selector_option_row(ui, toolkit::Id::make(kAudioDefaultId), strings[kSystemDefaultEntry],
                          !preferred.has_value())) {
    ui.close_popup();
    return ui_action::SelectOutput{std::nullopt};
  }
  for (const AudioDeviceEntry& device : devices) {
    // The first row already stands for the default device, so its entry in the list is skipped to
    // avoid offering it twice.
    if (device.is_default || is_default_device_name(device.name)) continue;
    if (audio_device_option_row(ui, device, preferred)) {
      ui.close_popup();
      return ui_action::SelectOutput{device.name};
    }
  }
  return std::nullopt;
}

// Identity and selection use the raw name, only the label is prettified. Devices called "pulse"
// and "pulseaudio" both read "PulseAudio" yet keep separate ids and are selected separately.
bool audio_device_option_row(Region& ui, const AudioDeviceEntry& device, const std::optional<std::string>& preferred) {
  const bool selected = preferred.has_value() && *preferred == device.name;
  return selector_option_row(ui, toolkit::Id::null().with_pair(kAudioOptionId, device.name),
                             audio_host_label(device.name), selected, device.name);
}

// Needs settings, device_scan and audio_output set in the frame. The device rows stay usable while
// a scan is pending or has failed; a scan in any other state adds no row.
void audio_output_option_list(Region& ui, const AppPalette& palette, const AppStrings& strings,
                              const UiFrameContext& frame, std::vector<UiAction>& ui_actions) {
  ui.set_interact_height(kOptionHeight);
  if (auto chosen = audio_output_selector(ui, frame.output_devices, frame.settings->preferred_audio_output, strings,
                                          palette.text_secondary)) {
    ui_actions.emplace_back(std::move(*chosen));
  }
  ui.separator();
  const auto& scan = frame.device_scan->value;
  if (std::holds_alternative<OutputScanState::Pending>(scan)) {
    ui.scope_with_id(toolkit::Id::make(kAudioScanRunningId),
                     [&](Region& r) { audio_scan_running_row(r, strings[kScanningEntry]); });
  } else if (const auto* failed = std::get_if<OutputScanState::Failed>(&scan)) {
    ui.scope_with_id(toolkit::Id::make(kAudioScanErrorId),
                     [&](Region& r) { audio_scan_error_row(r, palette, strings[kScanFailedEntry], failed->message); });
  }
  // The state is tested first, so the retry button is drawn only when the output has failed.
  // Refresh below has no such condition.
  if (std::holds_alternative<AudioOutputState::Failed>(frame.audio_output->value) &&
      audio_retry_button(ui, kAudioRetryId, strings[kRetryEntry])) {
    ui_actions.emplace_back(ui_action::RetryAudio{});
    ui.close_popup();
  }
  if (audio_refresh_button(ui, kAudioRefreshId, strings[kRefreshEntry])) {
    ui_actions.emplace_back(ui_action::RefreshOutputs{});
    ui.close_popup();
  }
}

bool audio_retry_button(Region& ui, std::string_view region_id, std::string_view label) {
  return selector_popup_button(ui, region_id, label);
}

bool audio_refresh_button(Region& ui, std::string_view region_id, std::string_view label) {
  return selector_popup_button(ui, region_id, label);
}

void audio_scan_running_row(Region& ui, std::string_view label) {
  ui.horizontal([&](Region& row) {
    // The slot is allocated before the label, which puts the spinner to its left.
    const toolkit::Rect slot = row.allocate_space({16.0f, 16.0f});
    paint_spinner(row, slot, row.visuals().text_color());
    row.label(label);
  });
}

void audio_scan_error_row(Region& ui, const AppPalette& palette, std::string_view label, std::string_view message) {
  std::string text;
  text.reserve(label.size() + 2 + message.size());
  text.append(label).append(": ").append(message);
  toolkit::LabelStyle style;
  style.color = palette.rose;
  // The message comes from the failed scan and can be of any length, so it wraps within the popup.
  style.wrap = true;
  ui.label(text, style);
}

}  // namespace tambrelo::ui
