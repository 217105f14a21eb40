/*
 * Turns opcode text into numbers in two layers. The lower parsers check the whole text against a
 * fixed grammar and return a fixed message on failure; the readers above them look the opcode up
 * in a region, add the region index, name and text to that message, and apply the range. A missing
 * opcode gives the fallback in the float reader but is an error in the integer reader.
 */
#include "audio/bank/region_opcodes.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace tambrelo {

namespace {

constexpr std::string_view kNotNumber = "not a decimal number";
constexpr std::string_view kNotInteger = "not a decimal integer";
constexpr std::string_view kIntegerRange = "integer out of range";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is folded, so word must be given in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word) noexcept {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

// Skips a run of digits from `at`; the count of digits skipped.
std::size_t skip_digits(std::string_view text, std::size_t& at) noexcept {
  const std::size_t start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return at - start;
}

bool matches_number_grammar(std::string_view text) noexcept {
  std::size_t at = 0;
  const std::size_t whole = skip_digits(text, at);
  std::size_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = skip_digits(text, at);
  }
  // A digit is needed on at least one side of the point: "5." and ".5" pass, while "." and the
  // empty text do not.
  if (whole == 0 && fraction == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (skip_digits(text, at) == 0) return false;
  }
  // Anything left over, such as a trailing space or the x of "0x10", makes the text fail.
  return at == text.size();
}

// The "C" locale for strtof, whatever the process's locale says.
locale_t c_locale() noexcept {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

}  // namespace

tl::expected<float, std::string_view> parse_decimal_number(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // These words are not in the digit grammar, so they are tried before it.
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -HUGE_VALF : HUGE_VALF;
  }
  if (equals_ignoring_case(body, "nan")) return std::nanf("");
  if (!matches_number_grammar(body)) return tl::unexpected(kNotNumber);

  // The grammar leaves strtof nothing of its own to interpret; it rounds to
  // nearest and gives infinity on overflow.
  const std::string terminated(text);
  // The sign is still in this copy, which also supplies the terminating zero that strtof_l needs
  // and a string_view need not have.
  return strtof_l(terminated.c_str(), nullptr, c_locale());
}

tl::expected<std::int16_t, std::string_view> parse_decimal_integer(std::string_view text) noexcept {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::size_t at = 0;
  if (skip_digits(body, at) == 0 || at != body.size()) return tl::unexpected(kNotInteger);
  std::int32_t magnitude = 0;
  for (char c : body) {
    magnitude = magnitude * 10 + (c - '0');
    // Checking after each digit keeps the sum far from 32-bit overflow: the largest value reached
    // is 32768 * 10 + 9 = 327689. 32768 itself passes here because "-32768" is valid.
    if (magnitude > 32768) return tl::unexpected(kIntegerRange);
  }
  const std::int32_t value = negative ? -magnitude : magnitude;
  // Catches the one magnitude the loop lets through that has no positive counterpart: "32768" and
  // "+32768" stop here.
  if (value > 32767) return tl::unexpected(kIntegerRange);
  return static_cast<std::int16_t>(value);
}

std::string shortest_decimal(float value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero, so the end pointer sets the length.
  return std::string(buffer, written.ptr);
}

Result<float> read_float_opcode(const RegionDescriptor& region, std::string_view name, float fallback, float min,
                                float max) {
  const auto found = region.opcodes.find(std::string(name));
  // The fallback is returned as given, without the range check below.
  if (found == region.opcodes.end()) return fallback;
  const std::string& text = found->second;
  auto parsed = parse_decimal_number(text);
  if (!parsed) return fail(fmt::format("region {} opcode {}={}: {}", region.index, name, text, parsed.error()));
  const float value = *parsed;
  // NaN compares false with both bounds, so the range tests alone would let it through.
  if (!std::isfinite(value) || value < min || value > max) {
    return fail(fmt::format("region {} opcode {}={} is outside {}..={}", region.index, name, text,
                            shortest_decimal(min), shortest_decimal(max)));
  }
  return value;
}

Result<std::int16_t> read_int_opcode(const RegionDescriptor& region, std::string_view name) {
  const auto found = region.opcodes.find(std::string(name));
  if (found == region.opcodes.end()) return fail(fmt::format("region {} is missing opcode {}", region.index, name));
  auto parsed = parse_decimal_integer(found->second);
  if (!parsed) {
    return fail(fmt::format("region {} opcode {}={}: {}", region.index, name, found->second, parsed.error()));
  }
  return *parsed;
}

}  // namespace tambrelo
