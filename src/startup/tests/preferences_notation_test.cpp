/*
 * Fixes the preferences text format from both sides. Writing is held to exact bytes, reading to a
 * looser grammar and to exact error messages, and one test joins the two by parsing what was
 * formatted.
 */
#include "startup/storage/preferences_notation.hpp"

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

// An empty map is a bare pair of braces; otherwise each entry takes one line with four spaces, a
// comma even after the last, and CR LF. A line feed inside a value is written as an escape.
TEST(PreferencesNotation, ExactBytes) {
  EXPECT_EQ(format_preferences({}), "{}");
  EXPECT_EQ(format_preferences({{"tambrelo.settings.v1", "{\n  \"theme\": \"dark\"\n}"}}),
            "{\r\n    \"tambrelo.settings.v1\": \"{\\n  \\\"theme\\\": \\\"dark\\\"\\n}\",\r\n}");
  // Ascending by bytes: upper case before lower case before non-ASCII.
  EXPECT_EQ(format_preferences({{"b", "2"}, {"\xC3\xA9", "3"}, {"B", "1"}}),
            "{\r\n    \"B\": \"1\",\r\n    \"b\": \"2\",\r\n    \"\xC3\xA9\": \"3\",\r\n}");
}

TEST(PreferencesNotation, WhatIsWrittenReadsBack) {
  // The control characters need the explicit length of 4, since the first of them is a zero byte
  // that would end the literal.
  PreferencesMap entries = {
      {"quotes \" and \\ back", "tab\there\r\nline"},
      {"controls", std::string("\x00\x01\x1B\x7F", 4)},
      {"unicode", "Flügel 音 \U0001F3B9"},
      {"", ""},
  };
  Result<std::string> text = format_preferences(entries);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), text->find("\r\n") + 1) << "raw line feeds only end entries";
  EXPECT_NE(text->find("\\u{00}\\u{01}\\u{1b}\\u{7f}"), std::string::npos);
  Result<PreferencesMap> back = parse_preferences(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, entries);
}

// A key given twice keeps its last value, and the comma before the closing brace is optional. The
// three escapes in the z case give 1 + 4 + 2 = 7 bytes of UTF-8.
TEST(PreferencesNotation, ReaderAcceptsTheNotationsLooserForms) {
  struct Case {
    std::string_view text;
    PreferencesMap entries;
  } cases[] = {
      {"{}", {}},
      {" \r\n\t{ } \n", {}},
      {"{\"a\":\"1\"}", {{"a", "1"}}},
      {"{\n  \"a\" : \"1\" ,\n  \"b\":\"2\",\n}", {{"a", "1"}, {"b", "2"}}},
      {"{\"a\": \"1\", \"a\": \"2\"}", {{"a", "2"}}},
      {"{\"z\": \"\\0\\u{1F3B9}\\u{e9}\"}", {{"z", std::string("\0\U0001F3B9\u00e9", 7)}}},
      {"{\"raw\": \"two\nlines\"}", {{"raw", "two\nlines"}}},
  };
  for (const Case& c : cases) {
    Result<PreferencesMap> got = parse_preferences(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.entries) << c.text;
  }
}

// Lines and columns count from 1, and the column is that of the refused character; at the end of
// the text it is the last one read, hence 0 for empty text. An escape's value is judged at its
// closing brace: in the D800 case that brace is character 15.
TEST(PreferencesNotation, FaultsNameTheirLineAndColumn) {
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {"", "unexpected end of text, expected `{` at line 1 column 0"},
      {"[]", "expected `{` at line 1 column 1"},
      {"{", "unexpected end of text, expected a string key at line 1 column 1"},
      {"{a: \"1\"}", "expected a string key at line 1 column 2"},
      {"{\"a\"}", "expected `:` at line 1 column 5"},
      {"{\"a\": 1}", "values must be strings at line 1 column 7"},
      {"{\"a\": {\"b\": \"c\"}}", "values must be strings at line 1 column 7"},
      {"{\"a\": \"1\" \"b\": \"2\"}", "expected `,` or `}` at line 1 column 11"},
      {"{\"a\": \"1\",,}", "expected a string key at line 1 column 11"},
      {"{\r\n    \"a\": \"1\",\r\n} x", "trailing characters at line 3 column 3"},
      {"{\n  \"a\": \"\\q\"}", "invalid escape at line 2 column 10"},
      {"{\"a\": \"abc", "unexpected end of text inside a string at line 1 column 10"},
      {"{\"a\": \"\\u{D800}\"}", "invalid unicode escape at line 1 column 15"},
      {"{\"a\": \"\\u{110000}\"}", "invalid unicode escape at line 1 column 17"},
      {"{\"a\": \"\\u{}\"}", "invalid unicode escape at line 1 column 11"},
      {"{\"a\": \"\\u41\"}", "invalid unicode escape at line 1 column 10"},
      {"{\"a\": \"\\u{1234567}\"}", "invalid unicode escape at line 1 column 18"},
      {"{\"a\": \"1\"", "unexpected end of text, expected `,` or `}` at line 1 column 9"},
  };
  for (const Case& c : cases) {
    Result<PreferencesMap> got = parse_preferences(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
  }
}

// One bad value fails the whole text, and the message names its key.
TEST(PreferencesNotation, TextThatIsNotUtf8IsNotWritten) {
  Result<std::string> text = format_preferences({{"k", "a\xFF"}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "the entry \"k\" is not valid UTF-8");
}

}  // namespace
}  // namespace tambrelo
