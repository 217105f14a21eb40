/*
 * Checks text lookup against the real English table and its translations, with the language first
 * passed in by hand and then read from a context's memory. The lookup cases fix the fallback
 * order, and the table test walks every translation beside the English list by index. That pairing
 * relies on each table holding the same keys in the same order.
 */
#include "tambrelo/widgets/catalog/kit_catalog.hpp"

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::widgets {
namespace {

KitCatalog view(KitLanguage language) { return {kit_english_texts(), kit_translations(), language}; }

// Collects the distinct lower-case {name} marks of a text. Being a set, it lets a translation
// reorder or repeat them but not drop, add or rename one: the sparkline summary gives {latest},
// {max} and {min}.
std::set<std::string> placeholders(std::string_view text) {
  static const std::regex braces(R"(\{[a-z]+\})");
  std::set<std::string> out;
  // The regex iterators point into this string, so it must outlive the loop.
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), braces); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

TEST(KitCatalog, LooksUpTheActiveLanguageThenEnglishThenTheKey) {
  struct Case {
    KitLanguage language;
    std::string_view key;
    std::string_view text;
  };
  // None and the unknown value 42 both read English, and an unknown key comes back as itself. The
  // summary keeps its braces, as translate does not fill them in.
  const Case cases[] = {
      {KitLanguage::German, "select.prompt", "Auswählen…"},
      {KitLanguage::English, "select.prompt", "Select…"},
      {KitLanguage::None, "select.prompt", "Select…"},
      {static_cast<KitLanguage>(42), "select.prompt", "Select…"},
      {KitLanguage::Russian, "search.clear", "Очистить поиск"},
      {KitLanguage::Japanese, "select.empty", "一致する選択肢がありません"},
      {KitLanguage::French, "no.such.key", "no.such.key"},
      {KitLanguage::English, "transport.starting", "Starting..."},
      {KitLanguage::English, "sparkline.summary", "Latest: {latest}  (min {min} · max {max})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translate(view(c.language), c.key), c.text) << c.key << " in " << static_cast<int>(c.language);
  }
  // A language whose table is missing from the view falls back to English.
  EXPECT_EQ(translate({kit_english_texts(), {}, KitLanguage::German}, "select.prompt"), "Select…");
}

TEST(KitCatalog, EveryTranslationHoldsTheEnglishKeysPlaceholdersAndEllipses) {
  const auto english = kit_english_texts();
  ASSERT_EQ(english.size(), kKitKeyCount);
  EXPECT_EQ(english.front().key, "window.close");
  EXPECT_EQ(english.back().key, "roll.strip");
  ASSERT_EQ(kit_translations().size(), 9u);
  for (std::size_t t = 0; t < kit_translations().size(); ++t) {
    const KitTranslation& table = kit_translations()[t];
    // The enum values of the translated languages run from 1 in table order, so a new language
    // needs its value and its table in the same place.
    EXPECT_EQ(static_cast<std::size_t>(table.language), t + 1);
    ASSERT_EQ(table.texts.size(), english.size());
    for (std::size_t i = 0; i < english.size(); ++i) {
      const std::string_view en = english[i].text;
      const std::string_view tr = table.texts[i].text;
      EXPECT_EQ(table.texts[i].key, english[i].key) << i;
      EXPECT_FALSE(tr.empty()) << english[i].key;
      EXPECT_EQ(placeholders(tr), placeholders(en)) << english[i].key << " in " << t + 1;
      // Only texts whose English has the single ellipsis character are held to it; "Starting..."
      // is written with three dots in English and is exempt.
      if (en.find("…") != std::string_view::npos) {
        EXPECT_EQ(tr.find("..."), std::string_view::npos) << english[i].key << " in " << t + 1;
      }
    }
  }
}

TEST(KitCatalog, ActiveLanguageComesFromTheContextsMemory) {
  toolkit::Harness h;
  toolkit::Context& ctx = h.ctx();
  EXPECT_EQ(active_kit_language(ctx), KitLanguage::None);
  EXPECT_EQ(kit_catalog(ctx).active, KitLanguage::English);
  const toolkit::Id key = toolkit::Id::make(kKitLanguageMemoryKey);
  // As a number 5 would match one of the nine tables, so only the stored type can make it count as
  // absent.
  ctx.memory().insert_temp<int>(key, 5);  // another type counts as absent
  EXPECT_EQ(active_kit_language(ctx), KitLanguage::None);
  ctx.memory().insert_temp(key, KitLanguage::Spanish);
  EXPECT_EQ(active_kit_language(ctx), KitLanguage::Spanish);
  EXPECT_EQ(translate(kit_catalog(ctx), "search.placeholder"), "Buscar…");
}

}  // namespace
}  // namespace tambrelo::widgets
