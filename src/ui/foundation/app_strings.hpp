#pragma once
// The product's own interface texts: 181 entries in a fixed order, one table
// per interface language, built into the program. A text is known by its
// position alone and a position never moves.

#include <array>
#include <cstddef>
#include <string_view>

#include "performance/patch_id.hpp"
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

// The catalog's four texts of a patch: entries 133 + 4p to 136 + 4p.
struct PatchTexts {
  std::string_view name;
  std::string_view category;
  std::string_view description;
  std::string_view mood;
};
PatchTexts patch_texts(const AppStrings& strings, PatchId patch);

// The engine a patch plays on: "tonewell piano" for the two pianos, the FM
// engine for the electric piano, additive synthesis for the glass piano.
std::string_view patch_engine_label(const AppStrings& strings, PatchId patch);

// The table of a resolved interface language; "system" reads English. Every
// table lives as long as the program.
const AppStrings& app_strings(UiLocale locale);

// The piano library's note in the table's language: the start-up's notice
// that the sample set is not installed reads as entry 151; any other text
// (a verification failure with its cause) is shown as it came.
std::string_view library_notice_text(const AppStrings& strings, std::string_view notice);

}  // namespace tambrelo::ui
