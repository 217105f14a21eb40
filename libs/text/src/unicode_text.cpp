/*
 * Walks UTF-8 text one code point at a time to validate, change case, search and replace. utf8proc
 * decodes the front of the remaining text; a positive length moves past the sequence, and anything
 * else ends the validation or makes the other loops deal with a single byte, so they always
 * advance. Both case conversions go through map_code_points, while contains_lowercased compares
 * through match_lowered without building a copy. Trimming and the ASCII functions work on bytes
 * alone. No state is shared between calls.
 */
#include "tambrelo/text/unicode_text.hpp"

#include <array>

#include <utf8proc.h>

namespace tambrelo {
namespace {

// The White_Space property, in UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",                                                      // U+0085
    "\xC2\xA0",                                                      // U+00A0
    "\xE1\x9A\x80",                                                  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",  // U+2000..
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",                  // ..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9",  // U+2028, U+2029
    "\xE2\x80\xAF",                  // U+202F
    "\xE2\x81\x9F",                  // U+205F
    "\xE3\x80\x80",                  // U+3000
};

// No entry is the beginning of another, so the order of the list does not matter. The 0 for no
// match is what ends the loop in trim_white_space.
std::size_t white_space_prefix(std::string_view text) noexcept {
  for (std::string_view ws : kWhiteSpace) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

// Matching from the end cannot cut a valid character in two: the longer entries begin with a lead
// byte, and ASCII bytes do not occur inside a multi-byte sequence.
std::size_t white_space_suffix(std::string_view text) noexcept {
  for (std::string_view ws : kWhiteSpace) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

constexpr char lower_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the valid sequence at the start of text, or a negative value.
utf8proc_ssize_t sequence_length(std::string_view text) noexcept {
  utf8proc_int32_t code_point = 0;
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                          static_cast<utf8proc_ssize_t>(text.size()), &code_point);
}

// Each code point through its simple (one to one) case mapping; invalid
// bytes are copied.
std::string map_code_points(std::string_view text, utf8proc_int32_t (*map)(utf8proc_int32_t)) {
  std::string out;
  // Only a starting size, since mapping can change the byte count: the Kelvin sign shrinks from
  // three bytes to the one of "k", and U+023A grows from two to three.
  out.reserve(text.size());
  while (!text.empty()) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                                static_cast<utf8proc_ssize_t>(text.size()), &code_point);
    if (n <= 0) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    // Four bytes hold the UTF-8 form of any code point.
    std::array<utf8proc_uint8_t, 4> encoded{};
    const utf8proc_ssize_t written = utf8proc_encode_char(map(code_point), encoded.data());
    out.append(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written));
    // The input advances by the length read, which may differ from the length written.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    utf8proc_ssize_t n = sequence_length(text);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The result is a view into the caller's text and must not outlive it. Text of nothing but white
// space is used up by the first loop, and the second then finds no suffix.
std::string_view trim_white_space(std::string_view text) noexcept {
  while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  return text;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

std::string unicode_lowercase(std::string_view text) { return map_code_points(text, utf8proc_tolower); }

namespace {

// Unicode gives "ß" no simple upper-case mapping; utf8proc maps it to the
// capital sharp s, which the simple mapping does not.
utf8proc_int32_t simple_upper(utf8proc_int32_t code_point) {
  // So "straße" becomes "STRAßE".
  return code_point == 0xDF ? code_point : utf8proc_toupper(code_point);
}

}  // namespace

std::string unicode_uppercase(std::string_view text) { return map_code_points(text, simple_upper); }

namespace {

// The lower-cased code point at text[i] matches the needle at j: how far
// each advances, or nothing.
bool match_lowered(std::string_view text, std::size_t& i, std::string_view needle, std::size_t& j) noexcept {
  // The caller makes sure that i and j are inside their texts. Both move only on a match, so a
  // false return leaves them where they were.
  const unsigned char byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    if (lower_ascii(text[i]) != needle[j]) return false;
    ++i;
    ++j;
    return true;
  }
  utf8proc_int32_t code_point = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                              static_cast<utf8proc_ssize_t>(text.size() - i), &code_point);
  if (n <= 0) {  // an invalid byte stands for itself
    if (text[i] != needle[j]) return false;
    ++i;
    ++j;
    return true;
  }
  std::array<utf8proc_uint8_t, 4> encoded{};
  const auto k = static_cast<std::size_t>(utf8proc_encode_char(utf8proc_tolower(code_point), encoded.data()));
  // Near the end of the needle substr returns fewer than k bytes, which compares unequal, so a
  // partly present character is no match.
  if (needle.substr(j, k) != std::string_view(reinterpret_cast<const char*>(encoded.data()), k)) return false;
  // The two steps can differ: a Kelvin sign in the text advances i by three and j by one.
  i += static_cast<std::size_t>(n);
  j += k;
  return true;
}

}  // namespace

bool contains_lowercased(std::string_view text, std::string_view needle) noexcept {
  if (needle.empty()) return true;
  const bool ascii_first = static_cast<unsigned char>(needle[0]) < 0x80;
  for (std::size_t start = 0; start < text.size();) {
    // Plain letters that cannot begin a match are passed over at once.
    if (ascii_first) {
      // The skip stops at any byte from 0x80 up, because a non-ASCII character can lower to an
      // ASCII letter, as the Kelvin sign does to "k".
      while (start < text.size() && static_cast<unsigned char>(text[start]) < 0x80 &&
             lower_ascii(text[start]) != needle[0]) {
        ++start;
      }
      if (start == text.size()) return false;
    }
    std::size_t i = start;
    std::size_t j = 0;
    // The body is empty because match_lowered moves i and j itself.
    while (j < needle.size() && i < text.size() && match_lowered(text, i, needle, j)) {
    }
    if (j == needle.size()) return true;
    // The next try starts at the following code point, so a match never begins inside a valid
    // character. An invalid byte is passed over alone.
    const utf8proc_ssize_t n = static_cast<unsigned char>(text[start]) < 0x80 ? 1 : sequence_length(text.substr(start));
    start += n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  return false;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  // Lowering A-Z keeps the length, so texts of different sizes cannot be equal. Other letters must
  // match byte for byte: "É" and "é" differ.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    utf8proc_ssize_t n = sequence_length(text);
    if (n <= 0) {
      // The replacement takes three bytes for one, so the result can outgrow the reserved size. A
      // three-byte sequence cut off after two bytes yields two replacements.
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, static_cast<std::size_t>(n)));
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  return out;
}

}  // namespace tambrelo
