/*
 * Looks up the kit's own texts by key in the active language, falling back to English and then to
 * the key itself. kit_catalog bundles the tables with the language kept in the context's temporary
 * memory, taking English where none is set, and translate does the lookup.
 */
#include "tambrelo/widgets/catalog/kit_catalog.hpp"

#include <optional>

#include "tambrelo/toolkit/memory.hpp"

namespace tambrelo::widgets {
namespace {

std::optional<std::string_view> find_text(std::span<const KitText> texts, std::string_view key) {
  for (const KitText& t : texts) {
    if (t.key == key) return t.text;
  }
  return std::nullopt;
}

}  // namespace

std::string_view translate(const KitCatalog& catalog, std::string_view key) {
  if (catalog.active != KitLanguage::English) {
    for (const KitTranslation& table : catalog.translations) {
      if (table.language != catalog.active) continue;
      if (auto text = find_text(table.texts, key)) return *text;
      break;  // only the first table of the language counts
    }
  }
  if (auto text = find_text(catalog.english, key)) return *text;
  // The caller's own view comes back here, so the result lives no longer than the storage behind
  // the key.
  return key;
}

KitLanguage active_kit_language(toolkit::Context& ctx) {
  const auto stored = ctx.memory().get_temp<KitLanguage>(toolkit::Id::make(kKitLanguageMemoryKey));
  return stored.value_or(KitLanguage::None);
}

KitCatalog kit_catalog(toolkit::Context& ctx) {
  KitLanguage active = active_kit_language(ctx);
  if (active == KitLanguage::None) active = KitLanguage::English;
  return {kit_english_texts(), kit_translations(), active};
}

}  // namespace tambrelo::widgets
