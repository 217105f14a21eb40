#pragma once
// Log records carry a level and a module target ("tambrelo::startup::launch")
// and go to standard error. The filter comes from TAMBRELO_LOG (a default
// level and/or "target=level" entries, comma-separated; a target entry also
// covers the targets below it), the colour style from TAMBRELO_LOG_STYLE
// ("auto", "always", "never"). Default: warnings and errors.
//
// Never log from the audio thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace tambrelo {

enum class LogStyle { Auto, Always, Never };

struct LogFilter {
  spdlog::level::level_enum default_level = spdlog::level::warn;
  // (target prefix, level); the longest matching prefix wins.
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  spdlog::level::level_enum level_for(std::string_view target) const;
};

LogFilter parse_log_filter(std::string_view text);
LogStyle parse_log_style(std::string_view text);

// Reads the two variables (absent = defaults) and installs the filter and style.
// Safe to call more than once; the last call wins.
void init_logging(std::optional<std::string_view> filter_text, std::optional<std::string_view> style_text);

// init_logging from the process environment.
void init_logging_from_env();

// The logger of a module target, created on first use with the installed filter.
std::shared_ptr<spdlog::logger> log_target(std::string_view target);

}  // namespace tambrelo
