#include "tambrelo/base/loaded_libraries.hpp"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace tambrelo {

std::size_t keep_loaded_libraries() noexcept {
  try {
    // Names first: dlopen is not called while the loader's list is walked.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
          if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
            static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
          }
          return 0;
        },
        &names);
    std::size_t kept = 0;
    for (const std::string& name : names) {
      // Only a library already loaded; the handle is never closed.
      if (::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) ++kept;
    }
    return kept;
  } catch (...) {
    return 0;
  }
}

}  // namespace tambrelo
