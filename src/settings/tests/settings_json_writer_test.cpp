/*
 * Pins the exact text that settings are saved as. Whole records go through format_settings_json,
 * while number and string rules are checked on the helpers format_settings_float and
 * append_json_string. The last test runs normalize_settings before formatting, the order that
 * keeps null out of the number fields.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "settings/settings_json.hpp"

namespace tambrelo {
namespace {

// The members stand in a fixed order, the same one in which an array is read back by position. No
// newline follows the closing brace.
constexpr std::string_view kDefaultText =
    "{\n"
    "  \"schema_version\": 3,\n"
    "  \"theme\": \"system\",\n"
    "  \"locale\": \"system\",\n"
    "  \"ui_scale\": 1.0,\n"
    "  \"computer_velocity\": 0.78,\n"
    "  \"computer_base_octave\": 4,\n"
    "  \"master_gain\": 0.72,\n"
    "  \"selected_patch\": \"studio-grand\",\n"
    "  \"show_note_labels\": true,\n"
    "  \"show_keyboard_hints\": true,\n"
    "  \"preferred_audio_output\": null,\n"
    "  \"audio_buffer_frames\": 512,\n"
    "  \"preferred_midi_port\": null\n"
    "}";

TEST(FormatSettingsJson, DefaultRecordIsTheFifteenLines) {
  Result<std::string> text = format_settings_json(AppSettings{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultText);
}

// The digits are the fewest that read back as the same float, so 0.1f gives 0.1. From the rows,
// 0.000001 and 1e12 are still written plainly, while 9.99e-7 and 1e13 take an exponent, with a
// plus sign when positive. Plain whole numbers keep `.0`. JSON has no NaN or infinity, so these
// become null.
TEST(FormatSettingsJson, FloatsInShortestFormWithTheDocumentedLayout) {
  struct Case {
    float value;
    std::string_view text;
  } cases[] = {
      {1.0f, "1.0"},
      {0.78f, "0.78"},
      {0.8f, "0.8"},
      {1.25f, "1.25"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e-7f, "1e-7"},
      {2.5e-7f, "2.5e-7"},
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {0.000001f, "0.000001"},
      {0.0000015f, "0.0000015"},
      {9.99e-7f, "9.99e-7"},
      {1e12f, "1000000000000.0"},
      {123456.7f, "123456.7"},
      {100.0f, "100.0"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {1e-45f, "1e-45"},
      {3.4028235e38f, "3.4028235e+38"},
      {-1e-7f, "-1e-7"},
      {0.72f, "0.72"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_settings_float(c.value), c.text) << c.text;
}

// The row with control bytes gives its length, 3, because a view made from the bare literal would
// stop at the leading zero byte. In the last row the literal is split after \xFF, since the hex
// escape would otherwise take the `b` as a further digit.
TEST(FormatSettingsJson, StringsEscapeQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dev", R"("C:\\dev")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
      {"\x7F", "\"\x7F\""},
      {"Flügel 音", "\"Flügel 音\""},
      {"/", "\"/\""},
      // Bytes that are not UTF-8 would make the text unreadable.
      {"a\xFF"
       "b",
       "\"a\uFFFDb\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// The two booleans differ, as do the two optional strings and the three floats, so members written
// under each other's names would show.
TEST(FormatSettingsJson, EveryFieldInItsPlace) {
  AppSettings s;
  s.ui_scale = 1.25f;
  s.master_gain = 0.0f;
  s.computer_base_octave = 6;
  s.theme = ThemeMode::Light;
  s.locale = UiLocale::SimplifiedChinese;
  s.selected_patch = PatchId::GlassPiano;
  s.show_keyboard_hints = false;
  s.preferred_audio_output = "Out";
  s.audio_buffer_frames = 2048;
  s.preferred_midi_port = "midi:\"Grand\" Keys";
  Result<std::string> text = format_settings_json(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema_version\": 3,\n"
            "  \"theme\": \"light\",\n"
            "  \"locale\": \"simplified-chinese\",\n"
            "  \"ui_scale\": 1.25,\n"
            "  \"computer_velocity\": 0.78,\n"
            "  \"computer_base_octave\": 6,\n"
            "  \"master_gain\": 0.0,\n"
            "  \"selected_patch\": \"glass-piano\",\n"
            "  \"show_note_labels\": true,\n"
            "  \"show_keyboard_hints\": false,\n"
            "  \"preferred_audio_output\": \"Out\",\n"
            "  \"audio_buffer_frames\": 2048,\n"
            "  \"preferred_midi_port\": \"midi:\\\"Grand\\\" Keys\"\n"
            "}");
}

// NaN and infinity go back to the defaults, but the octave -128 is raised to 1, not reset to 4.
// The comma in each searched text marks the end of the value; without it, 1 would also match 10.
TEST(FormatSettingsJson, NoNonFiniteValueReachesTheTextOfANormalisedRecord) {
  AppSettings s;
  s.ui_scale = std::numeric_limits<float>::quiet_NaN();
  s.computer_velocity = std::numeric_limits<float>::quiet_NaN();
  s.master_gain = -std::numeric_limits<float>::infinity();
  s.computer_base_octave = -128;
  normalize_settings(s);
  Result<std::string> text = format_settings_json(s);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"ui_scale\": 1.0,"), std::string::npos);
  EXPECT_NE(text->find("\"computer_velocity\": 0.78,"), std::string::npos);
  EXPECT_NE(text->find("\"master_gain\": 0.72,"), std::string::npos);
  EXPECT_NE(text->find("\"computer_base_octave\": 1,"), std::string::npos);
}

}  // namespace
}  // namespace tambrelo
