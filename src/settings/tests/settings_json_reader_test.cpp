/*
 * Feeds JSON text to parse_settings_json and compares the outcome with an expected record or an
 * expected error message. Valid input is covered by a round trip through format_settings_json and
 * by a table of hand-written forms; damaged input is covered by a table of exact messages,
 * position included. The parser hands back values as they were written and leaves ranges to
 * normalize_settings, which one test calls afterwards to show the two steps apart. The tests share
 * no state, so each can run alone.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "settings/settings_json.hpp"

namespace tambrelo {
namespace {

// Changes the theme and nothing else, so comparing a parsed record with this one also proves that
// members absent from the text kept their defaults.
AppSettings with_theme(ThemeMode theme) {
  AppSettings s;
  s.theme = theme;
  return s;
}

// EXPECT_EQ compares floats exactly, so the writer must emit enough digits for 0.05f to come back
// as the same float, not merely a near one. The default record covers the null form of both
// optional strings, and `rich` covers the text form.
TEST(ParseSettingsJson, WhatIsWrittenReadsBackEqual) {
  AppSettings rich;
  rich.ui_scale = 1.25f;
  rich.master_gain = 0.0f;
  rich.computer_base_octave = 6;
  rich.computer_velocity = 0.05f;
  rich.theme = ThemeMode::Dark;
  rich.locale = UiLocale::Russian;
  rich.selected_patch = PatchId::ClassicEp;
  rich.show_note_labels = false;
  // Mixes multi-byte characters with a backslash, a tab and the control byte 0x01, so what the
  // writer escapes must be undone by the reader while the other bytes pass through.
  rich.preferred_audio_output = "Flügel \\ 音\t\x01";
  rich.audio_buffer_frames = 1024;
  rich.preferred_midi_port = "midi:\"Grand\" Keys";
  for (const AppSettings& s : {AppSettings{}, rich}) {
    Result<std::string> text = format_settings_json(s);
    ASSERT_TRUE(text);
    Result<AppSettings> back = parse_settings_json(*text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
  }
}

// A record may be an object or an array. An array is read by position, schema_version first and
// theme second, and a short one leaves the rest at their defaults: [3, "dark"] sets only those
// two. An enum may be a string or an object with the variant as its one key and null as its value.
// A float field takes the integer 1, and an empty string stays a value distinct from null.
TEST(ParseSettingsJson, AcceptedForms) {
  AppSettings octave_nine;
  octave_nine.computer_base_octave = 9;
  AppSettings scale_one;
  scale_one.ui_scale = 1.0f;
  AppSettings all_thirteen;
  all_thirteen.preferred_midi_port = "";
  struct Case {
    std::string_view text;
    AppSettings settings;
  } cases[] = {
      {"{}", AppSettings{}},
      {" \r\n\t{ }\n ", AppSettings{}},
      {"[]", AppSettings{}},
      {R"({"theme": "dark"})", with_theme(ThemeMode::Dark)},
      {R"({"theme": {"dark": null}})", with_theme(ThemeMode::Dark)},
      {R"({"theme": { "light" : null }})", with_theme(ThemeMode::Light)},
      {R"([3, "dark"])", with_theme(ThemeMode::Dark)},
      {R"([3, {"dark": null}])", with_theme(ThemeMode::Dark)},
      {R"({"ui_scale": 1})", scale_one},
      {R"({"computer_base_octave": 9})", octave_nine},
      // Unknown members, repeated and of any type, are read and dropped.
      {R"({"x": 1, "x": [1, {"a": null}], "Theme": "nope", "theme": "light"})", with_theme(ThemeMode::Light)},
      {R"([3, "system", "system", 1.0, 0.78, 4, 0.72, "studio-grand", true, true, null, 512, ""])", all_thirteen},
  };
  // The text is printed with each failure because the rows share one loop; a refused row ends the
  // test, while a wrong record lets the later rows run.
  for (const Case& c : cases) {
    Result<AppSettings> got = parse_settings_json(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.settings) << c.text;
  }
}

// 1e39 fits a double but not a float, whose largest value is about 3.4e38, so it becomes infinity
// instead of an error. 1e-60 lies below the smallest float and becomes 0. A number too large even
// for a double, such as 1e400, is refused, as the next test shows.
TEST(ParseSettingsJson, NumbersBeyondSinglePrecisionBecomeInfiniteAndNormaliseToDefaults) {
  Result<AppSettings> got =
      parse_settings_json(R"({"ui_scale": 1e39, "master_gain": -1e39, "computer_velocity": 1e-60})");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->ui_scale, std::numeric_limits<float>::infinity());
  EXPECT_EQ(got->master_gain, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(got->computer_velocity, 0.0f);
  // Works in place, so the raw values have to be checked before this call. Infinite values fall
  // back to the defaults 1.0 and 0.72, but the velocity 0 is finite and is raised to 0.05, not
  // reset to 0.78.
  normalize_settings(*got);
  EXPECT_EQ(got->ui_scale, 1.0f);
  EXPECT_EQ(got->master_gain, 0.72f);
  EXPECT_EQ(got->computer_velocity, 0.05f);
}

// Columns count bytes from 1 and restart after a newline; at the end of the text the column is the
// number of bytes read on that line, hence 0 for empty text. A repeated known member is refused at
// the end of its second key, column 25 for `theme`, before its value is read. Integer fields
// refuse 4.0 as well as values outside their type, such as 200 for a signed 8-bit integer.
TEST(ParseSettingsJson, DamagedTextIsRefusedWholeWithTheReadersMessage) {
  // The prefix fills 6 columns, so the expected column 134 is that of the 128th opening bracket.
  // The member is unknown, which shows that the nesting limit also holds for values that are
  // dropped.
  const std::string deep = R"({"x": )" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    std::string text;
    std::string_view message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {R"({"theme": "da)", "EOF while parsing a string at line 1 column 13"},
      {R"({"theme": "dark",)", "EOF while parsing an object at line 1 column 17"},
      {"[3, \"dark\"", "EOF while parsing a list at line 1 column 10"},
      {"null", "invalid type: null, expected struct AppSettings at line 1 column 4"},
      {R"("dark")", R"(invalid type: string "dark", expected struct AppSettings at line 1 column 6)"},
      {"x", "expected value at line 1 column 1"},
      {R"({"audio_buffer_frames": 512.0})",
       "invalid type: floating point `512.0`, expected an unsigned 32-bit integer at line 1 column 29"},
      {R"({"schema_version": -1})",
       "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 1 column 21"},
      {R"({"computer_base_octave": 200})",
       "invalid value: integer `200`, expected a signed 8-bit integer at line 1 column 28"},
      {R"({"computer_base_octave": 4.0})",
       "invalid type: floating point `4.0`, expected a signed 8-bit integer at line 1 column 28"},
      {R"({"ui_scale": "1"})", R"(invalid type: string "1", expected a 32-bit float at line 1 column 16)"},
      {R"({"ui_scale": 1e400})", "number out of range at line 1 column 18"},
      {R"({"show_note_labels": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {R"({"preferred_audio_output": 5})", "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"preferred_midi_port": ["a"]})", "invalid type: sequence, expected a string at line 1 column 25"},
      {R"({"theme": "dark", "theme": "light"})", "duplicate field `theme` at line 1 column 25"},
      {R"({"theme": "Dark"})", "unknown variant `Dark`, expected one of `system`, `dark`, `light` at line 1 column 16"},
      {R"({"theme": null})", "expected value at line 1 column 11"},
      {R"({"theme": 1})", "expected value at line 1 column 11"},
      {R"({"show_note_labels": ture})", "expected ident at line 1 column 23"},
      {R"({"theme": {"dark": nil}})", "expected ident at line 1 column 21"},
      {R"({"theme": {}})", "expected value at line 1 column 12"},
      {R"({"theme": {"dark": 1}})", "expected value at line 1 column 20"},
      {R"({"theme": {"dark": null, "light": null}})", "expected value at line 1 column 33"},
      {R"({"theme": {"darker" : null}})",
       "unknown variant `darker`, expected one of `system`, `dark`, `light` at line 1 column 19"},
      {R"({"selected_patch": "grand"})",
       "unknown variant `grand`, expected one of `studio-grand`, `felt-room`, `classic-ep`, `glass-piano` at line 1 "
       "column 26"},
      {R"({"locale": "klingon"})",
       "unknown variant `klingon`, expected one of `system`, `english`, `simplified-chinese`, `traditional-chinese`, "
       "`japanese`, `korean`, `german`, `french`, `spanish`, `portuguese`, `russian` at line 1 column 20"},
      {R"([3, "system", "system", 1.0, 0.78, 4, 0.72, "studio-grand", true, true, null, 512, null, 1])",
       "trailing characters at line 1 column 90"},
      {R"([3, "dark",])", "trailing comma at line 1 column 12"},
      {R"({"theme": "dark",})", "trailing comma at line 1 column 18"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"({1: 2})", "key must be a string at line 1 column 2"},
      {R"({"theme" "dark"})", "expected `:` at line 1 column 10"},
      {R"([3 4])", "expected `,` or `]` at line 1 column 4"},
      {R"({"theme": "dark" "locale": "system"})", "expected `,` or `}` at line 1 column 18"},
      {R"({"locale": "\q"})", "invalid escape at line 1 column 14"},
      {R"({"ui_scale": 01})", "invalid number at line 1 column 15"},
      {R"({"preferred_midi_port": "\ud800"})", "lone leading surrogate in hex escape at line 1 column 32"},
      {"{\"preferred_midi_port\": \"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 27"},
      {"{\"preferred_midi_port\": \"a\xFF\"}", "invalid unicode code point at line 1 column 27"},
      {deep, "recursion limit exceeded at line 1 column 134"},
      {"{\n  \"theme\": \"dark\",\n  \"locale\": 7\n}", "expected value at line 3 column 13"},
  };
  // ASSERT_FALSE has to come first, because error() may be read only from a result that holds one.
  for (const Case& c : cases) {
    Result<AppSettings> got = parse_settings_json(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace tambrelo
