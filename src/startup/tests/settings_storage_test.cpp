// The settings record kept in the real preferences file.
#include "settings/environment_overrides.hpp"
#include "settings/settings_json.hpp"
#include "settings/settings_store.hpp"
#include "startup/storage/preferences_store.hpp"
#include "storage_fixture.hpp"

namespace tambrelo {
namespace {

using SettingsStorageTest = test::StorageTest;

// Builds the text of a whole preferences file around the given settings. The unrelated "other.key"
// entry makes each comparison with this text also show that a save keeps the entries of others.
// The result is dereferenced unchecked, so formatting must succeed.
std::string file_with_settings(std::string_view json) {
  PreferencesMap entries{{"other.key", "kept"}, {"tambrelo.settings.v1", std::string(json)}};
  return *format_preferences(entries);
}

TEST_F(SettingsStorageTest, FirstSaveWritesTheCurrentFormAndLaterUnchangedSavesTouchNothing) {
  std::filesystem::path path = root() / "tambrelo-v3.ron";
  write(path, file_with_settings(R"({"ui_scale": 1.3})"));
  PreferencesStore store = PreferencesStore::load(path);
  // The override shows in the effective settings only; the file compared below has the default
  // theme.
  EnvironmentOverrides dark;
  dark.theme = ThemeMode::Dark;
  SettingsState state = SettingsState::open(&store, dark);
  EXPECT_EQ(state.effective.theme, ThemeMode::Dark);

  state.save(store);
  store.flush();
  AppSettings expected;
  // The 1.3 in the file is brought to 1.25, so the saved text differs from the loaded one.
  expected.ui_scale = 1.25f;
  EXPECT_EQ(read(path), file_with_settings(*format_settings_json(expected)));

  // With the file gone, any write by the second save would bring it back.
  std::filesystem::remove(path);
  state.save(store);
  store.flush();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SettingsStorageTest, DamagedSettingsAreKeptBeforeTheFirstSaveReplacesThem) {
  std::filesystem::path path = root() / "tambrelo-v3.ron";
  const std::string damaged = file_with_settings(R"({"theme": "dark", "master_gain": )");
  write(path, damaged);
  PreferencesStore store = PreferencesStore::load(path);
  // The file itself loads without a warning; only the JSON inside its settings entry is cut short.
  EXPECT_TRUE(warnings().empty());

  SettingsState state = SettingsState::open(&store, EnvironmentOverrides{});
  EXPECT_EQ(state.persisted, AppSettings{});
  std::vector<std::string> copies = names_with_prefix(root(), "tambrelo-v3.ron.damaged-");
  // Must hold before copies[0] is read below.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read(root() / copies[0]), damaged);
  // Column 33 is the length of the cut JSON, its trailing space included.
  EXPECT_EQ(state.load_notice,
            "saved settings are invalid: EOF while parsing a value at line 1 column 33; the damaged "
            "settings were kept in " +
                (root() / copies[0]).string());

  state.save(store);
  store.flush();
  EXPECT_EQ(read(path), file_with_settings(*format_settings_json(AppSettings{})));
  EXPECT_EQ(read(root() / copies[0]), damaged);
}

}  // namespace
}  // namespace tambrelo
