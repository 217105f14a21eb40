#pragma once
// The preferences file's notation: one map of quoted text keys to quoted text
// values. Written byte-exact (CR LF, four spaces, ascending keys, a comma after
// every entry); read back leniently (any white space, optional last comma).

#include <map>
#include <string>
#include <string_view>

#include "tambrelo/base/result.hpp"

namespace tambrelo {

// Ordered by the keys' bytes.
using PreferencesMap = std::map<std::string, std::string, std::less<>>;

// Fails only on text that is not valid UTF-8.
Result<std::string> format_preferences(const PreferencesMap& entries);

// Messages end in " at line {} column {}".
Result<PreferencesMap> parse_preferences(std::string_view text);

}  // namespace tambrelo
