/*
 * Pins down the text form that the report modes share. Values are built as JSON, rendered and
 * compared byte for byte, covering member order, escaping, bad UTF-8 and numbers JSON cannot
 * express. The last test covers the progress lines, both formatted directly and sent through a
 * callback that adds the prefix.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smoke/report.hpp"

namespace tambrelo {
namespace {

// Members are added out of order on purpose. Sorting goes by byte value, so Z (0x5A) precedes a
// (0x61), and the key starting with 0xC3 comes last.
TEST(Report, MembersInByteOrderTwoSpaceLayoutAndAFinalLineFeed) {
  nlohmann::json report = nlohmann::json::object();
  report["schema"] = "x.v1";
  report["b"] = nlohmann::json::array();
  report["a"] = nlohmann::json::object();
  report["Z"] = nullptr;
  report["\xc3\xa9"] = 1;  // a byte above every ASCII key
  // The largest 64-bit unsigned value must print in full; passing through a double would round it.
  report["c"] =
      nlohmann::json::array({std::uint64_t{18446744073709551615ull}, nlohmann::json{{"y", false}, {"x", true}}});
  EXPECT_EQ(render_report(report, "test report is serializable"),
            "{\n"
            "  \"Z\": null,\n"
            "  \"a\": {},\n"
            "  \"b\": [],\n"
            "  \"c\": [\n"
            "    18446744073709551615,\n"
            "    {\n"
            "      \"x\": true,\n"
            "      \"y\": false\n"
            "    }\n"
            "  ],\n"
            "  \"schema\": \"x.v1\",\n"
            "  \"\xc3\xa9\": 1\n"
            "}\n");
}

TEST(Report, TextsAreEscapedAndInvalidUtf8IsReplacedNeverThrown) {
  // Covers a stray byte in a text and two in a path. Each bad byte gets its own replacement
  // character, while the quote, line feed and control byte are escaped.
  const nlohmann::json report{{"name", "caf\xe9 \"quoted\"\n\x01"}, {"path", json_path("/banks/\xff\xfe")}};
  EXPECT_EQ(render_report(report, "test report is serializable"),
            "{\n"
            "  \"name\": \"caf\xEF\xBF\xBD \\\"quoted\\\"\\n\\u0001\",\n"
            "  \"path\": \"/banks/\xEF\xBF\xBD\xEF\xBF\xBD\"\n"
            "}\n");
}

TEST(Report, NumbersThatAreNotFiniteAreNullAndBinary32IsWidened) {
  // JSON has no form for NaN or infinity, so these become null.
  EXPECT_TRUE(json_number(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_TRUE(json_number(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(json_number(-std::numeric_limits<float>::infinity()).is_null());
  // The float nearest to 0.1 is widened before printing, so the digits show its exact double value
  // and not a shortened 0.1.
  EXPECT_EQ(json_number(0.1f).dump(), "0.10000000149011612");
  EXPECT_EQ(json_number(261.62554931640625).dump(), "261.62554931640625");
  // A whole number keeps its .0 and stays recognisable as floating point.
  EXPECT_EQ(json_number(-6.0f).dump(), "-6.0");
}

TEST(Report, ProgressLinesRightAlignThePercentInThreeCharacters) {
  // The percent is padded to three characters after the separating space, which gives two spaces
  // before 45, three before 1 and one before 100.
  EXPECT_EQ(progress_line("tambrelo resource verification", 45, "decoding 250 ms attack prefixes"),
            "tambrelo resource verification:  45% decoding 250 ms attack prefixes\n");
  EXPECT_EQ(progress_line("p", 1, "resolving piano bank location"), "p:   1% resolving piano bank location\n");
  // An empty stage still leaves the space after the percent sign.
  EXPECT_EQ(progress_line("p", 100, ""), "p: 100% \n");

  std::vector<std::string> lines;
  // The returned callback refers to lines through the writer, so the vector is declared first and
  // outlives it.
  const DiscoveryProgress progress =
      progress_lines("tambrelo audio smoke", [&](std::string_view line) { lines.emplace_back(line); });
  progress(6, "verifying 641 pinned audio files");
  progress(100, "ready");
  EXPECT_EQ(lines, (std::vector<std::string>{"tambrelo audio smoke:   6% verifying 641 pinned audio files\n",
                                             "tambrelo audio smoke: 100% ready\n"}));
}

}  // namespace
}  // namespace tambrelo
