#pragma once
// The product's own interface texts: 181 entries in a fixed order, one table
// per interface language, built into the program. A text is known by its
// position alone and a position never moves.

#include <array>
#include <cstddef>
#include <string_view>

#include "settings/app_settings.hpp"

namespace tambrelo::ui {

inline constexpr std::size_t kAppStringCount = 181;

// Plain UTF-8 slices; no terminator, no placeholder. Callers format numbers
// and names beside an entry themselves.
struct AppStrings {
  std::array<std::string_view, kAppStringCount> entries;

  constexpr std::string_view operator[](std::size_t entry) const { return entries[entry]; }
};

// The sample set's credit line: its title, the person who recorded it and
// its licence, as the pinned bank contract names them.
inline constexpr std::string_view kSampleSetCredit = "Salamander Grand Piano V3 · Alexander Holm · CC-BY-3.0";

// The table of a resolved interface language; "system" reads English. Every
// table lives as long as the program.
const AppStrings& app_strings(UiLocale locale);

}  // namespace tambrelo::ui
