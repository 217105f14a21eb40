/*
 * Pins how the text of a region's opcodes becomes numbers: which spellings are accepted, which
 * range is allowed and what the error says. A small helper builds a region around the opcodes
 * under test, and the outcome is compared as one string, either the number printed back or the
 * message. Three kinds of failure are kept apart: text that is no number, a number outside its
 * range, and a required opcode that is absent.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "audio/bank/region_opcodes.hpp"

namespace tambrelo {
namespace {

// The number 17 is what the messages quote. The other fields are filler that no test here looks
// at.
RegionDescriptor region_with(OpcodeMap opcodes) {
  return {17, "p", "d.sfz", "sustain", "s.ogg", KeyRange{60, 60, 60}, {0, 127}, std::move(opcodes)};
}

// The opcode is present in every call, so the default of 0 is not used. The name stays "volume"
// even where other bounds are tried, which is why the messages below say volume=1300.
std::string float_outcome(std::string_view text, float min, float max) {
  auto read = read_float_opcode(region_with({{"volume", std::string(text)}}), "volume", 0.0f, min, max);
  return read ? shortest_decimal(*read) : read.error().message;
}

// Text is parsed whole or refused: blanks, a hex prefix, a comma or an unfinished exponent are
// errors. Infinity and NaN are accepted as numbers in any case of letters and then fail the range,
// so they get the range text; "infinit" and "nan(1)" are not numbers at all.
TEST(RegionOpcodes, DecimalNumbers) {
  struct Case {
    std::string_view text;
    std::string outcome;
  } cases[] = {
      {"-144", "-144"},
      {"6", "6"},
      {"+1", "1"},
      {"-0.5", "-0.5"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1e0", "1"},
      {"-1.5E+0", "-1.5"},
      {"25e-1", "2.5"},
      {"0000.25", "0.25"},
      {"1e-60", "0"},  // underflow reads as zero
      {"6.5", "region 17 opcode volume=6.5 is outside -144..=6"},
      {"-144.01", "region 17 opcode volume=-144.01 is outside -144..=6"},
      {"1e39", "region 17 opcode volume=1e39 is outside -144..=6"},  // overflow is infinity
      {"inf", "region 17 opcode volume=inf is outside -144..=6"},
      {"-Infinity", "region 17 opcode volume=-Infinity is outside -144..=6"},
      {"NaN", "region 17 opcode volume=NaN is outside -144..=6"},
      {"", "region 17 opcode volume=: not a decimal number"},
      {" 1", "region 17 opcode volume= 1: not a decimal number"},
      {"1 ", "region 17 opcode volume=1 : not a decimal number"},
      {"+", "region 17 opcode volume=+: not a decimal number"},
      {".", "region 17 opcode volume=.: not a decimal number"},
      {"--1", "region 17 opcode volume=--1: not a decimal number"},
      {"0x10", "region 17 opcode volume=0x10: not a decimal number"},
      {"1e", "region 17 opcode volume=1e: not a decimal number"},
      {"1e+", "region 17 opcode volume=1e+: not a decimal number"},
      {"1,5", "region 17 opcode volume=1,5: not a decimal number"},
      {"infinit", "region 17 opcode volume=infinit: not a decimal number"},
      {"nan(1)", "region 17 opcode volume=nan(1): not a decimal number"},
      {"\xc2\xa0"
       "1",
       "region 17 opcode volume=\xc2\xa0"
       "1: not a decimal number"},
  };
  // NaN compares false with both bounds, so a check that asks whether the value is below the
  // minimum or above the maximum would let it through. Its row guards against that form.
  for (const auto& c : cases) EXPECT_EQ(float_outcome(c.text, -144.0f, 6.0f), c.outcome) << c.text;

  // Bounds print in their shortest form.
  EXPECT_EQ(float_outcome("1300", -1200.0f, 1200.0f), "region 17 opcode volume=1300 is outside -1200..=1200");
  EXPECT_EQ(float_outcome("-0.1", 0.0f, 200.0f), "region 17 opcode volume=-0.1 is outside 0..=200");
  // Both ends are inside.
  EXPECT_EQ(float_outcome("200", 0.0f, 200.0f), "200");
  EXPECT_EQ(float_outcome("0", 0.0f, 200.0f), "0");
}

TEST(RegionOpcodes, MissingOpcodesTakeTheDefaultOrAreRequired) {
  const RegionDescriptor empty = region_with({});
  EXPECT_EQ(read_float_opcode(empty, "tune", 0.0f, -100.0f, 100.0f).value(), 0.0f);
  // The default may sit on the edge of the range, here 100 in -100..=100.
  EXPECT_EQ(read_float_opcode(empty, "amp_veltrack", 100.0f, -100.0f, 100.0f).value(), 100.0f);
  // The integer reader takes no default, so absence is an error there.
  EXPECT_EQ(read_int_opcode(empty, "on_hicc64").error().message, "region 17 is missing opcode on_hicc64");
  // Names are exact.
  const RegionDescriptor other_case = region_with({{"Volume", "99"}});
  // The value 99 would be out of range if "Volume" were matched, so getting -3 back shows that the
  // entry was not looked at.
  EXPECT_EQ(read_float_opcode(other_case, "volume", -3.0f, -144.0f, 6.0f).value(), -3.0f);
}

// The range is that of a signed 16-bit integer, -32768 to 32767. A number far too long for any
// integer type is still called out of range, not malformed, while "1.0" and "1e2" are refused
// although their values are whole.
TEST(RegionOpcodes, DecimalIntegers) {
  struct Case {
    std::string_view text;
    std::string outcome;
  } cases[] = {
      {"126", "126"},
      {"+1", "1"},
      {"-0", "0"},
      {"007", "7"},
      {"32767", "32767"},
      {"-32768", "-32768"},
      {"32768", "region 17 opcode on_locc64=32768: integer out of range"},
      {"-32769", "region 17 opcode on_locc64=-32769: integer out of range"},
      {"99999999999999999999", "region 17 opcode on_locc64=99999999999999999999: integer out of range"},
      {" 1", "region 17 opcode on_locc64= 1: not a decimal integer"},
      {"1 ", "region 17 opcode on_locc64=1 : not a decimal integer"},
      {"1.0", "region 17 opcode on_locc64=1.0: not a decimal integer"},
      {"1e2", "region 17 opcode on_locc64=1e2: not a decimal integer"},
      {"", "region 17 opcode on_locc64=: not a decimal integer"},
      {"-", "region 17 opcode on_locc64=-: not a decimal integer"},
      {"+-1", "region 17 opcode on_locc64=+-1: not a decimal integer"},
      {"0x7f", "region 17 opcode on_locc64=0x7f: not a decimal integer"},
  };
  for (const auto& c : cases) {
    auto read = read_int_opcode(region_with({{"on_locc64", std::string(c.text)}}), "on_locc64");
    EXPECT_EQ(read ? std::to_string(*read) : read.error().message, c.outcome) << c.text;
  }
}

}  // namespace
}  // namespace tambrelo
