/*
 * Builds the JSON text of a settings record by appending to one string. The members come out in a
 * fixed order under the names the reader's field table uses, one to a line, with floats and
 * strings passing through their own formatters. Floats get the shortest digits that read back to
 * the same value, and strings are repaired to valid UTF-8 before they are escaped.
 */
#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "settings/settings_json.hpp"
#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {

std::string format_settings_float(float value) {
  if (!std::isfinite(value)) return "null";
  // The shortest round-trip digits, laid out by the decimal exponent of those
  // digits (not of the binary value: 0.000001f lies just below 1e-6).
  char buffer[32];
  // Scientific form has one fixed shape, which makes it easy to take apart: 0.78f gives `7.8e-01`,
  // so the digits are `78` and the exponent is -1.
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));

  std::string out;
  if (scientific.starts_with('-')) {
    out += '-';
    scientific.remove_prefix(1);
  }
  // Returns after the sign was handled, so negative zero keeps it and becomes `-0.0`.
  if (value == 0.0f) return out + "0.0";

  std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = scientific.substr(e + 1);
  // `from_chars` does not accept a leading plus sign, so it has to go first.
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // Very small and very large values keep an exponent: 1e12 is written as `1000000000000.0`, but
  // 1e13 as `1e+13`, and 1e-7 as `1e-7`.
  if (exponent < -6 || exponent >= 13) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent > 0 ? fmt::format("e+{}", exponent) : fmt::format("e{}", exponent);
    return out;
  }
  if (exponent >= 0) {
    // The number of digits before the point. For 512 the digits `512` fill all 3 places and `.0`
    // is added; for 1.25 only 1 of the digits `125` goes in front.
    auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
    return out;
  }
  // For 0.05 the digits are `5` and the exponent is -2, so one zero goes between the point and the
  // digits.
  out += "0.";
  out.append(static_cast<std::size_t>(-exponent - 1), '0');
  out += digits;
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  // Declared outside the branch because `text` may point into it until the loop ends.
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = replace_invalid_utf8(text);
    text = valid;
  }
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast matters where `char` is signed: bytes of multi-byte characters would be
        // negative there and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

Result<std::string> format_settings_json(const AppSettings& s) {
  std::string out = "{";
  bool first = true;
  auto member = [&](std::string_view name) {
    // The comma is written before each member except the first, so none is left after the last.
    out += first ? "\n  \"" : ",\n  \"";
    first = false;
    out += name;
    out += "\": ";
  };
  auto optional_text = [&](const std::optional<std::string>& text) {
    if (text) {
      append_json_string(out, *text);
    } else {
      out += "null";
    }
  };
  auto boolean = [&](bool value) { out += value ? "true" : "false"; };
  auto enumeration = [&](std::string_view text) { append_json_string(out, text); };

  member("schema_version");
  out += fmt::to_string(s.schema_version);
  member("theme");
  enumeration(theme_mode_text(s.theme));
  member("locale");
  enumeration(ui_locale_text(s.locale));
  member("ui_scale");
  out += format_settings_float(s.ui_scale);
  member("computer_velocity");
  out += format_settings_float(s.computer_velocity);
  member("computer_base_octave");
  out += fmt::to_string(static_cast<int>(s.computer_base_octave));
  member("master_gain");
  out += format_settings_float(s.master_gain);
  member("selected_patch");
  enumeration(patch_id_text(s.selected_patch));
  member("show_note_labels");
  boolean(s.show_note_labels);
  member("show_keyboard_hints");
  boolean(s.show_keyboard_hints);
  member("preferred_audio_output");
  optional_text(s.preferred_audio_output);
  member("audio_buffer_frames");
  out += fmt::to_string(s.audio_buffer_frames);
  member("preferred_midi_port");
  optional_text(s.preferred_midi_port);
  out += "\n}";
  return out;
}

}  // namespace tambrelo
