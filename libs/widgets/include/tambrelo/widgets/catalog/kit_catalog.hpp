#pragma once
// The kit's own string catalog: texts its controls show by themselves
// (prompts, empty-list messages, tooltips of built-in buttons), looked up by
// dotted key in English or one of nine translations. Separate from the
// application's catalog.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::widgets {

// Not the application's interface-language numbering (which counts one
// higher and has "system" at 0); nothing converts between the two.
enum class KitLanguage : std::uint8_t {
  English = 0,
  SimplifiedChinese = 1,
  TraditionalChinese = 2,
  Japanese = 3,
  Korean = 4,
  German = 5,
  French = 6,
  Spanish = 7,
  Portuguese = 8,
  Russian = 9,
  None = 10,  // treated as English
};

struct KitText {
  std::string_view key;
  std::string_view text;
};

struct KitTranslation {
  std::span<const KitText> texts;
  KitLanguage language = KitLanguage::English;
};

// A view for one lookup.
struct KitCatalog {
  std::span<const KitText> english;
  std::span<const KitTranslation> translations;
  KitLanguage active = KitLanguage::None;
};

inline constexpr std::size_t kKitKeyCount = 121;
inline constexpr std::string_view kKitLanguageMemoryKey = "kitra.language.active";

// The static tables.
std::span<const KitText> kit_english_texts();
std::span<const KitTranslation> kit_translations();

// The active language's text, else the English one, else the key itself.
std::string_view translate(const KitCatalog& catalog, std::string_view key);

// The language stored in the context's temporary memory under
// "kitra.language.active"; None when absent or of another type. Nothing in
// this program stores one, so the kit speaks English.
KitLanguage active_kit_language(toolkit::Context& ctx);

// The controls' view: the static tables and the active language, None read
// as English.
KitCatalog kit_catalog(toolkit::Context& ctx);

}  // namespace tambrelo::widgets
