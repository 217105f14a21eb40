#pragma once
// The process environment behind a small interface, so that start-up code can
// be given a fixed environment instead of the real one (no setenv while other
// threads may read it).

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tambrelo {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value's bytes, or none when the variable is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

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
