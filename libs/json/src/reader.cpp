/*
 * Turns JSON bytes into typed values through one forward-moving position over a text view, which
 * refilling extends when a chunk source feeds the document. Typed calls skip white space, peek at
 * the next byte to accept or refuse the type, then hand over to shared parsers for strings,
 * literals and numbers. Lists, maps and object-form records run through one item loop that calls
 * back for each item and releases consumed bytes between items. Errors are placed by counting line
 * feeds before the position, so wherever bytes are dropped their lines and columns must be added
 * to the released totals first.
 */
#include "tambrelo/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::json {

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr bool is_white_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Callers test this before `read_scalar`, whose default branch treats whatever it does not
// recognise as a number. Without the test a stray `}` would be reported as an invalid number
// instead of a missing value.
constexpr bool starts_scalar(char c) noexcept {
  return c == '"' || c == 't' || c == 'f' || c == 'n' || c == '-' || is_digit(c);
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does not check for surrogates or values above U+10FFFF, so the caller must pass a valid code
// point. For example 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0
// (overlong forms, surrogates and values above U+10FFFF are ill-formed).
std::size_t utf8_sequence_length(std::string_view bytes) noexcept {
  // Needs at least one byte, since the lead is read without a size check. Bytes go through
  // unsigned char because plain char may be signed, which would break the range comparisons.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte has a range that depends on the lead. After E0 a value below A0 would
    // be an overlong form, and after ED a value above 9F would encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the bytes counts as ill-formed, so the caller must have made
  // up to four bytes available beforehand.
  if (bytes.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// A float as a type error shows it: shortest round-trip digits in fixed
// notation, always with a decimal point.
std::string describe_float(double value) {
  // Fixed notation writes out every place: the largest double needs 309 digits before the point,
  // and tiny values need over 300 zeros after it. A smaller buffer would trip the invariant below.
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  TAMBRELO_INVARIANT(ec == std::errc{}, "json float rendering fits its buffer");
  std::string text(buffer, end);
  // Whole values come out of `to_chars` without a point, so 1e2 is rendered as `100` and becomes
  // `100.0`, which keeps it distinct from an integer in the message.
  if (std::isfinite(value) && text.find('.') == std::string::npos) {
    text += ".0";
  }
  return text;
}

// A string as a type error shows it: quoted, with quotes, backslashes and
// control characters escaped.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Whether a decimal token that does not fit a double is too large (true) or
// too small (false): the power of ten of its first non-zero digit decides.
bool float_token_overflows(std::string_view token) noexcept {
  std::size_t i = token[0] == '-' ? 1 : 0;
  std::int64_t magnitude = 0;
  bool found = false;
  std::int64_t integer_digits = 0;
  for (; i < token.size() && is_digit(token[i]); ++i) {
    if (!found && token[i] != '0') found = true;
    if (found) ++integer_digits;
  }
  if (found) {
    magnitude = integer_digits - 1;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    std::int64_t zeros = 0;
    for (; i < token.size() && is_digit(token[i]); ++i) {
      if (!found) {
        if (token[i] == '0') {
          ++zeros;
        } else {
          found = true;
          // The first non-zero digit after the point sits one place beyond the zeros counted:
          // `0.05` has one zero and magnitude -2.
          magnitude = -(zeros + 1);
        }
      }
    }
  }
  if (!found) return false;  // all zeros never overflow
  std::int64_t exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (token[i] == '+' || token[i] == '-') {
      negative = token[i] == '-';
      ++i;
    }
    for (; i < token.size(); ++i) {
      // The cap keeps an exponent of arbitrary length from overflowing the 64-bit sum while
      // leaving it far outside the range of a double.
      exponent = std::min<std::int64_t>(exponent * 10 + (token[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent >= 0;
}

}  // namespace

std::string ReadError::display() const { return fmt::format("{} at line {} column {}", message, line, column); }

std::string ReadError::debug() const {
  return fmt::format("ReadError {{ message: {:?}, line: {}, column: {} }}", message, line, column);
}

// The result of reading one scalar; `kind` decides which of the value fields is meaningful.
// `Negative` is used only for values below zero, so integer readers can test a lower bound on it
// alone and an upper bound on `Unsigned` alone.
struct Reader::Scalar {
  enum class Kind { Null, Bool, Unsigned, Negative, Float, String };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0.0;
  std::string text;

  std::string describe() const {
    switch (kind) {
      case Kind::Null: return "null";
      case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
      case Kind::Unsigned: return fmt::format("integer `{}`", unsigned_value);
      case Kind::Negative: return fmt::format("integer `{}`", negative_value);
      case Kind::Float: return fmt::format("floating point `{}`", describe_float(float_value));
      case Kind::String: return describe_string(text);
    }
    return {};
  }
};

// ---- positions and errors -------------------------------------------------

tl::unexpected<ReadError> Reader::error(std::string message) const {
  const std::string_view read = text_.substr(0, pos_);
  const std::size_t line = 1 + released_lines_ + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const std::size_t last_line_feed = read.rfind('\n');
  // Without a line feed in the kept bytes the current line began in released text, so its released
  // columns are added. Once a line feed is present, the released column no longer matters.
  const std::size_t column =
      last_line_feed == std::string_view::npos ? released_column_ + pos_ : pos_ - last_line_feed - 1;
  return tl::unexpected<ReadError>(ReadError{std::move(message), line, column});
}

// Appends and never removes, so indexes into the text stay valid across a call while pointers and
// views into it may not.
bool Reader::refill() {
  if (source_ == nullptr || source_done_) return false;
  const std::size_t before = buffer_.size();
  // A source may return true without adding bytes, so it is asked again until the buffer grows or
  // the source ends. Once it has ended, `source_done_` stops it from being called again.
  while (buffer_.size() == before) {
    if (!source_->read_more(buffer_)) {
      source_done_ = true;
      break;
    }
  }
  // Appending can move the buffer's storage, so the view has to be taken anew before anyone peeks.
  text_ = buffer_;
  // Tells whether a byte stands at the position, not whether new ones came. The call that
  // discovers the end can therefore still return true when unread bytes remain; the next call
  // returns false, which ends the loop in `fill_to`.
  return pos_ < text_.size();
}

// Fewer bytes than asked for may be available afterwards if the document ends first, so callers
// must still check the size.
void Reader::fill_to(std::size_t count) {
  while (text_.size() - pos_ < count && refill()) {
  }
}

void Reader::release_read() {
  // Small steps are not worth the move.
  constexpr std::size_t kReleaseAt = 64 * 1024;
  if (source_ == nullptr || pos_ < kReleaseAt) return;
  // Lines and column have to be worked out before the erase, because this view points into the
  // buffer about to be shifted.
  const std::string_view read = text_.substr(0, pos_);
  const std::size_t last_line_feed = read.rfind('\n');
  released_lines_ += static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  // Uses the previous released column when the dropped part holds no line feed, so a single line
  // spanning several releases keeps adding up.
  released_column_ = last_line_feed == std::string_view::npos ? released_column_ + pos_ : pos_ - last_line_feed - 1;
  released_bytes_ += pos_;
  // Moves the remaining bytes to the front, so every index taken earlier is wrong from here on.
  // The position and the view must be reset together with it.
  buffer_.erase(0, pos_);
  pos_ = 0;
  text_ = buffer_;
}

// Steps over the offending byte first, so the reported column is that byte's own. In `[1 x` the
// error for `x` is at column 4. At the end of the text there is nothing to step over.
tl::unexpected<ReadError> Reader::error_consuming(std::string message) {
  if (!at_end()) ++pos_;
  return error(std::move(message));
}

void Reader::skip_white_space() {
  while (!at_end() && is_white_space(peek())) ++pos_;
}

// Counts one level per open container: 128 may be open at once and the 129th is refused. Each
// successful call must be matched by a decrement when the container closes; error paths leave the
// count as it is, since reading ends there.
Status Reader::enter() {
  if (depth_ >= kDepthLimit) return error("recursion limit exceeded");
  ++depth_;
  return {};
}

// A scalar is read in full, so the message can show its value and the position ends after it; for
// a container only the opener is consumed. If the scalar itself is malformed, its syntax error is
// returned instead of the type error.
tl::unexpected<ReadError> Reader::invalid_type(std::string_view expected) {
  skip_white_space();
  if (at_end()) return error("EOF while parsing a value");
  const char c = peek();
  std::string found;
  if (c == '[') {
    ++pos_;
    found = "sequence";
  } else if (c == '{') {
    ++pos_;
    found = "map";
  } else if (starts_scalar(c)) {
    auto scalar = read_scalar();
    if (!scalar) return tl::unexpected<ReadError>(std::move(scalar.error()));
    found = scalar->describe();
  } else {
    return error_consuming("expected value");
  }
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

// ---- scalars ------------------------------------------------------------

Status Reader::read_literal(std::string_view word) {
  // Callers have only peeked at the first letter, so the whole word is compared. What follows the
  // word is not checked here: in `nullx` the `x` is left for the next step to refuse.
  for (char expected : word) {
    if (at_end()) return error("EOF while parsing a value");
    // A literal that starts right but goes wrong is a misspelled word.
    if (peek() != expected) return error_consuming("expected ident");
    ++pos_;
  }
  return {};
}

// Requires white space to be skipped and a byte to be available, as `peek` does no bounds check.
Result<Reader::Scalar> Reader::read_scalar() {
  Scalar scalar;
  switch (peek()) {
    case '"': {
      ++pos_;
      scalar.kind = Scalar::Kind::String;
      if (auto status = read_string_body(scalar.text); !status) return tl::unexpected(std::move(status.error()));
      return scalar;
    }
    case 't':
    case 'f': {
      const bool value = peek() == 't';
      if (auto status = read_literal(value ? "true" : "false"); !status) {
        return tl::unexpected(std::move(status.error()));
      }
      scalar.kind = Scalar::Kind::Bool;
      scalar.boolean = value;
      return scalar;
    }
    case 'n':
      if (auto status = read_literal("null"); !status) return tl::unexpected(std::move(status.error()));
      return scalar;
    default: return read_number();
  }
}

// Checks the grammar byte by byte first and converts afterwards. `start` is an index rather than a
// pointer because looking for more digits may refill and move the text.
Result<Reader::Scalar> Reader::read_number() {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) {
    ++pos_;
    if (at_end()) return error("EOF while parsing a value");
  }
  if (peek() == '0') {
    ++pos_;
    // A leading zero must stand alone, so `012` fails at its second digit while `0`, `0.5` and
    // `0e1` go on.
    if (!at_end() && is_digit(peek())) return error_consuming("invalid number");
  } else if (is_digit(peek())) {
    while (!at_end() && is_digit(peek())) ++pos_;
  } else {
    return error_consuming("invalid number");
  }
  const std::size_t integer_end = pos_;
  // At least one digit is required after a point or an exponent mark, so `1.` and `1e+` are
  // refused.
  const auto digits_follow = [&]() -> Status {
    if (at_end()) return error("EOF while parsing a value");
    if (!is_digit(peek())) return error_consuming("invalid number");
    while (!at_end() && is_digit(peek())) ++pos_;
    return {};
  };
  bool is_float = false;
  if (!at_end() && peek() == '.') {
    ++pos_;
    is_float = true;
    if (auto status = digits_follow(); !status) return tl::unexpected(std::move(status.error()));
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    is_float = true;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (auto status = digits_follow(); !status) return tl::unexpected(std::move(status.error()));
  }

  Scalar scalar;
  if (!is_float) {
    const std::string_view digits = text_.substr(start + (negative ? 1 : 0), integer_end - start - (negative ? 1 : 0));
    std::uint64_t value = 0;
    bool overflow = false;
    for (char d : digits) {
      // The check covers both steps. For 18446744073709551616 the multiplication still fits,
      // giving 18446744073709551610, and adding the final 6 overflows.
      if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
          __builtin_add_overflow(value, static_cast<std::uint64_t>(d - '0'), &value)) {
        overflow = true;
        break;
      }
    }
    constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 63;
    if (!overflow && !negative) {
      scalar.kind = Scalar::Kind::Unsigned;
      scalar.unsigned_value = value;
      return scalar;
    }
    // Only negative tokens get here without overflow, as the others returned above. The magnitude
    // may reach 2^63, one more than the largest signed value.
    if (!overflow && value <= kNegativeLimit) {
      scalar.kind = value == 0 ? Scalar::Kind::Unsigned : Scalar::Kind::Negative;
      // Converting 2^63 to a signed value and negating it would not be representable, so that one
      // magnitude maps directly to the minimum.
      scalar.negative_value =
          value == kNegativeLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
      return scalar;
    }
    // Integers beyond the 64-bit ranges are read as floating point.
  }
  const std::string_view token = text_.substr(start, pos_ - start);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // `from_chars` gives the same code for too large and too small and leaves `value` unchanged,
  // hence the separate look at the token. `1e400` is an error, while `-1e-400` becomes negative
  // zero.
  if (ec == std::errc::result_out_of_range) {
    if (float_token_overflows(token)) return error("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || end != token.data() + token.size()) {
    return error("invalid number");
  }
  scalar.kind = Scalar::Kind::Float;
  scalar.float_value = value;
  return scalar;
}

// Entered with the backslash already consumed. The letter is consumed before it is judged, so an
// invalid escape is reported at the letter itself.
Status Reader::read_escape(std::string& out) {
  if (at_end()) return error("EOF while parsing a string");
  const char c = peek();
  ++pos_;
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return error("invalid escape");
  }
  const auto read_hex4 = [&]() -> Result<std::uint32_t> {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return error("EOF while parsing a string");
      const int digit = hex_value(peek());
      ++pos_;
      if (digit < 0) return error("invalid escape");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  };
  auto unit = read_hex4();
  if (!unit) return tl::unexpected(std::move(unit.error()));
  std::uint32_t code_point = *unit;
  // A trailing surrogate can only be the second half of a pair, so meeting one first is an error.
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) return error("invalid unicode code point");
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    // A leading surrogate must be followed by an escaped trailing one.
    if (at_end()) return error("EOF while parsing a string");
    if (peek() != '\\') return error_consuming("lone leading surrogate in hex escape");
    ++pos_;
    if (at_end()) return error("EOF while parsing a string");
    if (peek() != 'u') return error_consuming("unexpected end of hex escape");
    ++pos_;
    auto trailing = read_hex4();
    if (!trailing) return tl::unexpected(std::move(trailing.error()));
    if (*trailing < 0xDC00 || *trailing > 0xDFFF) return error("lone leading surrogate in hex escape");
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*trailing - 0xDC00);
  }
  append_utf8(out, code_point);
  return {};
}

// After the opening quote; reads through the closing quote.
Status Reader::read_string_body(std::string& out) {
  // Lets callers reuse one string for many values. After an error it may hold the part decoded so
  // far.
  out.clear();
  for (;;) {
    // Plain ASCII runs are copied in one piece.
    const std::size_t run_start = pos_;
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    // The data pointer is taken only now, after the loop, because `at_end` may have refilled and
    // moved the text; `run_start` survives that as an index.
    out.append(text_.data() + run_start, pos_ - run_start);
    if (at_end()) return error("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(peek());
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c == '\\') {
      ++pos_;
      if (auto status = read_escape(out); !status) return status;
      continue;
    }
    if (c < 0x20) return error_consuming("control character (\\u0000-\\u001F) found while parsing a string");
    // A character can be split between two chunks, and four bytes is the longest UTF-8 sequence.
    // Without this, a valid character at a chunk's edge would look truncated.
    fill_to(4);
    const std::size_t length = utf8_sequence_length(text_.substr(pos_));
    if (length == 0) return error_consuming("invalid unicode code point");
    out.append(text_.data() + pos_, length);
    pos_ += length;
  }
}

Status Reader::read_string(std::string& out) {
  skip_white_space();
  if (at_end()) return error("EOF while parsing a value");
  if (peek() != '"') return invalid_type("a string");
  ++pos_;
  return read_string_body(out);
}

Status Reader::read_bool(bool& out) {
  skip_white_space();
  if (at_end()) return error("EOF while parsing a value");
  if (peek() != 't' && peek() != 'f') return invalid_type("a boolean");
  auto scalar = read_scalar();
  if (!scalar) return tl::unexpected(std::move(scalar.error()));
  out = scalar->boolean;
  return {};
}

// Lets only a digit or a minus sign through to the scalar parser, so callers receive just the
// `Unsigned`, `Negative` and `Float` kinds.
Result<Reader::Scalar> Reader::read_number(std::string_view expected) {
  skip_white_space();
  if (at_end()) return error("EOF while parsing a value");
  if (peek() != '-' && !is_digit(peek())) return invalid_type(expected);
  return read_scalar();
}

// For a `u8`, 256 and -1 are invalid values, while 1.0 is an invalid type. Integers too large for
// 64 bits arrive as floats and so are also reported as a type error. `out` is written only on
// success.
Status Reader::read_unsigned_within(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  auto scalar = read_number(expected);
  if (!scalar) return tl::unexpected(std::move(scalar.error()));
  switch (scalar->kind) {
    case Scalar::Kind::Unsigned:
      if (scalar->unsigned_value > max) break;
      out = scalar->unsigned_value;
      return {};
    case Scalar::Kind::Negative: break;
    default: return error(fmt::format("invalid type: {}, expected {}", scalar->describe(), expected));
  }
  return error(fmt::format("invalid value: {}, expected {}", scalar->describe(), expected));
}

Status Reader::read_signed_within(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
  auto scalar = read_number(expected);
  if (!scalar) return tl::unexpected(std::move(scalar.error()));
  switch (scalar->kind) {
    case Scalar::Kind::Unsigned:
      // The comparison is made unsigned so that values above the signed range are refused before
      // the cast. `max` must not be negative.
      if (scalar->unsigned_value > static_cast<std::uint64_t>(max)) break;
      out = static_cast<std::int64_t>(scalar->unsigned_value);
      return {};
    case Scalar::Kind::Negative:
      if (scalar->negative_value < min) break;
      out = scalar->negative_value;
      return {};
    default: return error(fmt::format("invalid type: {}, expected {}", scalar->describe(), expected));
  }
  return error(fmt::format("invalid value: {}, expected {}", scalar->describe(), expected));
}

Status Reader::read_f64(double& out) {
  auto scalar = read_number("f64");
  if (!scalar) return tl::unexpected(std::move(scalar.error()));
  switch (scalar->kind) {
    // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    case Scalar::Kind::Unsigned: out = static_cast<double>(scalar->unsigned_value); break;
    case Scalar::Kind::Negative: out = static_cast<double>(scalar->negative_value); break;
    default: out = scalar->float_value; break;
  }
  return {};
}

Status Reader::read_f32(float& out) {
  skip_white_space();
  // Checked here so the message names `f32`; `read_f64` would name its own type. The end of the
  // text is left for that call to report.
  if (!at_end() && peek() != '-' && !is_digit(peek())) return invalid_type("f32");
  double value = 0.0;
  auto status = read_f64(value);
  if (status) {
    // Beyond float's range the value is infinite; said outright, since the
    // language leaves an out-of-range narrowing undefined.
    // From halfway past the largest float on, rounding gives infinity.
    constexpr double kOverflow = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // The bound itself counts as infinite, since a value exactly halfway rounds to the even
    // neighbour, which lies past the largest float.
    if (value >= kOverflow) {
      out = kInfinity;
    } else if (value <= -kOverflow) {
      out = -kInfinity;
    } else {
      out = static_cast<float>(value);
    }
  }
  return status;
}

Result<bool> Reader::read_null() {
  skip_white_space();
  // The end of the text is not an error here; the typed read that follows reports it. A word that
  // starts with `n` but is not `null` does fail.
  if (at_end() || peek() != 'n') return false;
  if (auto status = read_literal("null"); !status) return tl::unexpected(std::move(status.error()));
  return true;
}

// ---- compound values ----------------------------------------------------

Result<bool> Reader::after_item(char closer, std::string_view eof_message, std::string_view expected_message) {
  // The item has been read completely, so no string run or number start is being held as an index
  // when the bytes shift.
  release_read();
  skip_white_space();
  if (at_end()) return error(std::string(eof_message));
  const char c = peek();
  if (c == closer) {
    ++pos_;
    return false;
  }
  if (c != ',') return error_consuming(std::string(expected_message));
  ++pos_;
  skip_white_space();
  if (at_end()) return error(std::string(eof_message));
  // Looking past the comma means that a true result guarantees a next byte other than the closer,
  // so the item loop need not test for it again.
  if (peek() == closer) return error_consuming("trailing comma");
  return true;
}

Status Reader::read_key(std::string& key) {
  skip_white_space();
  if (at_end()) return error("EOF while parsing an object");
  if (peek() != '"') return error_consuming("key must be a string");
  ++pos_;
  if (auto status = read_string_body(key); !status) return status;
  // Leaves the position on the colon, which `read_colon` expects without skipping white space
  // itself.
  skip_white_space();
  return {};
}

namespace {
constexpr std::string_view kObjectEof = "EOF while parsing an object";
constexpr std::string_view kListEof = "EOF while parsing a list";
constexpr std::string_view kObjectSeparator = "expected `,` or `}`";
constexpr std::string_view kListSeparator = "expected `,` or `]`";
}  // namespace

Status Reader::read_colon() {
  if (at_end()) return error(std::string(kObjectEof));
  if (peek() != ':') return error_consuming("expected `:`");
  ++pos_;
  return {};
}

Status Reader::read_items(char opener, std::string_view expected, FunctionRef<Status()> read_item) {
  skip_white_space();
  if (at_end()) return error("EOF while parsing a value");
  if (peek() != opener) return invalid_type(expected);
  ++pos_;
  // The opener is consumed before the depth is counted, so a limit error is placed at the bracket
  // that went too deep.
  if (auto status = enter(); !status) return status;
  const bool object = opener == '{';
  const char closer = object ? '}' : ']';
  const std::string_view eof_message = object ? kObjectEof : kListEof;
  skip_white_space();
  if (at_end()) return error(std::string(eof_message));
  bool more = peek() != closer;
  // An empty container has its closer consumed here; otherwise `after_item` consumes it.
  if (!more) ++pos_;
  while (more) {
    if (auto status = read_item(); !status) return status;
    auto next = after_item(closer, eof_message, object ? kObjectSeparator : kListSeparator);
    if (!next) return tl::unexpected(std::move(next.error()));
    more = *next;
  }
  --depth_;
  return {};
}

Status Reader::read_record(const Record& record, FunctionRef<Status(std::size_t)> read_field) {
  const std::size_t count = record.fields.size();
  // Presence is kept as one bit per field in a 64-bit mask, and shifting by 64 or more would be
  // undefined.
  TAMBRELO_INVARIANT(count <= 64, "a json record has at most 64 fields");
  skip_white_space();
  if (at_end()) return error("EOF while parsing a value");
  if (peek() == '{') {
    std::uint64_t seen = 0;
    std::string key;
    // The lambda is a temporary that `FunctionRef` only points to; it lives until this full
    // expression ends, which covers the whole loop.
    auto status = read_items('{', record.expected, [&]() -> Status {
      if (auto s = read_key(key); !s) return s;
      std::size_t index = 0;
      while (index < count && record.fields[index].key != key) ++index;
      // Refused right after the key, before its second value.
      if (index < count && (seen & (std::uint64_t{1} << index)) != 0) {
        return error(fmt::format("duplicate field `{}`", key));
      }
      if (auto s = read_colon(); !s) return s;
      // Unknown keys leave no mark in `seen`, so they may repeat without an error.
      if (index == count) return skip_value();
      seen |= std::uint64_t{1} << index;
      return read_field(index);
    });
    if (!status) return status;
    for (std::size_t i = 0; i < count; ++i) {
      if (record.fields[i].required && (seen & (std::uint64_t{1} << i)) == 0) {
        return error(fmt::format("missing field `{}`", record.fields[i].key));
      }
    }
    return {};
  }
  if (peek() != '[') return invalid_type(record.expected);

  // Array form: the field values in declaration order.
  ++pos_;
  if (auto status = enter(); !status) return status;
  // Reports how many values were present: with three fields, `[1,2]` gives length 2 with 3
  // elements expected.
  const auto too_short = [&](std::size_t present) {
    return error(fmt::format("invalid length {}, expected {} with {} elements", present, record.expected, count));
  };
  skip_white_space();
  if (at_end()) return error(std::string(kListEof));
  if (peek() == ']') {
    ++pos_;
    if (count > 0) return too_short(0);
  } else {
    if (count == 0) return error_consuming("trailing characters");
    for (std::size_t i = 0; i < count; ++i) {
      if (auto status = read_field(i); !status) return status;
      skip_white_space();
      if (at_end()) return error(std::string(kListEof));
      const char c = peek();
      if (c == ']') {
        ++pos_;
        // `required` is not consulted in array form, since position alone identifies a field;
        // optional ones must be present too.
        if (i + 1 < count) return too_short(i + 1);
        break;
      }
      if (c != ',') return error_consuming(std::string(kListSeparator));
      ++pos_;
      skip_white_space();
      if (at_end()) return error(std::string(kListEof));
      if (peek() == ']') return error_consuming("trailing comma");
      // A comma after the last field with another value behind it means too many elements, which
      // is refused before that value is read.
      if (i + 1 == count) return error_consuming("trailing characters");
    }
  }
  --depth_;
  return {};
}

Status Reader::read_array(FunctionRef<Status()> read_element) { return read_items('[', "a sequence", read_element); }

Status Reader::read_map(FunctionRef<Status(std::string&&)> read_entry) {
  // One string serves all entries. The callback may move from it, because `read_key` clears it
  // before decoding the next key.
  std::string key;
  return read_items('{', "a map", [&]() -> Status {
    if (auto status = read_key(key); !status) return status;
    if (auto status = read_colon(); !status) return status;
    return read_entry(std::move(key));
  });
}

// Containers recurse through the same item loop as typed reads, so the depth limit bounds the
// recursion. Strings are decoded and numbers converted, so a bad escape or `1e999` under an
// unknown key still fails the document.
Status Reader::skip_value() {
  skip_white_space();
  if (at_end()) return error("EOF while parsing a value");
  const char c = peek();
  if (c == '[') {
    return read_array([this]() { return skip_value(); });
  }
  if (c == '{') {
    return read_map([this](std::string&&) { return skip_value(); });
  }
  if (!starts_scalar(c)) return error_consuming("expected value");
  auto scalar = read_scalar();
  if (!scalar) return tl::unexpected(std::move(scalar.error()));
  return {};
}

Status Reader::finish() {
  skip_white_space();
  if (!at_end()) return error_consuming("trailing characters");
  return {};
}

Status read_document(std::string_view text, FunctionRef<Status(Reader&)> read_root) {
  Reader reader(text);
  if (auto status = read_root(reader); !status) return status;
  return reader.finish();
}

// A source that stops early looks the same as the end of the document here, so the caller should
// ask the source for its own reason when one may exist.
Status read_document(ChunkSource& source, FunctionRef<Status(Reader&)> read_root) {
  Reader reader(source);
  if (auto status = read_root(reader); !status) return status;
  return reader.finish();
}

Result<std::optional<std::string>> read_json_optional_string(Reader& reader) {
  // When the value is not null only white space has been consumed, so the string read below still
  // sees the whole value. `null` gives an empty optional, while `""` gives a present, empty
  // string.
  auto null = reader.read_null();
  if (!null) return tl::unexpected(std::move(null.error()));
  if (*null) return std::optional<std::string>{};
  std::string text;
  if (auto status = reader.read_string(text); !status) return tl::unexpected(std::move(status.error()));
  return std::optional<std::string>(std::move(text));
}

}  // namespace tambrelo::json
