/*
 * Turns the frame's MIDI status and port list into display text, an icon color and a popup of
 * choices. The dropdown's value text comes from the connection status, while the selected row in
 * its popup comes from the preferred port in the settings, so the two can differ. A click in the
 * popup appends an action to ui_actions and closes the popup; the settings and the status are only
 * read here.
 */
#include "ui/stage/midi_input_selector.hpp"

#include <algorithm>

#include "tambrelo/text/unicode_text.hpp"
#include "ui/stage/selector_cells.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Region;

// Positions in the AppStrings table, so they must stay in step with the order of its entries.
constexpr std::size_t kNoKeyboardEntry = 35;
constexpr std::size_t kRefreshEntry = 36;
constexpr std::size_t kConnectingEntry = 38;
constexpr std::size_t kConnectedEntry = 39;
constexpr std::size_t kDisconnectedEntry = 40;
constexpr std::size_t kInterruptedEntry = 46;
constexpr float kMidiPopupMaxHeight = 300.0f;

// The empty check is needed because all_of is true for an empty range; without it ":0" and "20:"
// would pass as port numbers.
bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "20:0": digits, the part's first colon, digits.
bool is_port_number(std::string_view part) {
  // Splitting at the first colon makes "20:0:1" fail, since "0:1" is not all digits.
  const std::size_t colon = part.find(':');
  return colon != std::string_view::npos && all_ascii_digits(part.substr(0, colon)) &&
         all_ascii_digits(part.substr(colon + 1));
}

std::string with_state(std::string_view port, std::string_view state) {
  const std::string name = midi_port_display_name(port);
  std::string text;
  // The 4 is the separator's length in UTF-8 bytes: two spaces around a two-byte dot.
  text.reserve(name.size() + 4 + state.size());
  text.append(name).append(" \u00B7 ").append(state);
  return text;
}

}  // namespace

// Each cut works on what the one before it left: "midi:Synth:Port 1 20:0" becomes "Synth:Port 1
// 20:0", then "Synth:Port 1", then "Port 1".
std::string midi_port_display_name(std::string_view t) {
  // Has to come before the first-colon cut, which would otherwise stop at this prefix and turn
  // "midi:A:B" into "A:B" instead of "B".
  if (t.size() > 4 && t.starts_with("midi:")) t.remove_prefix(5);
  // The port number holds a colon too, so it goes before the cut below; otherwise "Piano 20:0"
  // would end up as "0".
  if (const std::size_t space = t.rfind(' '); space != std::string_view::npos && is_port_number(t.substr(space + 1))) {
    t = t.substr(0, space);
  }
  if (const std::size_t colon = t.find(':'); colon != std::string_view::npos) t.remove_prefix(colon + 1);
  return std::string(trim_white_space(t));
}

// Connecting and Connected read status.text as a port name and shorten it; Interrupted shows its
// entry alone, without the port. Disconnected leaves the switch for the return at the end.
std::string midi_input_value_text(const MidiInputStatus& status, const AppStrings& strings) {
  switch (status.tag) {
    case MidiInputStatus::Tag::Connecting: return with_state(status.text, strings[kConnectingEntry]);
    case MidiInputStatus::Tag::Connected: return with_state(status.text, strings[kConnectedEntry]);
    case MidiInputStatus::Tag::Interrupted: return std::string(strings[kInterruptedEntry]);
    case MidiInputStatus::Tag::Disconnected: break;
  }
  return std::string(strings[kDisconnectedEntry]);
}

toolkit::Color32 midi_input_icon_color(const AppPalette& palette, const MidiInputStatus& status) {
  switch (status.tag) {
    case MidiInputStatus::Tag::Connecting: return palette.sky;
    case MidiInputStatus::Tag::Connected: return palette.violet_text;
    case MidiInputStatus::Tag::Interrupted: return palette.amber;
    case MidiInputStatus::Tag::Disconnected: break;
  }
  return palette.text_muted;
}

void midi_input_dropdown(Region& ui, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
                         std::vector<UiAction>& ui_actions, float width) {
  const std::string value = midi_input_value_text(frame.status->midi, strings);
  SelectorDropdown dropdown;
  dropdown.salt = "device";
  dropdown.width = width;
  dropdown.value_text = value;
  dropdown.tooltip = strings[kMidiInputEntry];
  dropdown.popup_max_height = kMidiPopupMaxHeight;
  selector_dropdown(ui, dropdown, [&](Region& popup) { midi_option_list(popup, palette, strings, frame, ui_actions); });
}

void midi_option_list(Region& ui, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
                      std::vector<UiAction>& ui_actions) {
  ui.set_interact_height(kOptionHeight);
  const AppSettings& settings = *frame.settings;
  if (midi_disconnected_option(ui, kMidiDisconnectedId, settings, strings[kDisconnectedEntry])) {
    ui_actions.emplace_back(ui_action::DisconnectMidi{});
    ui.close_popup();
  }
  // The loop runs on after a click, so the remaining rows are still laid out in this pass.
  for (const MidiPortEntry& port : frame.midi_ports) {
    if (midi_device_option(ui, kMidiOptionId, settings, port)) {
      ui_actions.emplace_back(ui_action::SelectMidiPort{port.id});
      ui.close_popup();
    }
  }
  if (frame.midi_ports.empty()) {
    toolkit::LabelStyle note;
    note.font = toolkit::FontId::proportional(10.5f);
    note.color = palette.text_muted;
    ui.label(strings[kNoKeyboardEntry], note);
  }
  ui.separator();
  if (midi_refresh_button(ui, kMidiRefreshId, strings[kRefreshEntry])) {
    ui_actions.emplace_back(ui_action::RefreshMidi{});
    ui.close_popup();
  }
}

bool midi_disconnected_option(Region& ui, std::string_view region_id, const AppSettings& settings,
                              std::string_view label) {
  return selector_option_row(ui, toolkit::Id::make(region_id), label, !settings.preferred_midi_port.has_value());
}

bool midi_device_option(Region& ui, std::string_view region_id, const AppSettings& settings,
                        const MidiPortEntry& port) {
  // A preferred port that is not in the list leaves no row selected, not even Disconnected, which
  // needs an empty preference.
  const bool selected = settings.preferred_midi_port.has_value() && *settings.preferred_midi_port == port.id;
  // The id is built from the port's id, not its name, so ports whose shortened names match still
  // get separate rows.
  return selector_option_row(ui, toolkit::Id::null().with_pair(region_id, port.id), midi_port_display_name(port.name),
                             selected);
}

bool midi_refresh_button(Region& ui, std::string_view region_id, std::string_view label) {
  return selector_popup_button(ui, region_id, label);
}

}  // namespace tambrelo::ui
