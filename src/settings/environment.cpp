/*
 * Reads variables from the process or from a fixed set through one interface, and words the notes
 * about values the program cannot use. unusable_logging_notes takes either kind of environment,
 * splits the log filter at its commas and asks the log's own parsers about each piece, so the
 * notes follow what the log accepts.
 */
#include "settings/environment.hpp"

#include <fmt/format.h>

#include "tambrelo/base/environment_variable.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // The lookup takes a C string and a view need not end in a null byte, hence the copy.
    return environment_variable(std::string(name).c_str());
  }
};

}  // namespace

std::string unusable_variable_text(std::string_view name, std::string_view value, std::string_view what,
                                   std::string_view used) {
  return fmt::format("{}=\"{}\" is not {}; using {}", name, value, what, used);
}

std::vector<std::string> unusable_logging_notes(const Environment& environment) {
  std::vector<std::string> notes;
  const std::string filter = environment.get("TAMBRELO_LOG").value_or("");
  // The views in this loop point into filter, which has to outlive them.
  for (std::string_view rest = filter; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = trim_white_space(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    // The log's own reading of the entry alone: a kept "target=level" entry
    // gives a target.
    if (entry.find('=') != std::string_view::npos && parse_log_filter(entry).targets.empty()) {
      notes.push_back(
          unusable_variable_text("TAMBRELO_LOG", entry, "a target=level entry with a known level", "the others"));
    }
  }
  if (const std::optional<std::string> style = environment.get("TAMBRELO_LOG_STYLE")) {
    const std::string_view word = trim_white_space(*style);
    // Auto is also what an unknown word yields, so the word "auto" itself has to be told apart.
    if (!word.empty() && parse_log_style(word) == LogStyle::Auto && word != "auto") {
      notes.push_back(unusable_variable_text("TAMBRELO_LOG_STYLE", *style, "auto, always or never", "auto"));
    }
  }
  return notes;
}

const Environment& process_environment() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const ProcessEnvironment environment;
  return environment;
}

std::optional<std::string> FixedEnvironment::get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tambrelo
