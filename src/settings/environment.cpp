#include "settings/environment.hpp"

#include "tambrelo/base/environment_variable.hpp"

namespace tambrelo {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    return environment_variable(std::string(name).c_str());
  }
};

}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment environment;
  return environment;
}

std::optional<std::string> FixedEnvironment::get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tambrelo
