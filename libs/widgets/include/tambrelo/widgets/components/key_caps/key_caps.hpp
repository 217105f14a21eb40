#pragma once
// A row of small rounded chips, one per key of a combination; read-only, and
// one accessible label ("Ctrl + K"). Interface thread only.

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"

namespace tambrelo::widgets {

struct KeyCaps {
  std::vector<std::string_view> keys;

  KeyCaps(std::string_view key) : keys{key} {}  // NOLINT: a single key is a list of one
  KeyCaps(std::initializer_list<std::string_view> list) : keys(list) {}
  explicit KeyCaps(std::span<const std::string_view> list) : keys(list.begin(), list.end()) {}

  // Senses hovering only.
  toolkit::Response show(toolkit::Region& region) const;
};

}  // namespace tambrelo::widgets
