#pragma once
// What the stage and the pages ask of the application: they never change the
// settings or talk to the actor themselves. The variant's index is the
// action's number.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "performance/patch_id.hpp"
#include "settings/app_settings.hpp"

namespace tambrelo {

namespace ui_action {
struct SelectPatch {
  PatchId patch = PatchId::StudioGrand;
};
struct RetryAudio {};
struct SetMasterGain {
  float gain = 0.0f;
};
struct RefreshOutputs {};
struct SelectOutput {
  std::optional<std::string> device;  // none: the system default
};
struct SetBufferFrames {
  std::uint32_t frames = 0;
};
struct RefreshMidi {};
struct SelectMidiPort {
  std::string port;  // the port's id text, stored as given
};
struct DisconnectMidi {};
struct OpenExternal {
  std::string target;  // a file path or a link
};
struct Panic {};
struct SetTheme {
  ThemeMode theme = ThemeMode::System;
};
struct SetLocale {
  UiLocale locale = UiLocale::System;
};
struct SetUiScale {
  float scale = 1.0f;
};
struct SetKeyboardVelocity {
  float velocity = 0.0f;
};
struct ShiftOctave {
  std::int8_t step = 0;
};
struct SetShowNoteLabels {
  bool show = false;
};
struct SetShowKeyboardHints {
  bool show = false;
};
}  // namespace ui_action

using UiAction =
    std::variant<ui_action::SelectPatch, ui_action::RetryAudio, ui_action::SetMasterGain, ui_action::RefreshOutputs,
                 ui_action::SelectOutput, ui_action::SetBufferFrames, ui_action::RefreshMidi, ui_action::SelectMidiPort,
                 ui_action::DisconnectMidi, ui_action::OpenExternal, ui_action::Panic, ui_action::SetTheme,
                 ui_action::SetLocale, ui_action::SetUiScale, ui_action::SetKeyboardVelocity, ui_action::ShiftOctave,
                 ui_action::SetShowNoteLabels, ui_action::SetShowKeyboardHints>;

static_assert(std::variant_size_v<UiAction> == 18);
static_assert(std::is_same_v<std::variant_alternative_t<0, UiAction>, ui_action::SelectPatch>);
static_assert(std::is_same_v<std::variant_alternative_t<9, UiAction>, ui_action::OpenExternal>);
static_assert(std::is_same_v<std::variant_alternative_t<10, UiAction>, ui_action::Panic>);
static_assert(std::is_same_v<std::variant_alternative_t<17, UiAction>, ui_action::SetShowKeyboardHints>);

}  // namespace tambrelo
