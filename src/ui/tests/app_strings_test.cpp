#include <array>
#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

#include "audio/bank/pinned_contract.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {
namespace {

const AppStrings& english() { return app_strings(UiLocale::English); }

TEST(AppStrings, EveryLanguageHasATableAndSystemReadsEnglish) {
  EXPECT_EQ(&app_strings(UiLocale::System), &english());
  for (std::size_t value = 0; value <= static_cast<std::size_t>(UiLocale::Russian); ++value) {
    const AppStrings& table = app_strings(static_cast<UiLocale>(value));
    EXPECT_EQ(table.entries.size(), kAppStringCount);
    EXPECT_EQ(table[133], english()[133]) << "the first patch's name, language " << value;
  }
  // A value outside the map still reads a table.
  EXPECT_EQ(&app_strings(static_cast<UiLocale>(200)), &english());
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
      {8, "\u2026"},   {38, "\u2026"},  {59, "\u00B7"},  {65, "\u00B7"},  {107, "\u00B7"},
      {110, "\u00B7"}, {65, "\u2013"},  {129, "\u2013"}, {130, "\u2013"}, {109, "\u2014"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(english()[c.entry].find(c.code_point), std::string_view::npos) << "entry " << c.entry;
  }
  EXPECT_EQ(english()[8], "Scanning audio outputs\u2026");
  EXPECT_EQ(english()[65], "Z\u2013M \u00B7 Q\u2013P play notes");
  for (std::size_t entry = 0; entry < kAppStringCount; ++entry) {
    EXPECT_EQ(english()[entry].find("..."), std::string_view::npos) << "entry " << entry;
    EXPECT_EQ(english()[entry].find(" - "), std::string_view::npos) << "entry " << entry;
  }
}

TEST(AppStrings, OnlyTheUnusedPositionsAreEmpty) {
  std::array<bool, kAppStringCount> unused{};
  unused[104] = unused[105] = true;
  for (std::size_t entry = 112; entry <= 116; ++entry) unused[entry] = true;
  for (std::size_t entry = 150; entry < kAppStringCount; ++entry) unused[entry] = true;
  for (std::size_t entry = 0; entry < kAppStringCount; ++entry) {
    EXPECT_EQ(english()[entry].empty(), unused[entry]) << "entry " << entry;
  }
}

TEST(AppStrings, SampleSetCreditNamesThePinnedSet) {
  const PinnedBankContract& contract = production_bank_contract();
  EXPECT_EQ(english()[86],
            contract.title + " \u00B7 " + contract.original_author + " \u00B7 " + contract.license_expression);
}

}  // namespace
}  // namespace tambrelo::ui
