/*
 * Brings a settings record into its permitted ranges and presets, and keeps an overridden copy of
 * it apart from the one that is saved. normalize_settings runs the single-value rules over a
 * record in place. apply_settings_overrides copies the persisted record, lays the environment's
 * values on the copy and normalises only that copy, so an override never reaches the persisted
 * one. The text lookups turn stored words back into enumerators.
 */
#include "settings/app_settings.hpp"

#include <cmath>

#include "settings/environment_overrides.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

// The index of the match becomes the enumerator, so a text table must follow its enumeration from
// 0 without gaps: "dark" at index 1 gives ThemeMode::Dark. The match is exact, case included.
template <std::size_t N, class E>
std::optional<E> enum_from_text(const std::array<std::string_view, N>& texts, std::string_view text) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

constexpr std::array<float, 4> kUiScales = {0.8f, 1.0f, 1.25f, 1.5f};
constexpr std::array<std::uint32_t, 4> kBufferFrames = {256, 512, 1024, 2048};

}  // namespace

std::optional<ThemeMode> theme_mode_from_text(std::string_view text) noexcept {
  return enum_from_text<3, ThemeMode>(kThemeModeTexts, text);
}

std::optional<UiLocale> ui_locale_from_text(std::string_view text) noexcept {
  return enum_from_text<11, UiLocale>(kUiLocaleTexts, text);
}

float nearest_ui_scale(float scale) noexcept {
  // A NaN would compare false against every preset below and leave 0.8 chosen.
  scale = finite_or(scale, 1.0f);
  // Ascending order, a later preset only when strictly nearer: ties go down.
  float best = kUiScales[0];
  float best_distance = std::fabs(scale - best);
  for (float preset : kUiScales) {
    float distance = std::fabs(scale - preset);
    // 1.125 lies exactly 0.125 from both 1.0 and 1.25, so 1.0 stays.
    if (distance < best_distance) {
      best = preset;
      best_distance = distance;
    }
  }
  return best;
}

std::uint32_t nearest_buffer_frames(std::uint32_t frames) noexcept {
  // Subtracts the smaller from the larger, since an unsigned 256 - 512 would wrap to a huge
  // distance.
  auto distance = [frames](std::uint32_t preset) { return frames > preset ? frames - preset : preset - frames; };
  std::uint32_t best = kBufferFrames[0];
  for (std::uint32_t preset : kBufferFrames) {
    // Strictly nearer again: 768 is 256 away from both 512 and 1024 and gives 512.
    if (distance(preset) < distance(best)) best = preset;
  }
  return best;
}

float normalize_velocity(float velocity) noexcept { return sanitize(velocity, 0.78f, 0.05f, 1.0f); }

float normalize_master_gain(float gain) noexcept { return sanitize(gain, 0.72f, 0.0f, 1.25f); }

// Clamps as int before narrowing; 260 narrowed first would wrap to 4 instead of giving 6.
std::int8_t clamp_base_octave(int octave) noexcept { return static_cast<std::int8_t>(std::clamp(octave, 1, 6)); }

std::optional<std::string> normalize_name(std::optional<std::string> name) {
  if (!name) return std::nullopt;
  std::string_view trimmed = trim_white_space(*name);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() == name->size()) return name;
  // The trimmed view points into the parameter, so its text is copied out before that is
  // destroyed.
  return std::string(trimmed);
}

void normalize_settings(AppSettings& s) {
  // An older layout's scale meant something else: start it afresh.
  if (s.schema_version < kSettingsSchemaVersion) s.ui_scale = 1.0f;
  // Stamped only after the check above has read the old number. A second pass then keeps the
  // scale.
  s.schema_version = kSettingsSchemaVersion;
  s.ui_scale = nearest_ui_scale(s.ui_scale);
  s.computer_base_octave = clamp_base_octave(s.computer_base_octave);
  s.computer_velocity = normalize_velocity(s.computer_velocity);
  s.master_gain = normalize_master_gain(s.master_gain);
  s.audio_buffer_frames = nearest_buffer_frames(s.audio_buffer_frames);
  s.preferred_audio_output = normalize_name(std::move(s.preferred_audio_output));
  s.preferred_midi_port = normalize_name(std::move(s.preferred_midi_port));
}

OverriddenSettings apply_settings_overrides(AppSettings persisted, const EnvironmentOverrides& overrides) {
  AppSettings effective = persisted;
  if (overrides.theme) effective.theme = *overrides.theme;
  if (overrides.locale) effective.locale = *overrides.locale;
  if (overrides.ui_scale) effective.ui_scale = *overrides.ui_scale;
  // Runs after the overrides because their scale is raw: 1.4 becomes 1.5 here.
  normalize_settings(effective);
  return OverriddenSettings{std::move(effective), std::move(persisted)};
}

void assign_preferred_audio_output(AppSettings& effective, AppSettings& persisted,
                                   const std::optional<std::string>& name) {
  effective.preferred_audio_output = name;
  persisted.preferred_audio_output = name;
}

bool settings_changed(const std::optional<AppSettings>& last_saved, const AppSettings& current) {
  // A NaN in either record makes them unequal, so such a record counts as changed even against its
  // own copy.
  return !last_saved || !(*last_saved == current);
}

}  // namespace tambrelo
