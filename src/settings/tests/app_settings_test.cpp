/*
 * Pins down the rules of the settings record: its defaults, the texts of its enumerations, how
 * values are normalised, when two records count as different, and how overrides and device choices
 * reach the effective and persisted copies. Most normalisation tests run a table of inputs, each
 * on a fresh default record with just the tested members changed. The input streamed after an
 * assertion names the row that failed.
 */
#include "settings/app_settings.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "settings/environment_overrides.hpp"

namespace tambrelo {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(AppSettings, DefaultsAreTheDocumentedOnes) {
  // The floats can be compared exactly because no arithmetic is involved, only the same literals.
  AppSettings s;
  EXPECT_EQ(s.schema_version, 3u);
  EXPECT_EQ(s.theme, ThemeMode::System);
  EXPECT_EQ(s.locale, UiLocale::System);
  EXPECT_EQ(s.ui_scale, 1.0f);
  EXPECT_EQ(s.computer_velocity, 0.78f);
  EXPECT_EQ(s.computer_base_octave, 4);
  EXPECT_EQ(s.master_gain, 0.72f);
  EXPECT_EQ(s.selected_patch, PatchId::StudioGrand);
  EXPECT_TRUE(s.show_note_labels);
  EXPECT_TRUE(s.show_keyboard_hints);
  EXPECT_EQ(s.preferred_audio_output, std::nullopt);
  EXPECT_EQ(s.audio_buffer_frames, 512u);
  EXPECT_EQ(s.preferred_midi_port, std::nullopt);
}

TEST(AppSettings, EnumerationTextsRoundTripInNumericOrder) {
  EXPECT_EQ(theme_mode_text(ThemeMode::Light), "light");
  EXPECT_EQ(ui_locale_text(UiLocale::TraditionalChinese), "traditional-chinese");
  EXPECT_EQ(ui_locale_text(UiLocale::Russian), "russian");
  EXPECT_EQ(patch_id_text(PatchId::ClassicEp), "classic-ep");
  // Checks that each text's index equals its enumerator's number, which the JSON reader relies on
  // when it casts an index to the enumeration.
  for (std::size_t i = 0; i < kUiLocaleTexts.size(); ++i) {
    EXPECT_EQ(ui_locale_from_text(kUiLocaleTexts[i]), static_cast<UiLocale>(i));
  }
  // These lookups are case-sensitive, unlike the ones for environment variables, which accept
  // `LIGHT`.
  EXPECT_EQ(theme_mode_from_text("Dark"), std::nullopt);
  EXPECT_EQ(patch_id_from_text("glass-piano"), PatchId::GlassPiano);
}

// A scale stored under a version below 3 is dropped for 1.0, even when it is a valid preset such
// as 1.5. Versions from 3 up keep their scale, and the version always ends as 3, also when it was
// higher. The largest 32-bit value shows that the comparison is unsigned.
TEST(NormalizeSettings, SchemaVersionBelowThreeResetsTheScale) {
  struct Case {
    std::uint32_t version;
    float scale;
    float expected_scale;
  } cases[] = {{2, 1.5f, 1.0f}, {0, 0.8f, 1.0f}, {3, 1.5f, 1.5f}, {7, 1.5f, 1.5f}, {4294967295u, 0.8f, 0.8f}};
  for (const Case& c : cases) {
    AppSettings s;
    s.schema_version = c.version;
    s.ui_scale = c.scale;
    normalize_settings(s);
    EXPECT_EQ(s.schema_version, 3u) << c.version;
    EXPECT_EQ(s.ui_scale, c.expected_scale) << c.version;
  }
}

// The presets are 0.8, 1.0, 1.25 and 1.5. 1.125 lies exactly between two of them and goes down to
// 1.0, while 1.376 is just past the middle at 1.375 and goes up to 1.5. Infinities and NaN take
// the default 1.0, not the nearest end of the range.
TEST(NormalizeSettings, UiScaleSnapsToTheNearestPresetTiesDown) {
  struct Case {
    float in, out;
  } cases[] = {{1.125f, 1.0f}, {1.375f, 1.25f}, {0.0f, 0.8f}, {-2.0f, 0.8f}, {3.0f, 1.5f},
               {kInf, 1.0f},   {-kInf, 1.0f},   {kNaN, 1.0f}, {0.9f, 0.8f},  {0.91f, 1.0f},
               {1.3f, 1.25f},  {1.376f, 1.5f},  {0.8f, 0.8f}, {1.25f, 1.25f}};
  for (const Case& c : cases) {
    AppSettings s;
    s.ui_scale = c.in;
    normalize_settings(s);
    EXPECT_EQ(s.ui_scale, c.out) << c.in;
  }
}

// The presets are 256, 512, 1024 and 2048. 384 is 128 away from both neighbours and goes down; 385
// is 129 from 256 but 127 from 512 and goes up. Zero and the largest 32-bit value check that the
// unsigned distances do not wrap.
TEST(NormalizeSettings, BufferFramesSnapToPresetsTiesDown) {
  struct Case {
    std::uint32_t in, out;
  } cases[] = {{0, 256},     {384, 256},   {385, 512},          {768, 512}, {1536, 1024},
               {4096, 2048}, {2048, 2048}, {4294967295u, 2048}, {1, 256}};
  for (const Case& c : cases) {
    AppSettings s;
    s.audio_buffer_frames = c.in;
    normalize_settings(s);
    EXPECT_EQ(s.audio_buffer_frames, c.out) << c.in;
  }
}

// The ranges are 1 to 6 for the octave, 0.05 to 1 for the velocity and 0 to 1.25 for the gain. An
// infinite value is not clamped to the end of its range: it takes the default, 0.78 or 0.72, just
// as NaN does.
TEST(NormalizeSettings, OctaveVelocityAndGainAreClampedAndNonFiniteTakesTheDefault) {
  struct Case {
    int octave;
    float velocity, gain;
    int expected_octave;
    float expected_velocity, expected_gain;
  } cases[] = {
      {-3, 0.0f, -1.0f, 1, 0.05f, 0.0f},   {9, kNaN, 2.0f, 6, 0.78f, 1.25f}, {-128, kInf, -kInf, 1, 0.78f, 0.72f},
      {127, -kInf, kNaN, 6, 0.78f, 0.72f}, {4, 2.0f, kInf, 4, 1.0f, 0.72f},  {6, 0.5f, 1.0f, 6, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    AppSettings s;
    // The table holds the octave as `int`; its rows stay within -128 to 127, so the cast loses
    // nothing.
    s.computer_base_octave = static_cast<std::int8_t>(c.octave);
    s.computer_velocity = c.velocity;
    s.master_gain = c.gain;
    normalize_settings(s);
    EXPECT_EQ(s.computer_base_octave, c.expected_octave) << c.octave;
    EXPECT_EQ(s.computer_velocity, c.expected_velocity) << c.velocity;
    EXPECT_EQ(s.master_gain, c.expected_gain) << c.gain;
  }
}

// Only the ends are trimmed: the two blanks inside `Main  Out` and the letter case stay. A name
// with nothing left becomes none, so an empty string does not survive normalising. Both device
// names follow the same rule.
TEST(NormalizeSettings, NamesAreTrimmedOfUnicodeWhiteSpaceAndBlankBecomesNone) {
  struct Case {
    std::optional<std::string> in, out;
  } cases[] = {
      {"   ", std::nullopt},
      {"", std::nullopt},
      {" midi:Keys 61 ", "midi:Keys 61"},
      {"\t\u00A0Speakers (USB)\u3000\n", "Speakers (USB)"},
      {"\u2028\u205F\u202F", std::nullopt},
      {"Main  Out", "Main  Out"},
      {"CASE kept", "CASE kept"},
      {std::nullopt, std::nullopt},
      // U+200B is not white space and stays.
      {"\u200Bx", "\u200Bx"},
  };
  for (const Case& c : cases) {
    AppSettings s;
    s.preferred_midi_port = c.in;
    s.preferred_audio_output = c.in;
    normalize_settings(s);
    EXPECT_EQ(s.preferred_midi_port, c.out);
    EXPECT_EQ(s.preferred_audio_output, c.out);
  }
}

// Starts with a value out of range or off a preset in each normalised member. Settings are
// normalised on loading and again on saving, so a second pass must not shift anything. The NaN has
// to be gone after the first pass, or the final comparison could not succeed.
TEST(NormalizeSettings, IsIdempotent) {
  AppSettings s;
  s.schema_version = 1;
  s.ui_scale = 1.4f;
  s.computer_velocity = kNaN;
  s.master_gain = 9.0f;
  s.audio_buffer_frames = 1000;
  s.computer_base_octave = -9;
  s.preferred_audio_output = "  out  ";
  normalize_settings(s);
  AppSettings again = s;
  normalize_settings(again);
  EXPECT_EQ(again, s);
}

// The two zeros are equal, but NaN differs from itself, so a record holding one counts as changed
// even against itself. An empty name and no name are different values.
TEST(AppSettings, EqualityFollowsFloatingPointAndByteRules) {
  AppSettings a, b;
  a.master_gain = 0.0f;
  b.master_gain = -0.0f;
  EXPECT_EQ(a, b);

  AppSettings nan_record;
  nan_record.ui_scale = kNaN;
  EXPECT_FALSE(nan_record == nan_record);
  EXPECT_TRUE(settings_changed(nan_record, nan_record));

  AppSettings none, empty;
  empty.preferred_midi_port = "";
  EXPECT_FALSE(none == empty);

  AppSettings other_patch;
  other_patch.selected_patch = PatchId::FeltRoom;
  EXPECT_FALSE(a == other_patch);
}

// With no saved record at all everything counts as changed, which is what makes the first save go
// through.
TEST(AppSettings, SettingsChangedWithoutASavedRecordOrOnADifference) {
  AppSettings s;
  EXPECT_TRUE(settings_changed(std::nullopt, s));
  EXPECT_FALSE(settings_changed(s, s));
  AppSettings t = s;
  t.show_note_labels = false;
  EXPECT_TRUE(settings_changed(s, t));
}

TEST(ApplySettingsOverrides, OverridesReachOnlyTheEffectiveRecordNormalised) {
  AppSettings persisted;
  persisted.theme = ThemeMode::Light;
  persisted.ui_scale = 1.5f;
  persisted.master_gain = 7.0f;  // left as handed in the persisted record

  EnvironmentOverrides overrides;
  overrides.theme = ThemeMode::Dark;
  overrides.locale = UiLocale::German;
  overrides.ui_scale = 1.3f;
  auto [effective, kept] = apply_settings_overrides(persisted, overrides);

  EXPECT_EQ(effective.theme, ThemeMode::Dark);
  EXPECT_EQ(effective.locale, UiLocale::German);
  EXPECT_EQ(effective.ui_scale, 1.25f);
  EXPECT_EQ(effective.master_gain, 1.25f);
  EXPECT_EQ(kept, persisted);

  EnvironmentOverrides infinite_scale;
  // An infinite override ends at the default scale of 1.0 and does not fall back to the persisted
  // 1.5.
  infinite_scale.ui_scale = kInf;
  EXPECT_EQ(apply_settings_overrides(persisted, infinite_scale).effective.ui_scale, 1.0f);

  // Without overrides the persisted choices carry over to the effective record.
  auto untouched = apply_settings_overrides(persisted, EnvironmentOverrides{});
  EXPECT_EQ(untouched.effective.theme, ThemeMode::Light);
  EXPECT_EQ(untouched.effective.ui_scale, 1.5f);
}

// The choice must reach both records: the effective one drives the current run and the persisted
// one is what gets saved. Passing none clears both as well.
TEST(AssignPreferredAudioOutput, BothRecordsGetTheirOwnCopy) {
  AppSettings effective, persisted;
  effective.preferred_audio_output = "old";
  assign_preferred_audio_output(effective, persisted, std::string("Speakers"));
  EXPECT_EQ(effective.preferred_audio_output, "Speakers");
  EXPECT_EQ(persisted.preferred_audio_output, "Speakers");
  assign_preferred_audio_output(effective, persisted, std::nullopt);
  EXPECT_EQ(effective.preferred_audio_output, std::nullopt);
  EXPECT_EQ(persisted.preferred_audio_output, std::nullopt);
}

}  // namespace
}  // namespace tambrelo
