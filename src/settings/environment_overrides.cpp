/*
 * Reads the variables that override settings for one run, and finds the interface language behind
 * the "system" choice. read_environment_overrides passes each variable through its own parser and
 * collects the values that fail; unusable_override_notes later words them, once the effective
 * settings are known. Language detection is a separate path: resolve_system_locale picks one
 * source text and locale_for_language_tag maps it to a language. Both paths read variables through
 * unicode_variable.
 */
#include "settings/environment_overrides.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

// A variable's value when it is set and valid UTF-8.
std::optional<std::string> unicode_variable(const Environment& environment, std::string_view name) {
  std::optional<std::string> value = environment.get(name);
  // Invalid UTF-8 looks the same as an unset variable to the callers, so it yields neither an
  // override nor a note.
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string replace_underscores(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

struct LocaleSpelling {
  std::string_view spelling;
  UiLocale locale;
};

// Spellings are lower case with dashes, because parse_locale_override brings the text into that
// form before it compares. An entry with a capital or an underscore would never match.
constexpr LocaleSpelling kLocaleSpellings[] = {
    {"system", UiLocale::System},
    {"en", UiLocale::English},
    {"en-us", UiLocale::English},
    {"en-gb", UiLocale::English},
    {"english", UiLocale::English},
    {"zh", UiLocale::SimplifiedChinese},
    {"zh-cn", UiLocale::SimplifiedChinese},
    {"zh-hans", UiLocale::SimplifiedChinese},
    {"chinese", UiLocale::SimplifiedChinese},
    {"zh-tw", UiLocale::TraditionalChinese},
    {"zh-hk", UiLocale::TraditionalChinese},
    {"zh-mo", UiLocale::TraditionalChinese},
    {"zh-hant", UiLocale::TraditionalChinese},
    {"ja", UiLocale::Japanese},
    {"jp", UiLocale::Japanese},
    {"ja-jp", UiLocale::Japanese},
    {"japanese", UiLocale::Japanese},
    {"ko", UiLocale::Korean},
    {"kr", UiLocale::Korean},
    {"ko-kr", UiLocale::Korean},
    {"korean", UiLocale::Korean},
    {"de", UiLocale::German},
    {"de-de", UiLocale::German},
    {"german", UiLocale::German},
    {"fr", UiLocale::French},
    {"fr-fr", UiLocale::French},
    {"french", UiLocale::French},
    {"es", UiLocale::Spanish},
    {"es-es", UiLocale::Spanish},
    {"spanish", UiLocale::Spanish},
    {"pt", UiLocale::Portuguese},
    {"pt-br", UiLocale::Portuguese},
    {"pt-pt", UiLocale::Portuguese},
    {"portuguese", UiLocale::Portuguese},
    {"ru", UiLocale::Russian},
    {"ru-ru", UiLocale::Russian},
    {"russian", UiLocale::Russian},
};

// For an unsigned decimal number that does not fit a float: true when it is
// too large, false when it is too small.
bool beyond_largest_float(std::string_view text) {
  // Works on the power of ten of the first significant digit. Its sign is enough, because the
  // caller asks only about numbers outside the float range, which lie far above or far below 1:
  // "0.001e60" gives -3 + 60 = 57, too large, and "1000e-60" gives 3 - 60 = -57, too small.
  std::size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing; one more digit on top of it still fits
    // a long long.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  // Decimal exponent of the first significant digit.
  std::size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
  long long leading;
  if (std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    // "0123" has its first significant digit at index 1 of 4, which gives 4 - 1 - 1 = 2, as in
    // 1.23e2.
    leading = static_cast<long long>(whole.size() - first) - 1;
  } else {
    // "0.001" has two zeros after the point, which gives -2 - 1 = -3. A significant digit must
    // exist; an all-zero number is in range and does not get here.
    leading = -static_cast<long long>(fraction.find_first_not_of('0')) - 1;
  }
  return leading + exponent > 0;
}

// Only the first text is lowered, so the second must be lower case already.
bool iequals_ascii(std::string_view a, std::string_view b) { return ascii_lowercase(a) == b; }

}  // namespace

std::optional<ThemeMode> parse_theme_override(std::string_view text) {
  std::string word = ascii_lowercase(trim_white_space(text));
  if (word.empty()) return std::nullopt;
  return theme_mode_from_text(word);
}

std::optional<UiLocale> parse_locale_override(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // "zh_TW" becomes "zh-tw" and matches the table. Unlike locale_for_language_tag, this keeps an
  // encoding suffix, so "de_DE.UTF-8" is refused.
  std::string spelling = ascii_lowercase(replace_underscores(trimmed));
  for (const LocaleSpelling& entry : kLocaleSpellings) {
    if (entry.spelling == spelling) return entry.locale;
  }
  return std::nullopt;
}

std::optional<float> parse_ui_scale_override(std::string_view text) {
  text = trim_white_space(text);
  // from_chars takes no "+", and a second sign after it is not a number.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // Only the plain words for not-a-number, no "nan(...)" payloads.
  std::string_view unsigned_text = text.starts_with('-') ? text.substr(1) : text;
  // from_chars would accept "nan(1)" as a whole, so the check has to come before it.
  if ((unsigned_text.starts_with('n') || unsigned_text.starts_with('N')) && !iequals_ascii(unsigned_text, "nan")) {
    return std::nullopt;
  }
  const char* end = text.data() + text.size();
  float value = 0.0f;
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Refuses trailing text such as "1.25x", and text that is no number, where the pointer stays at
  // the start. A number out of range still moves the pointer past its digits and goes on to the
  // next check.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond single precision: infinite, or zero below its smallest value.
    float magnitude = beyond_largest_float(unsigned_text) ? std::numeric_limits<float>::infinity() : 0.0f;
    // The result still counts as an override, so the variable is not listed as unusable and the
    // normaliser settles the scale: a zero snaps to 0.8.
    return text.starts_with('-') ? -magnitude : magnitude;
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

EnvironmentOverrides read_environment_overrides(const Environment& environment) {
  EnvironmentOverrides overrides;
  // A blank value counts as unset; any other that does not parse is named.
  const auto read = [&](std::string_view name, auto parse, auto& into) {
    std::optional<std::string> text = unicode_variable(environment, name);
    if (!text) return;
    into = parse(*text);
    // The stored name is only a view; the three names passed below are constants that last as long
    // as the program. The value can be moved because this is its last use.
    if (!into && !trim_white_space(*text).empty()) overrides.unusable.push_back({name, std::move(*text)});
  };
  // The order of these three calls is the order of the unusable list, and so of the notes.
  read(kThemeVariable, parse_theme_override, overrides.theme);
  read(kLocaleVariable, parse_locale_override, overrides.locale);
  read(kUiScaleVariable, parse_ui_scale_override, overrides.ui_scale);
  return overrides;
}

// A failed variable left its setting alone, so the effective record already holds the value to
// name. It should be the normalised record, or the scale named may differ from the one in use.
std::vector<std::string> unusable_override_notes(const EnvironmentOverrides& overrides, const AppSettings& effective) {
  std::vector<std::string> notes;
  notes.reserve(overrides.unusable.size());
  for (const UnusableVariable& variable : overrides.unusable) {
    if (variable.name == kThemeVariable) {
      notes.push_back(unusable_variable_text(variable.name, variable.value, "light, dark or system",
                                             theme_mode_text(effective.theme)));
    } else if (variable.name == kLocaleVariable) {
      notes.push_back(unusable_variable_text(variable.name, variable.value, "a known interface language",
                                             ui_locale_text(effective.locale)));
    } else {
      notes.push_back(
          unusable_variable_text(variable.name, variable.value, "a number", fmt::format("{}", effective.ui_scale)));
    }
  }
  return notes;
}

EnvironmentOverrides read_environment_overrides() { return read_environment_overrides(process_environment()); }

std::vector<std::string> preferred_ui_languages() { return {}; }

std::optional<std::string> preferred_ui_language() {
  std::vector<std::string> languages = preferred_ui_languages();
  if (languages.empty()) return std::nullopt;
  // Moves the first entry out of the local list, which is discarded on return.
  return std::move(languages.front());
}

// The pieces are views into the caller's text, which must outlive them. The result has at least
// one piece: "" gives one empty piece, and "zh--tw" gives "zh", "" and "tw".
std::vector<std::string_view> collect_language_subtags(std::string_view tag) {
  std::vector<std::string_view> subtags;
  while (true) {
    std::size_t dash = tag.find('-');
    subtags.push_back(tag.substr(0, dash));
    if (dash == std::string_view::npos) break;
    tag.remove_prefix(dash + 1);
  }
  return subtags;
}

UiLocale locale_for_language_tag(std::string_view tag) {
  // Normalise: trim, drop any encoding or modifier, trim again, "_" to "-",
  // ASCII lowercase.
  std::string_view trimmed = trim_white_space(tag);
  // Cuts at the first "." or "@", so "de_DE.UTF-8@euro" leaves "de_DE"; without either, the whole
  // text stays.
  trimmed = trimmed.substr(0, trimmed.find_first_of("@."));
  // A named string, because the subtags below are views into it.
  std::string normalized = ascii_lowercase(replace_underscores(trim_white_space(trimmed)));

  std::vector<std::string_view> subtags = collect_language_subtags(normalized);
  // Only two-letter languages are known, so "C", "POSIX" and an empty text end here as English.
  if (subtags.empty() || subtags.front().size() != 2) return UiLocale::English;
  std::string_view language = subtags.front();
  auto any = [&](auto predicate) { return std::any_of(subtags.begin(), subtags.end(), predicate); };

  if (language == "zh") {
    // Scripts decide before regions.
    if (any([](std::string_view s) { return s == "hant"; })) return UiLocale::TraditionalChinese;
    // Checked before the regions, so "zh-hans-hk" is Simplified Chinese although "hk" alone would
    // make it Traditional.
    if (any([](std::string_view s) { return s == "hans"; })) return UiLocale::SimplifiedChinese;
    if (any([](std::string_view s) { return s == "tw" || s == "hk" || s == "mo"; })) {
      return UiLocale::TraditionalChinese;
    }
    return UiLocale::SimplifiedChinese;
  }
  // The country code "jp" is taken as a language too, as is "kr" for Korean below.
  if (language == "ja" || language == "jp") return UiLocale::Japanese;
  if (language == "ko" || language == "kr") return UiLocale::Korean;
  if (language == "de") return UiLocale::German;
  if (language == "fr") return UiLocale::French;
  if (language == "es") return UiLocale::Spanish;
  if (language == "pt") return UiLocale::Portuguese;
  if (language == "ru") return UiLocale::Russian;
  return UiLocale::English;
}

UiLocale resolve_system_locale(UiLocale locale, const Environment& environment,
                               std::span<const std::string> preferred_languages) {
  if (locale != UiLocale::System) return locale;

  // The first source that exists: the desktop's list, then the locale variables.
  std::string source;
  // A blank variable must not hide the next one: with LC_ALL empty and LANG set to "de_DE.UTF-8",
  // the result is German.
  auto non_blank = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = unicode_variable(environment, name);
    if (!value || trim_white_space(*value).empty()) return std::nullopt;
    return value;
  };
  if (!preferred_languages.empty()) {
    // Only the first entry counts. If it is unknown the result is English, and neither later
    // entries nor the variables are tried.
    source = preferred_languages.front();
  } else if (auto all = non_blank("LC_ALL")) {
    source = std::move(*all);
  } else if (auto messages = non_blank("LC_MESSAGES")) {
    source = std::move(*messages);
  } else if (auto lang = unicode_variable(environment, "LANG")) {
    // LANG comes last and needs no blank check, since a blank source and no source both end as
    // English.
    source = std::move(*lang);
  }
  return locale_for_language_tag(source);
}

UiLocale resolve_system_locale(UiLocale locale) {
  // This list is empty here, so the locale variables of the process decide.
  std::vector<std::string> languages = preferred_ui_languages();
  return resolve_system_locale(locale, process_environment(), languages);
}

}  // namespace tambrelo
