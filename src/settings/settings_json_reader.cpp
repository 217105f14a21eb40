/*
 * Turns the text of saved settings into an AppSettings record, starting from a record of defaults.
 * The first byte that is not white space picks the form: `[` reads values by position, and
 * everything else goes to the record reader, which matches members by name. Both forms end in one
 * switch on the field index, which reads straight into the matching member. Enumeration and error
 * code here looks at the raw text beside the reader, so both must refer to the same input, with
 * the reader's offset as the shared position. An error travels up as a status and leaves as a
 * plain failure message, without a partly filled record.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "settings/settings_json.hpp"
#include "tambrelo/json/reader.hpp"

namespace tambrelo {
namespace {

using json::Reader;
using json::ReadError;
using json::Status;

// The position in this table is the index that `read_member` switches on, and the array form
// counts through the same order. A field that is moved or inserted here needs its case renumbered,
// or values land in the wrong member.
constexpr std::array<json::Field, 13> kFields = {{
    {"schema_version", false},
    {"theme", false},
    {"locale", false},
    {"ui_scale", false},
    {"computer_velocity", false},
    {"computer_base_octave", false},
    {"master_gain", false},
    {"selected_patch", false},
    {"show_note_labels", false},
    {"show_keyboard_hints", false},
    {"preferred_audio_output", false},
    {"audio_buffer_frames", false},
    {"preferred_midi_port", false},
}};

constexpr json::Record kRecord{"struct AppSettings", kFields};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An error after `bytes_read` bytes of the text, placed as the reader places
// its own: line from 1, column = bytes read on that line.
tl::unexpected<ReadError> error_after(std::string_view text, std::size_t bytes_read, std::string message) {
  std::string_view read = text.substr(0, bytes_read);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  std::size_t last_line_feed = read.rfind('\n');
  std::size_t column = last_line_feed == std::string_view::npos ? bytes_read : bytes_read - last_line_feed - 1;
  return tl::unexpected(ReadError{std::move(message), line, column});
}

// The offset of the next byte that is not white space.
std::size_t next_token(std::string_view text, std::size_t offset) {
  while (offset < text.size() && is_json_space(text[offset])) ++offset;
  return offset;
}

// The shared reader names integer and float types by their short names; the
// settings messages use words.
Status with_expected(Status status, std::string_view short_name, std::string_view words) {
  if (status) return status;
  // The suffix is compared with its leading words, so a type name elsewhere in the message is left
  // alone. Only the short name is cut off: `..., expected u32` keeps `, expected ` and gets the
  // words after it.
  std::string suffix = fmt::format(", expected {}", short_name);
  std::string& message = status.error().message;
  if (message.ends_with(suffix)) {
    message.resize(message.size() - short_name.size());
    message += words;
  }
  return status;
}

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& texts) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", texts[i]);
  }
  return out;
}

// An enumeration: a string holding one of its texts, or an object whose one
// member is named with a text and holds null.
template <class E, std::size_t N>
Status read_enumeration(Reader& reader, std::string_view text, const std::array<std::string_view, N>& texts, E& out) {
  // The index of the matching text is cast to the enumeration, so the texts must stand in numeric
  // order from 0 without gaps. The match is exact, including case.
  auto lookup = [&](std::string_view word) -> std::optional<E> {
    for (std::size_t i = 0; i < N; ++i) {
      if (texts[i] == word) return static_cast<E>(i);
    }
    return std::nullopt;
  };
  auto unknown = [&](std::size_t bytes_read, std::string_view word) {
    return error_after(text, bytes_read, fmt::format("unknown variant `{}`, expected {}", word, one_of(texts)));
  };

  // Only looks ahead in the text; the reader does not move, so it still sees the whole value when
  // it is asked to read it.
  std::size_t start = next_token(text, reader.offset());
  if (start >= text.size()) return error_after(text, start, "EOF while parsing a value");
  if (text[start] == '"') {
    std::string word;
    if (Status status = reader.read_string(word); !status) return status;
    std::optional<E> value = lookup(word);
    if (!value) return unknown(reader.offset(), word);
    out = *value;
    return {};
  }
  // The offending byte counts as read, hence `start + 1`: a bad byte at the very start of the text
  // is reported in column 1, not 0.
  if (text[start] != '{') return error_after(text, start + 1, "expected value");

  std::optional<E> value;
  // The callback runs with the reader just past the colon. In `{"dark" : null}` the offset is then
  // 9; taking off the colon gives 8, skipping the blank gives 7, and an unknown name is reported
  // right behind its closing quote.
  Status status = reader.read_map([&](std::string&& key) -> Status {
    // A value already found means this is a second member, and only one may name the variant.
    if (value) return error_after(text, reader.offset(), "expected value");
    // The key's closing quote is the last byte before the colon and its blanks.
    std::size_t key_end = reader.offset() - 1;
    while (key_end > 0 && is_json_space(text[key_end - 1])) --key_end;
    value = lookup(key);
    if (!value) return unknown(key_end, key);
    // Three outcomes: a read error is passed on, true means the null was there, and false means
    // another value or the end of the text follows, which the lines below tell apart.
    json::Result<bool> null = reader.read_null();
    if (!null) return tl::unexpected(std::move(null.error()));
    if (*null) return {};
    std::size_t at = next_token(text, reader.offset());
    if (at >= text.size()) return error_after(text, at, "EOF while parsing a value");
    return error_after(text, at + 1, "expected value");
  });
  if (!status) return status;
  // Reached for `{}`: the map was read without error but named no variant.
  if (!value) return error_after(text, reader.offset(), "expected value");
  // Written only after the whole object was accepted, so a failure leaves the member as it was.
  out = *value;
  return {};
}

Status read_optional_text(Reader& reader, std::optional<std::string>& out) {
  json::Result<std::optional<std::string>> text = json::read_json_optional_string(reader);
  if (!text) return tl::unexpected(std::move(text.error()));
  out = std::move(*text);
  return {};
}

Status read_member(Reader& reader, std::string_view text, std::size_t index, AppSettings& s) {
  switch (index) {
    case 0: return with_expected(reader.read_unsigned(s.schema_version), "u32", "an unsigned 32-bit integer");
    case 1: return read_enumeration(reader, text, kThemeModeTexts, s.theme);
    case 2: return read_enumeration(reader, text, kUiLocaleTexts, s.locale);
    case 3: return with_expected(reader.read_f32(s.ui_scale), "f32", "a 32-bit float");
    case 4: return with_expected(reader.read_f32(s.computer_velocity), "f32", "a 32-bit float");
    case 5: return with_expected(reader.read_signed(s.computer_base_octave), "i8", "a signed 8-bit integer");
    case 6: return with_expected(reader.read_f32(s.master_gain), "f32", "a 32-bit float");
    case 7: return read_enumeration(reader, text, kPatchIdTexts, s.selected_patch);
    case 8: return reader.read_bool(s.show_note_labels);
    case 9: return reader.read_bool(s.show_keyboard_hints);
    case 10: return read_optional_text(reader, s.preferred_audio_output);
    case 11: return with_expected(reader.read_unsigned(s.audio_buffer_frames), "u32", "an unsigned 32-bit integer");
    case 12: return read_optional_text(reader, s.preferred_midi_port);
  }
  // Indexes 0 to 12 all return above; another index would read nothing and report success.
  return {};
}

// The array form: up to 13 values in declaration order, missing ones at the
// end keeping their defaults.
Status read_array_form(Reader& reader, std::string_view text, AppSettings& s) {
  std::size_t index = 0;
  return reader.read_array([&]() -> Status {
    // The index equals 13 when a fourteenth value comes up. It is refused instead of being
    // skipped.
    if (index == kFields.size()) return error_after(text, reader.offset() + 1, "trailing characters");
    return read_member(reader, text, index++, s);
  });
}

}  // namespace

Result<AppSettings> parse_settings_json(std::string_view text) {
  // Members that the text does not mention are never written, so they keep the defaults set here.
  AppSettings settings;
  json::Status status = json::read_document(text, [&](Reader& reader) -> json::Status {
    if (std::size_t start = next_token(text, 0); start < text.size() && text[start] == '[') {
      return read_array_form(reader, text, settings);
    }
    return reader.read_record(kRecord, [&](std::size_t index) { return read_member(reader, text, index, settings); });
  });
  if (!status) return fail(status.error().display());
  return settings;
}

}  // namespace tambrelo
