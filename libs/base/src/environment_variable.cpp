/*
 * Looks up a variable with getenv and returns its own copy of the text.
 */
#include "tambrelo/base/environment_variable.hpp"

#include <cstdlib>

namespace tambrelo {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace tambrelo
