/*
 * Turns a map of text entries into the preferences notation and reads that notation back. Writing
 * walks the map in key order, checks each key and value as UTF-8 and quotes it. Reading is a
 * single forward pass with one byte of lookahead: the Reader's methods share one position with its
 * line and column, and the first fault ends the parse with an error that carries them. Every
 * escape the writer makes is one the reader undoes, so a written map reads back equal.
 */
#include "startup/storage/preferences_notation.hpp"

#include <charconv>

#include <fmt/format.h>

#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass
        // for control bytes. They are copied as they are, which keeps multi-byte characters whole.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:02x}}}", byte);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

// Relies on the caller to have refused surrogates and values above 0x10FFFF. For 0xE9 the two-byte
// case gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Line from 1; column = bytes read on that line up to and including the byte
// that revealed the fault.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<PreferencesMap> map() {
    PreferencesMap entries;
    skip_space();
    if (at_end()) return error("unexpected end of text, expected `{`");
    if (!eat('{')) return error_at_next("expected `{`");
    skip_space();
    if (eat('}')) return finish(std::move(entries));
    // Each round starts with white space already skipped. A comma is taken only after an entry, so
    // "{,}" is refused.
    while (true) {
      if (at_end()) return error("unexpected end of text, expected a string key");
      if (peek() != '"') return error_at_next("expected a string key");
      auto key = string();
      if (!key) return tl::unexpected(key.error());
      skip_space();
      if (!eat(':')) return at_end() ? error("unexpected end of text, expected `:`") : error_at_next("expected `:`");
      skip_space();
      if (at_end()) return error("unexpected end of text, expected a string value");
      if (peek() != '"') return error_at_next("values must be strings");
      auto value = string();
      if (!value) return tl::unexpected(value.error());
      // A repeated key keeps its last value.
      entries.insert_or_assign(std::move(*key), std::move(*value));
      skip_space();
      if (eat(',')) {
        skip_space();
        if (eat('}')) return finish(std::move(entries));
        continue;
      }
      if (eat('}')) return finish(std::move(entries));
      return at_end() ? error("unexpected end of text, expected `,` or `}`") : error_at_next("expected `,` or `}`");
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Both peek and next need a byte to be left; callers test at_end first.
  char peek() const { return text_[pos_]; }

  // The only place that moves the position, which keeps line and column in step with it. Columns
  // count bytes, so a two-byte character advances by two, and a line feed leaves column 0 of the
  // next line.
  char next() {
    char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    return c;
  }

  bool eat(char c) {
    if (at_end() || peek() != c) return false;
    next();
    return true;
  }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) next();
  }

  tl::unexpected<Error> error(std::string_view message) const {
    return fail(fmt::format("{} at line {} column {}", message, line_, column_));
  }
  // The fault is the byte not yet read.
  tl::unexpected<Error> error_at_next(std::string_view message) {
    next();
    return error(message);
  }

  Result<PreferencesMap> finish(PreferencesMap entries) {
    skip_space();
    if (!at_end()) return error_at_next("trailing characters");
    return entries;
  }

  // The caller has already seen the opening quote. Raw bytes, line breaks included, are kept
  // unchanged and not checked as UTF-8.
  Result<std::string> string() {
    next();  // the opening quote
    std::string out;
    while (true) {
      if (at_end()) return error("unexpected end of text inside a string");
      char c = next();
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return error("unexpected end of text inside a string");
      switch (next()) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'u': {
          auto code_point = unicode_escape();
          if (!code_point) return tl::unexpected(code_point.error());
          append_utf8(out, *code_point);
          break;
        }
        default: return error("invalid escape");
      }
    }
  }

  // After "\u": "{" one to six hexadecimal digits "}".
  Result<char32_t> unicode_escape() {
    if (at_end()) return error("unexpected end of text inside a string");
    if (next() != '{') return error("invalid unicode escape");
    // The loop takes up to seven bytes, one more than allowed, so that an overlong run shows as a
    // size above 6.
    std::size_t start = pos_;
    while (!at_end() && peek() != '}' && pos_ - start <= 6) next();
    std::string_view digits = text_.substr(start, pos_ - start);
    if (at_end()) return error("unexpected end of text inside a string");
    next();  // the closing brace, or the seventh digit
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars stops quietly at the first byte that is not a hexadecimal digit, so its end
    // pointer must be compared too: "1g" parses as 1 but is refused. Surrogates have no UTF-8
    // form.
    if (digits.empty() || digits.size() > 6 || ec != std::errc{} || ptr != digits.data() + digits.size() ||
        value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return error("invalid unicode escape");
    }
    return static_cast<char32_t>(value);
  }

  // A view only: the text must outlive the Reader.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
};

}  // namespace

Result<std::string> format_preferences(const PreferencesMap& entries) {
  if (entries.empty()) return std::string("{}");
  std::string out = "{\r\n";
  for (const auto& [key, value] : entries) {
    if (!is_valid_utf8(key) || !is_valid_utf8(value)) {
      // The message names the key even when the value is at fault, repaired so that it can be
      // printed.
      return fail(fmt::format("the entry {:?} is not valid UTF-8", replace_invalid_utf8(key)));
    }
    out += "    ";
    append_quoted(out, key);
    out += ": ";
    append_quoted(out, value);
    out += ",\r\n";
  }
  out += '}';
  return out;
}

Result<PreferencesMap> parse_preferences(std::string_view text) { return Reader(text).map(); }

}  // namespace tambrelo
