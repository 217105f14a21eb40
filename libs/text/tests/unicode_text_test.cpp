/*
 * Checks case mapping, lowercased search, white space trimming and UTF-8 repair on short literal
 * strings, some of them with invalid bytes. The tests share no state, so their order does not
 * matter.
 */
#include "tambrelo/text/unicode_text.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

TEST(UnicodeText, CaseMappingsTakeOneCodePointToOne) {
  struct Case {
    std::string_view text, lower, upper;
  };
  // Literals are split after \xFF because a hex escape takes in every hex digit that follows:
  // "\xFFb" would be one escape, too large for a char.
  const Case cases[] = {
      {"élan", "élan", "ÉLAN"},
      {"straße", "straße", "STRAßE"},  // no one-letter capital
      {"  CAFÉ ", "  café ", "  CAFÉ "},
      {"Привет", "привет", "ПРИВЕТ"},
      {"音声", "音声", "音声"},
      {"a\xFF"
       "b",
       "a\xFF"
       "b",
       "A\xFF"
       "B"},  // an invalid byte is copied
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode_lowercase(c.text), c.lower) << c.text;
    EXPECT_EQ(unicode_uppercase(c.text), c.upper) << c.text;
  }
}

TEST(UnicodeText, ContainsLowercasedAgreesWithTheLowerCasedCopy) {
  struct Case {
    std::string_view text, needle;
  };
  const Case cases[] = {{"Output 7 · CAFÉ", "café"},
                        {"Output 7 · CAFÉ", "7 · c"},
                        {"Ärger", "är"},
                        {"STRAßE", "straße"},
                        {"abc", "abcd"},
                        {"a\xFF"
                         "b",
                         "\xFF"
                         "b"},
                        {"Привет", "вет"},
                        {"x", ""},
                        {"Café", "cafe"},
                        {"", "a"}};
  for (const Case& c : cases) {
    // Only the text is lowered; the needle is used as given. An empty needle is found at index 0,
    // so {"x", ""} expects true.
    EXPECT_EQ(contains_lowercased(c.text, c.needle), unicode_lowercase(c.text).find(c.needle) != std::string::npos)
        << c.text << " / " << c.needle;
  }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("\xE3\x80\x80\t Café\xC2\xA0\n"), "Café");
  EXPECT_EQ(trim_white_space("a b"), "a b");
  EXPECT_EQ(trim_white_space("\xFF "), "\xFF");
  EXPECT_EQ(trim_white_space(" \xE2\x80\x8B"), "\xE2\x80\x8B");  // a zero-width space is not white space
}

TEST(UnicodeText, Validity) {
  EXPECT_TRUE(is_valid_utf8("Auswählen…"));
  // 0xC3 opens a two-byte sequence, so alone it is incomplete.
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  // z cannot continue the sequence, so 0xC3 alone becomes U+FFFD and z is kept.
  EXPECT_EQ(replace_invalid_utf8("a\xC3z"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace tambrelo
