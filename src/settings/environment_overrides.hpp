#pragma once
// Values the environment forces for one run (TAMBRELO_THEME, TAMBRELO_LOCALE,
// TAMBRELO_UI_SCALE), and the interface language that "system" stands for.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.hpp"
#include "settings/environment.hpp"

namespace tambrelo {

// A variable set to a value that is not blank and means nothing here.
struct UnusableVariable {
  std::string_view name;
  std::string value;

  friend bool operator==(const UnusableVariable&, const UnusableVariable&) = default;
};

inline constexpr std::string_view kThemeVariable = "TAMBRELO_THEME";
inline constexpr std::string_view kLocaleVariable = "TAMBRELO_LOCALE";
inline constexpr std::string_view kUiScaleVariable = "TAMBRELO_UI_SCALE";

struct EnvironmentOverrides {
  std::optional<float> ui_scale;  // unchecked: the normaliser snaps it
  std::optional<ThemeMode> theme;
  std::optional<UiLocale> locale;
  std::vector<UnusableVariable> unusable;  // in the order theme, locale, scale

  friend bool operator==(const EnvironmentOverrides&, const EnvironmentOverrides&) = default;
};

EnvironmentOverrides read_environment_overrides();
EnvironmentOverrides read_environment_overrides(const Environment& environment);

// For each unusable variable, the line that names it and the effective
// setting the run uses instead (unusable_variable_text).
std::vector<std::string> unusable_override_notes(const EnvironmentOverrides& overrides, const AppSettings& effective);

// The single-variable rules behind read_environment_overrides.
std::optional<ThemeMode> parse_theme_override(std::string_view text);
std::optional<UiLocale> parse_locale_override(std::string_view text);
std::optional<float> parse_ui_scale_override(std::string_view text);

// The desktop's preferred interface languages. Linux has no such list (the
// locale variables decide), so it is empty.
std::vector<std::string> preferred_ui_languages();
std::optional<std::string> preferred_ui_language();

// A value other than System comes back unchanged; System becomes the detected
// language (never System).
UiLocale resolve_system_locale(UiLocale locale);
UiLocale resolve_system_locale(UiLocale locale, const Environment& environment,
                               std::span<const std::string> preferred_languages);

// Maps a language tag or locale value ("zh-Hant-TW", "de_DE.UTF-8@euro", "C")
// to an interface language; anything unknown is English.
UiLocale locale_for_language_tag(std::string_view tag);

// Subtags of a normalised tag, split at "-", empty pieces included.
std::vector<std::string_view> collect_language_subtags(std::string_view tag);

}  // namespace tambrelo
