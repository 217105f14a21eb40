/*
 * Checks how text from the environment becomes settings. One group covers the three override
 * variables, from parsing single values to reading them together and naming the unusable ones;
 * another covers the notes for the two logging variables; the last covers finding the system
 * language from tags and locale variables. FixedEnvironment supplies names and values chosen by
 * the test, so these cases do not depend on the machine. Overrides accept only known spellings,
 * while language detection works on the parts of a tag and ends in English when nothing fits.
 */
#include "settings/environment_overrides.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Blanks around the word, Unicode ones included, and letter case do not matter. Blanks inside it
// do, and a longer word that merely starts with a known one is refused.
TEST(EnvironmentOverrides, ThemeWords) {
  struct Case {
    std::string_view text;
    std::optional<ThemeMode> theme;
  } cases[] = {
      {" Dark ", ThemeMode::Dark},
      {"LIGHT", ThemeMode::Light},
      {"system", ThemeMode::System},
      {"\u00A0dark\u3000", ThemeMode::Dark},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"darkish", std::nullopt},
      {"d a r k", std::nullopt},
      {"1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_theme_override(c.text), c.theme) << c.text;
}

// Hyphen and underscore are interchangeable and case is ignored, but the whole spelling must be
// known. `de_AT` and `en.UTF-8` therefore give nothing, although tag detection accepts forms such
// as `de_DE.UTF-8`.
TEST(EnvironmentOverrides, LocaleSpellings) {
  struct Case {
    std::string_view text;
    std::optional<UiLocale> locale;
  } cases[] = {
      {"PT_br", UiLocale::Portuguese},
      {"zh-sg", std::nullopt},
      {"zh_TW", UiLocale::TraditionalChinese},
      {"ZH-Hant", UiLocale::TraditionalChinese},
      {"zh-hans", UiLocale::SimplifiedChinese},
      {"Chinese", UiLocale::SimplifiedChinese},
      {"jp", UiLocale::Japanese},
      {"kr", UiLocale::Korean},
      {" en_GB ", UiLocale::English},
      {"System", UiLocale::System},
      {"ru-RU", UiLocale::Russian},
      {"de_AT", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"en.UTF-8", std::nullopt},
      {"french", UiLocale::French},
      {"es-es", UiLocale::Spanish},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_locale_override(c.text), c.locale) << c.text;
}

// Numbers outside the range of a float are accepted, not refused: 1e39 and -1e400 become
// infinities, and 1e-50 becomes 0. One leading plus is allowed, but not a second sign. A decimal
// comma, hexadecimal or trailing letters make the text unusable.
TEST(EnvironmentOverrides, UiScaleNumbers) {
  struct Case {
    std::string_view text;
    std::optional<float> scale;
  } cases[] = {
      {"1.3", 1.3f},         {" 2 ", 2.0f},          {"+1.5", 1.5f},
      {"-0.5", -0.5f},       {"1e0", 1.0f},          {".5", 0.5f},
      {"inf", kInf},         {"Infinity", kInf},     {"-INF", -kInf},
      {"+inf", kInf},        {"1e39", kInf},         {"-1e400", -kInf},
      {"1e-50", 0.0f},       {"0.0000e-999", 0.0f},  {"", std::nullopt},
      {"abc", std::nullopt}, {"1.3x", std::nullopt}, {"+-1", std::nullopt},
      {"++1", std::nullopt}, {"0x10", std::nullopt}, {"nan(1)", std::nullopt},
      {"1,5", std::nullopt}, {"+", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<float> got = parse_ui_scale_override(c.text);
    // Stops the test on a mismatch, so that both optionals are known to hold a value when they are
    // dereferenced below.
    ASSERT_EQ(got.has_value(), c.scale.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.scale) << c.text;
    }
  }
  // NaN needs its own loop because it never compares equal, so a table row with an expected value
  // could not pass.
  for (std::string_view word : {"nan", "NaN", "-nan"}) {
    std::optional<float> got = parse_ui_scale_override(word);
    ASSERT_TRUE(got.has_value()) << word;
    EXPECT_TRUE(std::isnan(*got)) << word;
  }
}

TEST(EnvironmentOverrides, ReadsTheThreeVariablesAndIgnoresInvalidUnicode) {
  FixedEnvironment environment{
      {"TAMBRELO_THEME", " Dark "}, {"TAMBRELO_LOCALE", "PT_br"}, {"TAMBRELO_UI_SCALE", "1.3"}};
  EnvironmentOverrides overrides = read_environment_overrides(environment);
  EXPECT_EQ(overrides.theme, ThemeMode::Dark);
  EXPECT_EQ(overrides.locale, UiLocale::Portuguese);
  EXPECT_EQ(overrides.ui_scale, 1.3f);

  // Each value holds bytes that are not valid UTF-8, and the result must equal an empty set of
  // overrides. The second literal is split because `e` is a hexadecimal digit: written in one
  // piece, the escape would run on into `en`.
  FixedEnvironment invalid{{"TAMBRELO_THEME", "dark\xFF"},
                           {"TAMBRELO_LOCALE",
                            "\xC0\xAF"
                            "en"},
                           {"TAMBRELO_UI_SCALE", "1\xFF"}};
  EXPECT_EQ(read_environment_overrides(invalid), EnvironmentOverrides{});
  EXPECT_EQ(read_environment_overrides(FixedEnvironment{}), EnvironmentOverrides{});
}

// A value that is set, not blank and means nothing is named with the setting
// the run uses instead; a blank, a usable or an undecodable value is not.
TEST(EnvironmentOverrides, AnUnusableValueIsNamedWithTheSettingUsedInstead) {
  // These values appear in the `using ...` part of the notes, so each differs from the default to
  // show that the note takes the setting in effect.
  AppSettings effective;
  effective.theme = ThemeMode::Dark;
  effective.locale = UiLocale::German;
  effective.ui_scale = 1.25f;
  struct Case {
    std::string_view name;
    std::string value;
    std::optional<std::string> note;
  } cases[] = {
      {"TAMBRELO_THEME", "purple", "TAMBRELO_THEME=\"purple\" is not light, dark or system; using dark"},
      {"TAMBRELO_THEME", " d a r k ", "TAMBRELO_THEME=\" d a r k \" is not light, dark or system; using dark"},
      {"TAMBRELO_THEME", "LIGHT", std::nullopt},
      {"TAMBRELO_THEME", " \t", std::nullopt},
      {"TAMBRELO_LOCALE", "xx_YY", "TAMBRELO_LOCALE=\"xx_YY\" is not a known interface language; using german"},
      {"TAMBRELO_LOCALE", "", std::nullopt},
      {"TAMBRELO_LOCALE", "pt_BR", std::nullopt},
      {"TAMBRELO_UI_SCALE", "big", "TAMBRELO_UI_SCALE=\"big\" is not a number; using 1.25"},
      {"TAMBRELO_UI_SCALE", "1,5", "TAMBRELO_UI_SCALE=\"1,5\" is not a number; using 1.25"},
      {"TAMBRELO_UI_SCALE", "7", std::nullopt},  // a number: the normaliser snaps it
      {"TAMBRELO_UI_SCALE", "1\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new environment for each row, so that only the variable under test is set.
    FixedEnvironment environment;
    environment.set(std::string(c.name), c.value);
    const std::vector<std::string> notes = unusable_override_notes(read_environment_overrides(environment), effective);
    // Compares the whole list, so an extra note fails the test as well as a missing one. The value
    // is quoted in a note as it was set, with its blanks.
    EXPECT_EQ(notes, c.note ? std::vector<std::string>{*c.note} : std::vector<std::string>{}) << c.name << c.value;
  }

  // Each of several is named, in a fixed order.
  const FixedEnvironment all{{"TAMBRELO_UI_SCALE", "x"}, {"TAMBRELO_THEME", "y"}, {"TAMBRELO_LOCALE", "z"}};
  // The variables were listed with the scale first, but the notes come as theme, locale, scale.
  const std::vector<std::string> notes = unusable_override_notes(read_environment_overrides(all), effective);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_TRUE(notes[0].starts_with("TAMBRELO_THEME=\"y\"")) << notes[0];
  EXPECT_TRUE(notes[1].starts_with("TAMBRELO_LOCALE=\"z\"")) << notes[1];
  EXPECT_TRUE(notes[2].starts_with("TAMBRELO_UI_SCALE=\"x\"")) << notes[2];
}

// What of the log's two values it leaves out is named, with what it uses.
TEST(EnvironmentOverrides, UnusableLoggingValuesAreNamed) {
  // An empty optional leaves the variable unset, while a blank string sets it; neither gives a
  // note. The filter is split at commas and each bad entry gets a note of its own, quoted without
  // the blanks around it. Good entries beside it, such as `info`, are not mentioned.
  struct Case {
    std::optional<std::string> filter;
    std::optional<std::string> style;
    std::vector<std::string> notes;
  } cases[] = {
      {std::nullopt, std::nullopt, {}},
      {"info, tambrelo::app=debug,tambrelo::ui", "never", {}},
      {"loud", " always ", {}},  // a bare word that is no level turns a target on
      {"info,bogus=nonsense, =debug",
       std::nullopt,
       {"TAMBRELO_LOG=\"bogus=nonsense\" is not a target=level entry with a known level; using the others",
        "TAMBRELO_LOG=\"=debug\" is not a target=level entry with a known level; using the others"}},
      {std::nullopt, "sometimes", {"TAMBRELO_LOG_STYLE=\"sometimes\" is not auto, always or never; using auto"}},
      {std::nullopt, "auto", {}},
      {std::nullopt, " ", {}},
  };
  for (const Case& c : cases) {
    FixedEnvironment environment;
    if (c.filter) environment.set("TAMBRELO_LOG", *c.filter);
    if (c.style) environment.set("TAMBRELO_LOG_STYLE", *c.style);
    EXPECT_EQ(unusable_logging_notes(environment), c.notes)
        << c.filter.value_or("(unset)") << " / " << c.style.value_or("(unset)");
  }
}

// The encoding after a dot and the modifier after `@` are ignored. For Chinese a script part
// outranks the region, so `zh-Hans-HK` is simplified while `zh-HK` is traditional, and the first
// of two scripts wins. The language part must match as a whole: `rus` is not taken for `ru`, and
// `-de` starts with an empty part, so both end in English.
TEST(LocaleDetection, LanguageTags) {
  struct Case {
    std::string_view tag;
    UiLocale locale;
  } cases[] = {
      {"zh-Hant-HK", UiLocale::TraditionalChinese},
      {"zh-Hans-HK", UiLocale::SimplifiedChinese},
      {"zh-HK", UiLocale::TraditionalChinese},
      {"zh-sg", UiLocale::SimplifiedChinese},
      {"zh_TW.UTF-8", UiLocale::TraditionalChinese},
      {"zh", UiLocale::SimplifiedChinese},
      {"zh-Hant-Hans", UiLocale::TraditionalChinese},
      {"sv-SE", UiLocale::English},
      {"C", UiLocale::English},
      {"POSIX", UiLocale::English},
      {"C.UTF-8", UiLocale::English},
      {"", UiLocale::English},
      {"de_DE.UTF-8", UiLocale::German},
      {"de_DE@euro", UiLocale::German},
      {" fr_CA ", UiLocale::French},
      {"pt_BR", UiLocale::Portuguese},
      {"JA_jp", UiLocale::Japanese},
      {"jp", UiLocale::Japanese},
      {"kr", UiLocale::Korean},
      {"ko-KR", UiLocale::Korean},
      {"es-419", UiLocale::Spanish},
      {"ru", UiLocale::Russian},
      {"rus", UiLocale::English},
      {"-de", UiLocale::English},
      {"en-US", UiLocale::English},
  };
  for (const Case& c : cases) EXPECT_EQ(locale_for_language_tag(c.tag), c.locale) << c.tag;
}

TEST(LocaleDetection, SubtagsKeepEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(collect_language_subtags("zh-hant-tw"), (V{"zh", "hant", "tw"}));
  // Two hyphens in a row and one at the end each leave an empty piece, so later pieces keep their
  // positions.
  EXPECT_EQ(collect_language_subtags("a--b-"), (V{"a", "", "b", ""}));
  // Empty text still gives one piece, so there is always a first one to look at.
  EXPECT_EQ(collect_language_subtags(""), (V{""}));
}

// The preferred languages come first, then LC_ALL, LC_MESSAGES and LANG. A value that is blank or
// not valid UTF-8 is passed over: with a blank LC_ALL and `fr_FR` in LC_MESSAGES the result is
// French, even though LANG names Japanese. When no source is left, the result is English.
TEST(LocaleDetection, SourcesInOrder) {
  struct Case {
    std::vector<std::string> preferred;
    FixedEnvironment environment;
    UiLocale locale;
  } cases[] = {
      {{"zh-Hant-HK"}, {{"LC_ALL", "de_DE.UTF-8"}}, UiLocale::TraditionalChinese},
      {{}, {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, UiLocale::German},
      {{}, {{"LC_ALL", "   "}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ja_JP"}}, UiLocale::French},
      {{}, {{"LC_ALL", ""}, {"LC_MESSAGES", " "}, {"LANG", "ja_JP.UTF-8"}}, UiLocale::Japanese},
      {{}, {{"LC_ALL", "ko\xFF"}, {"LANG", "ru_RU"}}, UiLocale::Russian},
      {{}, {{"LANG", "C"}}, UiLocale::English},
      {{}, {{"LANG", "POSIX"}}, UiLocale::English},
      {{}, {{"LANG", ""}}, UiLocale::English},
      {{}, {{"LANG", "zh_TW.UTF-8"}}, UiLocale::TraditionalChinese},
      {{}, {}, UiLocale::English},
      // GNU LANGUAGE is not a source.
      {{}, {{"LANGUAGE", "de"}, {"LANG", "fr_FR"}}, UiLocale::French},
  };
  for (const Case& c : cases) {
    // Passing `System` is what asks for detection; a definite language would come straight back.
    EXPECT_EQ(resolve_system_locale(UiLocale::System, c.environment, c.preferred), c.locale);
  }
}

TEST(LocaleDetection, AChosenLanguageStaysAsItIs) {
  FixedEnvironment environment{{"LANG", "de_DE"}};
  // The environment names German, yet the chosen language is returned without looking for another.
  EXPECT_EQ(resolve_system_locale(UiLocale::Korean, environment, {}), UiLocale::Korean);
  // Without an environment argument the answer may vary between machines, so the test only
  // requires a definite language.
  EXPECT_NE(resolve_system_locale(UiLocale::System), UiLocale::System);
  // An empty list of preferred languages goes together with no single preferred language.
  EXPECT_TRUE(preferred_ui_languages().empty());
  EXPECT_EQ(preferred_ui_language(), std::nullopt);
}

}  // namespace
}  // namespace tambrelo
