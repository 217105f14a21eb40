#pragma once
// The process environment behind a small interface, so that start-up code can
// be given a fixed environment instead of the real one (no setenv while other
// threads may read it).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tambrelo {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value's bytes, or none when the variable is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The line that names a variable whose value the program cannot use, and
// what it uses instead: NAME="value" is not <what>; using <used>
std::string unusable_variable_text(std::string_view name, std::string_view value, std::string_view what,
                                   std::string_view used);

// For each part of TAMBRELO_LOG and TAMBRELO_LOG_STYLE that the log leaves
// out, the line that names it (unusable_variable_text): a "target=level"
// entry whose level is unknown or whose target is empty, and a style other
// than auto, always or never (auto is used).
std::vector<std::string> unusable_logging_notes(const Environment& environment);

// The real environment of this process.
const Environment& process_environment();

// A fixed set of variables; everything else is unset.
class FixedEnvironment final : public Environment {
 public:
  FixedEnvironment() = default;
  FixedEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace tambrelo
