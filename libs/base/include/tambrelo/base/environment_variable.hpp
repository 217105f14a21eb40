#pragma once
// One environment variable of the process. An empty value counts as unset, as
// on systems where a variable set to the empty string does not exist, so that
// `TAMBRELO_RESOURCE_DIR=` in a shell means the same as no variable.

#include <optional>
#include <string>

namespace tambrelo {

std::optional<std::string> environment_variable(const char* name);

}  // namespace tambrelo
