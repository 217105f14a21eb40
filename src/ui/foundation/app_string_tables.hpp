#pragma once
// The translated tables, one per source file, and the texts every table
// shares. Only the catalog's own files include this.

#include <string_view>

#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

// The product's own credit line: a proper name, the same in every language.
inline constexpr std::string_view kProductCredit = "Tambrelo · Quorvane Software";

extern const AppStrings kSimplifiedChineseStrings;
extern const AppStrings kTraditionalChineseStrings;
extern const AppStrings kJapaneseStrings;
extern const AppStrings kKoreanStrings;
extern const AppStrings kGermanStrings;
extern const AppStrings kFrenchStrings;
extern const AppStrings kSpanishStrings;
extern const AppStrings kPortugueseStrings;
extern const AppStrings kRussianStrings;

}  // namespace tambrelo::ui
