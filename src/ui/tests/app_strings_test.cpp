/*
 * Checks the catalog of interface texts: ten language tables read by entry number, and
 * counted_text, which joins a number to the plural form its language needs. An entry number means
 * the same text in each table, so the tests can set a translation beside the English one at the
 * same index. kLanguages drives the loops over languages, and its names label the failures. Some
 * tests pin exact wording, while others check rules such as valid UTF-8, marks kept in translation
 * and empty unused slots. One test also writes the tables to a tab-separated report and reads it
 * back.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include "audio/bank/pinned_contract.hpp"

#include "ui/foundation/app_strings.hpp"
#include "ui/foundation/counted_text.hpp"

namespace tambrelo::ui {
namespace {

// Returns the table itself, not a copy, because EachLanguageSelectsItsOwnTable compares addresses
// to see which table a locale selects.
const AppStrings& english() { return app_strings(UiLocale::English); }

struct Language {
  UiLocale locale;
  const char* name;
};
// The order matters beyond this list: Row::texts in TellingRowsAreStoredExactly is indexed by the
// same position, so moving a language here means moving its text in each row there.
// UiLocale::System is left out because it selects the English table, and listing that table twice
// would fail the check that the tables differ.
constexpr std::array<Language, 10> kLanguages{{
    {UiLocale::English, "english"},
    {UiLocale::SimplifiedChinese, "simplified-chinese"},
    {UiLocale::TraditionalChinese, "traditional-chinese"},
    {UiLocale::Japanese, "japanese"},
    {UiLocale::Korean, "korean"},
    {UiLocale::German, "german"},
    {UiLocale::French, "french"},
    {UiLocale::Spanish, "spanish"},
    {UiLocale::Portuguese, "portuguese"},
    {UiLocale::Russian, "russian"},
}};

bool is_chinese(UiLocale locale) {
  return locale == UiLocale::SimplifiedChinese || locale == UiLocale::TraditionalChinese;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Counts matches that don't overlap, since each search resumes just past the last match: "aaaa"
// holds "aa" twice. The part must not be empty, or the search would find it at the same place
// again and never end.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Entry numbers that hold no text in any language. The clean-text test demands an empty text for
// these and a non-empty one for the rest, so filling or retiring a slot means changing this list.
// The range is inclusive: 111 and 117 are shown, and 151 is the last shown entry.
bool is_unused(std::size_t entry) {
  return entry == 104 || entry == 105 || (entry >= 112 && entry <= 116) || entry >= 152;
}

// Decodes strict UTF-8 (no overlongs, no surrogates); false on any fault.
bool decode_utf8(std::string_view text, std::vector<char32_t>& out) {
  // Cleared first so that a caller can reuse one vector. After a false return it still holds the
  // code points read before the fault.
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length: 0xE2 >> 4 is 0xE, so 3 bytes. A stray continuation
    // byte (0x80 to 0xBF) or a byte from 0xF8 up fits no pattern and gets 0, which the next line
    // rejects.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    // The bound has to come before the inner loop, which reads text[i + k] unchecked; a text cut
    // off inside a character stops here.
    if (len == 0 || i + len > text.size()) return false;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      // Each continuation byte adds six low bits. For the ellipsis, E2 80 A6, cp goes from 0x2 to
      // 0x80 to 0x2026.
      cp = (cp << 6) | (b & 0x3F);
    }
    // The least code point that needs each length, indexed by len; slot 0 is filler, as length 0
    // has already returned. C0 80 decodes to 0, below the 0x80 that two bytes require, and is
    // refused as overlong.
    constexpr std::array<char32_t, 5> kLeast{0, 0, 0x80, 0x800, 0x10000};
    // Four bytes can carry more than Unicode's last code point, as F4 90 80 80 gives 0x110000, so
    // the upper limit needs its own test.
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += len;
  }
  return true;
}

TEST(AppStrings, EachLanguageSelectsItsOwnTable) {
  EXPECT_EQ(&app_strings(UiLocale::System), &english());
  // A value outside the map still reads a table.
  EXPECT_EQ(&app_strings(static_cast<UiLocale>(200)), &english());
  for (std::size_t a = 0; a < kLanguages.size(); ++a) {
    const AppStrings& table = app_strings(kLanguages[a].locale);
    EXPECT_EQ(table.entries.size(), kAppStringCount);
    for (std::size_t b = a + 1; b < kLanguages.size(); ++b) {
      EXPECT_NE(&table, &app_strings(kLanguages[b].locale)) << kLanguages[a].name << " and " << kLanguages[b].name;
      // Separate addresses alone would let through a table filled with another's texts, so the
      // first entry must differ as well.
      EXPECT_NE(table[0], app_strings(kLanguages[b].locale)[0]) << kLanguages[a].name << " and " << kLanguages[b].name;
    }
  }
}

// Tables are read by position, so a text inserted or dropped ahead of one of these entries in a
// single language shifts the later ones and turns up here as a mismatch.
TEST(AppStrings, TellingRowsAreStoredExactly) {
  struct Row {
    std::size_t entry;
    std::array<std::string_view, 10> texts;  // in the order of kLanguages
  };
  const Row rows[] = {
      {49,
       {"Settings", "设置", "設定", "設定", "설정", "Einstellungen", "Paramètres", "Ajustes", "Configurações",
        "Настройки"}},
      {66,
       {"Appearance", "外观", "外觀", "外観", "외관", "Darstellung", "Apparence", "Apariencia", "Aparência",
        "Оформление"}},
      {72,
       {"Obsidian Studio", "黑曜石录音室", "黑曜石錄音室", "Obsidian Studio", "Obsidian Studio", "Obsidian Studio",
        "Obsidian Studio", "Obsidian Studio", "Obsidian Studio", "Obsidian Studio"}},
      {75,
       {"System", "跟随系统", "跟隨系統", "システム設定", "시스템 기본값", "Systemsprache", "Langue du système",
        "Idioma del sistema", "Idioma do sistema", "Системный"}},
      {122,
       {"Ultra Low", "极低延迟", "極低延遲", "超低遅延", "초저지연", "Ultrakurze Latenz", "Ultra faible", "Ultra baja",
        "Ultra baixa", "Мин. задержка"}},
      // The first patch's name: the same position means the same thing everywhere.
      {133,
       {"Studio Grand", "录音室大钢琴", "錄音室大鋼琴", "スタジオグランド", "스튜디오 그랜드", "Studio-Flügel",
        "Grand Studio", "Gran Estudio", "Grand Estúdio", "Студийный рояль"}},
  };
  for (const Row& row : rows) {
    for (std::size_t l = 0; l < kLanguages.size(); ++l) {
      EXPECT_EQ(app_strings(kLanguages[l].locale)[row.entry], row.texts[l])
          << kLanguages[l].name << " entry " << row.entry;
    }
  }
}

TEST(AppStrings, ShownEntriesAreCleanTextAndUnusedOnesEmpty) {
  std::vector<char32_t> code_points;
  for (const Language& language : kLanguages) {
    const AppStrings& table = app_strings(language.locale);
    for (std::size_t entry = 0; entry < kAppStringCount; ++entry) {
      const std::string_view text = table[entry];
      SCOPED_TRACE(std::string(language.name) + " entry " + std::to_string(entry));
      if (is_unused(entry)) {
        EXPECT_TRUE(text.empty());
        continue;
      }
      ASSERT_FALSE(text.empty());
      // ASSERT leaves the test at the first bad entry, because code_points is incomplete after a
      // failed decode and the checks below rely on it, front() and back() included.
      ASSERT_TRUE(decode_utf8(text, code_points));
      for (const char32_t cp : code_points) {
        EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << "control U+" << std::hex << std::uint32_t(cp);
        // U+FFFD is itself valid UTF-8, so decode_utf8 accepts it; it usually means characters
        // were lost in an earlier conversion.
        EXPECT_NE(cp, U'\uFFFD');
        // The fonts' atlas reads the Basic Multilingual Plane only.
        EXPECT_LT(cp, 0x10000u);
      }
      EXPECT_NE(code_points.front(), U' ');
      EXPECT_NE(code_points.back(), U' ');
      EXPECT_FALSE(contains(text, "{") || contains(text, "}"));
      EXPECT_FALSE(contains(text, "..."));
    }
  }
}

TEST(AppStrings, FixedWordsAndMarksHoldInEveryTable) {
  const PinnedBankContract& contract = production_bank_contract();
  // Built from the bank contract, so a change of title, author or license there fails this test
  // until entry 86 is updated in all ten tables.
  const std::string credit =
      contract.title + " \u00B7 " + contract.original_author + " \u00B7 " + contract.license_expression;
  for (const Language& language : kLanguages) {
    const AppStrings& table = app_strings(language.locale);
    SCOPED_TRACE(language.name);
    for (const std::size_t entry : {82, 83, 84, 143}) EXPECT_TRUE(contains(table[entry], "tonewell")) << entry;
    EXPECT_TRUE(contains(table[89], "Tambrelo"));
    EXPECT_EQ(table[86], credit);
    EXPECT_EQ(table[117], english()[117]);
    // Theme names are translated only in Chinese.
    for (const std::size_t entry : {72, 73}) {
      // Comparing two booleans checks both directions: outside Chinese the name must equal the
      // English one, and in Chinese it must differ.
      EXPECT_EQ(table[entry] == english()[entry], !is_chinese(language.locale)) << entry;
    }
    // Note names and key ranges keep their dashes.
    EXPECT_TRUE(contains(table[65], "Z\u2013M") && contains(table[65], "Q\u2013P"));
    EXPECT_TRUE(contains(table[109], "A0 \u2014 C8"));
    EXPECT_TRUE(contains(table[129], "A0") && contains(table[129], "C1\u2013C8"));
    EXPECT_TRUE(contains(table[130], "Z\u2013M") && contains(table[130], "Q\u2013P"));
    for (const std::size_t entry : {8, 38}) {
      EXPECT_TRUE(table[entry].ends_with("\u2026")) << entry;
    }
    // A translation with more or fewer separators than the English has gained or lost a part of
    // the line. English entry 65 has one, so the other nine must have one too.
    for (const std::size_t entry : {59, 65, 107, 110}) {
      EXPECT_EQ(count_of(table[entry], " \u00B7 "), count_of(english()[entry], " \u00B7 ")) << entry;
    }
    // The Space key keeps its name only where the keyboard's legend does.
    const bool keeps_space = language.locale == UiLocale::English || language.locale == UiLocale::Japanese ||
                             language.locale == UiLocale::Korean;
    EXPECT_EQ(table[101] == "Space", keeps_space);
    EXPECT_EQ(contains(table[59], "Space"), keeps_space);
    EXPECT_TRUE(contains(table[28], "Noto Sans CJK"));
    const bool names_other_fonts = language.locale == UiLocale::English;
    EXPECT_EQ(contains(table[28], "Microsoft YaHei"), names_other_fonts);
    EXPECT_EQ(contains(table[28], "PingFang"), names_other_fonts);
    // The Chinese tables name their own system fonts, in Chinese.
    EXPECT_EQ(contains(table[28], "微软雅黑"), language.locale == UiLocale::SimplifiedChinese);
    EXPECT_EQ(contains(table[28], "微軟正黑體"), language.locale == UiLocale::TraditionalChinese);
  }
}

// All ten tables side by side, entry by entry, for people to review.
TEST(AppStrings, SideBySideDumpListsEveryEntryOfEveryTable) {
  // The directory must already exist, as std::ofstream creates no folders. If the file can't be
  // opened, the writes do nothing and the line count at the end reports it.
  const std::string path = std::string(TAMBRELO_UI_REPORT_DIR) + "/app_strings_side_by_side.tsv";
  {
    // The enclosing block destroys the stream, which flushes and closes the file before it is
    // opened again for reading.
    std::ofstream dump(path);
    dump << "entry";
    for (const Language& language : kLanguages) dump << '\t' << language.name;
    dump << '\n';
    for (std::size_t entry = 0; entry < kAppStringCount; ++entry) {
      dump << entry;
      for (const Language& language : kLanguages) dump << '\t' << app_strings(language.locale)[entry];
      dump << '\n';
    }
  }
  std::ifstream back(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(back, line);) ++lines;
  // One line per entry and one for the headings; a line break inside a text would raise the count.
  EXPECT_EQ(lines, kAppStringCount + 1);
}

TEST(AppStrings, EnglishTableHoldsItsTextsAtTheirPositions) {
  struct Case {
    std::size_t entry;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "A piano, whenever inspiration arrives."},
      {36, "Refresh"},
      {37, "Retry audio"},
      {44, "Audio output needs attention"},
      {45, "Choose another output device from the selector above, or retry the current device."},
      {46, "MIDI keyboard connection interrupted"},
      {47, "Tambrelo will keep reconnecting. Refresh the device list or disconnect the saved keyboard."},
      {49, "Settings"},
      {66, "Appearance"},
      {72, "Obsidian Studio"},
      {75, "System"},
      {89, "Tambrelo 88-key performance keyboard"},
      {94, "sustained"},
      {103, "FREE"},
      {117, "Tambrelo · Quorvane Software"},
      {122, "Ultra Low"},
      {148, "Luminous"},
      {149, "About"},
  };
  for (const Case& c : cases) EXPECT_EQ(english()[c.entry], c.text) << "entry " << c.entry;
}

TEST(AppStrings, PatchTextsComeInFoursInPatchOrder) {
  const std::array<std::array<std::string_view, 2>, 4> name_and_mood = {{
      {"Studio Grand", "Balanced"},
      {"Felt Room", "Warm"},
      {"Classic EP", "Dynamic"},
      {"Glass Piano", "Luminous"},
  }};
  // Each patch takes four entries from 133 on, the name first and the mood last. For p = 2 the
  // name is at 133 + 8 = 141 and the mood at 136 + 8 = 144; the last patch ends at 148.
  for (std::size_t p = 0; p < name_and_mood.size(); ++p) {
    EXPECT_EQ(english()[133 + 4 * p], name_and_mood[p][0]);
    EXPECT_EQ(english()[136 + 4 * p], name_and_mood[p][1]);
  }
}

TEST(AppStrings, TypographicCharactersAreStoredAsTheirCodePoints) {
  struct Case {
    std::size_t entry;
    std::string_view code_point;
  };
  const Case cases[] = {
      {8, "\u2026"},   {38, "\u2026"}, {59, "\u00B7"},  {65, "\u00B7"},  {107, "\u00B7"},
      {110, "\u00B7"}, {65, "\u2013"}, {129, "\u2013"}, {130, "\u2013"}, {109, "\u2014"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(english()[c.entry].find(c.code_point), std::string_view::npos) << "entry " << c.entry;
  }
  EXPECT_EQ(english()[8], "Scanning audio outputs\u2026");
  EXPECT_EQ(english()[65], "Z\u2013M \u00B7 Q\u2013P play notes");
  for (std::size_t entry = 0; entry < kAppStringCount; ++entry) {
    EXPECT_EQ(english()[entry].find("..."), std::string_view::npos) << "entry " << entry;
    // A spaced hyphen here would be a dash typed in ASCII. Hyphens inside words, as in "88-key",
    // pass.
    EXPECT_EQ(english()[entry].find(" - "), std::string_view::npos) << "entry " << entry;
  }
}

}  // namespace
}  // namespace tambrelo::ui

namespace tambrelo::ui {
namespace {

TEST(AppStrings, WordsMeanWhatTheEnglishMeans) {
  // "FREE" on the About page is free of charge, never freedom.
  EXPECT_EQ(app_strings(UiLocale::SimplifiedChinese)[103], "免费");
  EXPECT_EQ(app_strings(UiLocale::TraditionalChinese)[103], "免費");
  EXPECT_EQ(app_strings(UiLocale::Japanese)[103], "無料");
  EXPECT_EQ(app_strings(UiLocale::Korean)[103], "무료");
  EXPECT_EQ(app_strings(UiLocale::French)[103], "GRATUIT");
  // One word for velocity on the knob, the settings and the compact strip.
  for (UiLocale l : {UiLocale::Japanese, UiLocale::SimplifiedChinese, UiLocale::TraditionalChinese}) {
    const AppStrings& t = app_strings(l);
    // Compared with each other and not with a fixed word, so the translation may change as long as
    // all three entries change together.
    EXPECT_EQ(t[100], t[63]) << static_cast<int>(l);
    EXPECT_EQ(t[98], t[63]) << static_cast<int>(l);
  }
  // The sustain pedal's state in French, short enough for its 36 px pill.
  EXPECT_EQ(app_strings(UiLocale::French)[60], "MARCHE");
  EXPECT_EQ(app_strings(UiLocale::French)[61], "ARRÊT");
}

// English uses the singular for 1 alone, French for 0 and 1. Russian goes by the last digit, so 21
// takes the form of 1 and 22 that of 2, but 11, 12 and 111 take the form for many.
TEST(CountedText, ACountTakesTheFormItsLanguageGivesThatNumber) {
  struct Case {
    UiLocale locale;
    std::size_t entry;
    std::uint64_t count;
    const char* text;
  };
  const Case cases[] = {
      {UiLocale::English, 20, 1, "1 overrun"},       {UiLocale::English, 20, 0, "0 overruns"},
      {UiLocale::English, 20, 3, "3 overruns"},      {UiLocale::English, 12, 1, "1 reconnect failure"},
      {UiLocale::English, 62, 1, "1 voice"},         {UiLocale::English, 62, 21, "21 voices"},
      {UiLocale::German, 20, 1, "1 Überlauf"},       {UiLocale::German, 20, 2, "2 Überläufe"},
      {UiLocale::French, 20, 0, "0 dépassement"},    {UiLocale::French, 20, 1, "1 dépassement"},
      {UiLocale::French, 20, 2, "2 dépassements"},   {UiLocale::Spanish, 62, 1, "1 voz"},
      {UiLocale::Portuguese, 19, 1, "1 bloco"},      {UiLocale::Russian, 19, 1, "1 блок"},
      {UiLocale::Russian, 19, 2, "2 блока"},         {UiLocale::Russian, 19, 5, "5 блоков"},
      {UiLocale::Russian, 19, 11, "11 блоков"},      {UiLocale::Russian, 19, 12, "12 блоков"},
      {UiLocale::Russian, 19, 21, "21 блок"},        {UiLocale::Russian, 19, 22, "22 блока"},
      {UiLocale::Russian, 19, 111, "111 блоков"},    {UiLocale::Russian, 62, 5, "5 голосов"},
      {UiLocale::Japanese, 20, 1, "1 オーバーラン"}, {UiLocale::English, 57, 1, "1 Active note"},
      {UiLocale::English, 57, 0, "0 Active notes"},  {UiLocale::German, 57, 1, "1 aktive Note"},
      {UiLocale::German, 57, 4, "4 aktive Noten"},   {UiLocale::French, 57, 0, "0 note active"},
      {UiLocale::Russian, 57, 3, "3 активные ноты"}, {UiLocale::Russian, 57, 5, "5 активных нот"},
  };
  for (const Case& c : cases) {
    const AppStrings& t = app_strings(c.locale);
    if (c.locale == UiLocale::Japanese) {
      EXPECT_EQ(counted_text(t, c.entry, c.count), fmt::format("{} {}", c.count, t[c.entry]));
      continue;
    }
    EXPECT_EQ(counted_text(t, c.entry, c.count), c.text) << static_cast<int>(c.locale) << " " << c.count;
  }
  // The forms for many are the catalog's own words where it has them.
  for (std::size_t entry : {11u, 12u, 19u, 20u, 21u, 22u, 25u, 26u, 57u, 62u}) {
    // Seven takes the plural in both languages, so the result must be the entry word for word.
    // These entries therefore have to stay plural in the catalog.
    EXPECT_EQ(counted_text(english(), entry, 7), fmt::format("7 {}", english()[entry]));
    EXPECT_EQ(counted_text(app_strings(UiLocale::German), entry, 7),
              fmt::format("7 {}", app_strings(UiLocale::German)[entry]));
  }
}

}  // namespace
}  // namespace tambrelo::ui
