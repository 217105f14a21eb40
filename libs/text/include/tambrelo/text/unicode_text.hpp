#pragma once
// Small Unicode helpers for user-visible texts: names, environment values and
// stored settings, and the kit's filters and headings.

#include <string>
#include <string_view>

namespace tambrelo {

bool is_valid_utf8(std::string_view text) noexcept;

// Removes the Unicode White_Space characters (its 25 code points) from both
// ends. Bytes that are not valid UTF-8 are never white space.
std::string_view trim_white_space(std::string_view text) noexcept;

// Lowercases A-Z only; every other byte stays.
std::string ascii_lowercase(std::string_view text);

// Lowercases every code point by its simple Unicode mapping; bytes that are
// not valid UTF-8 stay as they are.
std::string unicode_lowercase(std::string_view text);
// Uppercases the same way: "ß" has no one-letter capital and stays.
std::string unicode_uppercase(std::string_view text);

// Whether the text, lower-cased as unicode_lowercase does, contains the
// needle (already lower-case); compares code point by code point without
// making the lower-cased copy.
bool contains_lowercased(std::string_view text, std::string_view needle) noexcept;

// True when the texts are equal once A-Z are lowercased.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// Invalid UTF-8 sequences become U+FFFD, one per offending byte.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace tambrelo
