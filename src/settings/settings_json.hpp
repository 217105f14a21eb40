#pragma once
// The settings record as one JSON text: written exactly (fixed member order,
// two-space indentation, LF line ends, shortest floats), read with the typed
// JSON reader and its messages.

#include <string>
#include <string_view>

#include "settings/app_settings.hpp"
#include "tambrelo/base/result.hpp"

namespace tambrelo {

// Does not normalise; callers pass a normalised copy.
Result<std::string> format_settings_json(const AppSettings& settings);

// The record as read, not yet normalised. Any fault refuses the whole text
// with the reader's message, ending in " at line {} column {}".
Result<AppSettings> parse_settings_json(std::string_view text);

// A float as the settings text writes it: the shortest digits that read back
// as the same single-precision value, always with a fraction ("1.0"), in
// exponent form below 1e-6 and from 1e13 up ("1e-7", "1e+13"); non-finite
// values as null.
std::string format_settings_float(float value);

// A JSON string literal: quote and backslash escaped, control characters as
// \b \t \n \f \r or \u00xx, everything else as UTF-8 (invalid bytes become
// U+FFFD, so that the text always reads back).
void append_json_string(std::string& out, std::string_view text);

}  // namespace tambrelo
