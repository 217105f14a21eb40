#pragma once
// The user's persistent preference record, its enumerations, defaults,
// normalisation and equality.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "performance/patch_id.hpp"

namespace tambrelo {

enum class ThemeMode : std::uint8_t {
  System = 0,  // follow the desktop's light or dark preference
  Dark = 1,
  Light = 2,
};

enum class UiLocale : std::uint8_t {
  System = 0,  // detect the interface language from the environment
  English = 1,
  SimplifiedChinese = 2,
  TraditionalChinese = 3,
  Japanese = 4,
  Korean = 5,
  German = 6,
  French = 7,
  Spanish = 8,
  Portuguese = 9,
  Russian = 10,
};

// Stored texts, indexed by value.
inline constexpr std::array<std::string_view, 3> kThemeModeTexts = {"system", "dark", "light"};
inline constexpr std::array<std::string_view, 11> kUiLocaleTexts = {"system",
                                                                    "english",
                                                                    "simplified-chinese",
                                                                    "traditional-chinese",
                                                                    "japanese",
                                                                    "korean",
                                                                    "german",
                                                                    "french",
                                                                    "spanish",
                                                                    "portuguese",
                                                                    "russian"};

constexpr std::string_view theme_mode_text(ThemeMode mode) noexcept {
  return kThemeModeTexts[static_cast<std::size_t>(mode)];
}
constexpr std::string_view ui_locale_text(UiLocale locale) noexcept {
  return kUiLocaleTexts[static_cast<std::size_t>(locale)];
}
std::optional<ThemeMode> theme_mode_from_text(std::string_view text) noexcept;
std::optional<UiLocale> ui_locale_from_text(std::string_view text) noexcept;

inline constexpr std::uint32_t kSettingsSchemaVersion = 3;

// Field order is the order of the stored JSON form.
struct AppSettings {
  std::uint32_t schema_version = kSettingsSchemaVersion;
  ThemeMode theme = ThemeMode::System;
  UiLocale locale = UiLocale::System;
  float ui_scale = 1.0f;
  float computer_velocity = 0.78f;
  std::int8_t computer_base_octave = 4;
  float master_gain = 0.72f;
  PatchId selected_patch = PatchId::StudioGrand;
  bool show_note_labels = true;
  bool show_keyboard_hints = true;
  std::optional<std::string> preferred_audio_output;  // device name; none when the user made no choice
  std::uint32_t audio_buffer_frames = 512;
  std::optional<std::string> preferred_midi_port;  // port id; none when the user made no choice

  // All 13 fields; floats by floating-point equality (0.0 == -0.0, NaN equals
  // nothing), texts byte by byte, none unequal to any text.
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Single-value rules, shared by the normaliser and the interface actions.
float nearest_ui_scale(float scale) noexcept;                        // 0.8, 1.0, 1.25 or 1.5
std::uint32_t nearest_buffer_frames(std::uint32_t frames) noexcept;  // 256, 512, 1024 or 2048
float normalize_velocity(float velocity) noexcept;                   // 0.05..1.0, non-finite 0.78
float normalize_master_gain(float gain) noexcept;                    // 0.0..1.25, non-finite 0.72
std::int8_t clamp_base_octave(int octave) noexcept;                  // 1..6
std::optional<std::string> normalize_name(std::optional<std::string> name);

// Every record the application holds or stores has been through this.
void normalize_settings(AppSettings& settings);

struct EnvironmentOverrides;

struct OverriddenSettings {
  AppSettings effective;  // drives the interface and the actor
  AppSettings persisted;  // compared and saved; never carries an override
};

// The effective record is the persisted one with the overrides applied, then
// normalised; the persisted record comes back unchanged.
OverriddenSettings apply_settings_overrides(AppSettings persisted, const EnvironmentOverrides& overrides);

// Puts a copy of the name into both records.
void assign_preferred_audio_output(AppSettings& effective, AppSettings& persisted,
                                   const std::optional<std::string>& name);

// True when nothing was saved yet or the record differs from the saved one.
bool settings_changed(const std::optional<AppSettings>& last_saved, const AppSettings& current);

}  // namespace tambrelo
