#pragma once
// A count beside the catalog's word for what it counts, in the form the
// language takes for that number: "1 overrun", "3 overruns", "2 блока".
// The catalog holds the word as it reads after most numbers; the forms for
// the other numbers live here, per language.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

std::string counted_text(const AppStrings& strings, std::size_t entry, std::uint64_t count);

}  // namespace tambrelo::ui
