/*
 * Pins down where the preferences live and how older files are carried over to tambrelo-v3.ron.
 * Folders are derived from a fixed environment, and the candidate files from those folders. The
 * migration tests then write old files under a temporary root, call resolve_preferences_path and
 * compare the target byte for byte with settings formatted here. Warnings pile up in the shared
 * fixture, so a test that runs several rounds counts from where it began. An entry already at the
 * target ends the matter before a candidate is looked at, which is why the order of writing and
 * resolving matters in these tests.
 */
#include "startup/storage/preferences_path.hpp"

#include "settings/app_settings.hpp"
#include "settings/settings_json.hpp"
#include "startup/storage/preferences_notation.hpp"
#include "storage_fixture.hpp"

namespace tambrelo {
namespace {

using test::StorageTest;

TEST(PreferencesFolders, FollowTheConfigFolderRules) {
  // HOME is set as well, so this also shows that an absolute XDG_CONFIG_HOME wins over it.
  PreferencesFolders xdg = preferences_folders(FixedEnvironment{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}});
  EXPECT_EQ(xdg.current, std::filesystem::path("/cfg/com.quorvane.Tambrelo/data"));
  EXPECT_EQ(xdg.legacy, std::filesystem::path("/cfg/com.quorvane.TambreloPiano/data"));

  // A relative or empty XDG_CONFIG_HOME is ignored.
  for (const char* config : {"relative/cfg", ""}) {
    PreferencesFolders home = preferences_folders(FixedEnvironment{{"XDG_CONFIG_HOME", config}, {"HOME", "/home/u"}});
    EXPECT_EQ(home.current, std::filesystem::path("/home/u/.config/com.quorvane.Tambrelo/data")) << config;
  }
  // The order is the priority: the current folder comes before the legacy one, and within a folder
  // the v2 name comes before the unversioned one. The first candidate with usable settings is
  // migrated, so swapping two entries would change which settings a user keeps.
  EXPECT_EQ(migration_candidates(xdg),
            (std::vector<std::filesystem::path>{"/cfg/com.quorvane.Tambrelo/data/tambrelo-v2.ron",
                                                "/cfg/com.quorvane.Tambrelo/data/tambrelo.ron",
                                                "/cfg/com.quorvane.TambreloPiano/data/tambrelo-v2.ron",
                                                "/cfg/com.quorvane.TambreloPiano/data/tambrelo.ron"}));
  EXPECT_EQ(migration_candidates(PreferencesFolders{"/a", std::nullopt}).size(), 2u);
}

class MigrationTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The base set-up runs first because root() is needed here. HOME is left out, so both folders
    // can come from this root alone.
    folders_ = preferences_folders(FixedEnvironment{{"XDG_CONFIG_HOME", root().string()}});
  }

  // The folders are optionals. Dereferencing them is valid because SetUp supplied an absolute
  // XDG_CONFIG_HOME, which yields both.
  std::filesystem::path current(std::string_view name) const { return *folders_.current / name; }
  std::filesystem::path legacy(std::string_view name) const { return *folders_.legacy / name; }
  std::filesystem::path target() const { return current("tambrelo-v3.ron"); }

  // The additional window.geometry entry is there to be lost: current_file holds the settings
  // entry alone, so a byte comparison with it also proves that other keys are not carried over.
  static std::string old_file(std::string_view settings_json, bool with_other_key = true) {
    PreferencesMap entries;
    entries.emplace("tambrelo.settings.v1", std::string(settings_json));
    if (with_other_key) entries.emplace("window.geometry", "100x100");
    return *format_preferences(entries);
  }

  // Builds the expected bytes with the program's own formatters, so the migration tests depend on
  // the settings and not on the layout of the text.
  static std::string current_file(const AppSettings& settings) {
    PreferencesMap entries;
    entries.emplace("tambrelo.settings.v1", *format_settings_json(settings));
    return *format_preferences(entries);
  }

  PreferencesFolders folders_;
};

TEST_F(MigrationTest, NoFolderMeansNoPathAndNoMigration) {
  EXPECT_EQ(resolve_preferences_path(PreferencesFolders{}), std::nullopt);
}

TEST_F(MigrationTest, NothingToMigrateGivesTheTargetUntouched) {
  EXPECT_EQ(resolve_preferences_path(folders_), target());
  EXPECT_FALSE(entry_exists(target()));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(MigrationTest, TheFirstCandidateIsNormalisedRewrittenAndLeftInPlace) {
  const std::string old = old_file(R"({"schema_version": 2, "ui_scale": 1.5, "theme": "dark", "extra": 1})");
  write(current("tambrelo-v2.ron"), old);
  // A second, valid candidate with another theme: had it been chosen, the target would say light
  // instead of dark.
  write(current("tambrelo.ron"), old_file(R"({"theme": "light"})"));

  EXPECT_EQ(resolve_preferences_path(folders_), target());
  AppSettings expected;
  expected.theme = ThemeMode::Dark;  // scale reset to 1.0 by the older layout
  EXPECT_EQ(read(target()), current_file(expected));
  EXPECT_EQ(read(current("tambrelo-v2.ron")), old);
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(names_with_prefix(*folders_.current, ".tambrelo-storage-").empty());
}

TEST_F(MigrationTest, ACandidateWithoutSettingsIsPassedSilently) {
  PreferencesMap no_settings{{"window.geometry", "1x1"}};
  write(current("tambrelo-v2.ron"), *format_preferences(no_settings));
  write(current("tambrelo.ron"), old_file(R"({"theme": "light"})"));
  resolve_preferences_path(folders_);
  AppSettings light;
  light.theme = ThemeMode::Light;
  EXPECT_EQ(read(target()), current_file(light));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(MigrationTest, ABrokenCandidateIsWarnedAboutAndTheLegacyFileMigrated) {
  // Positions in the causes count from 1 within the text being parsed. In the last case that is
  // the inner settings JSON, not the file: in {"theme": "Dark"} the closing quote of the value is
  // column 16.
  struct Case {
    std::string broken;
    std::string cause;
  } cases[] = {
      {"{ not the notation", "expected a string key at line 1 column 3"},
      {"{\"k\": \"\xFF\"}", "stream did not contain valid UTF-8"},
      {old_file(R"({"theme": "Dark"})"),
       "unknown variant `Dark`, expected one of `system`, `dark`, `light` at line 1 column 16"},
  };
  for (const Case& c : cases) {
    // The target written in the previous round would stop this round's migration, so the root is
    // emptied first.
    std::filesystem::remove_all(root());
    std::size_t before = warnings().size();
    write(current("tambrelo-v2.ron"), c.broken);
    write(legacy("tambrelo.ron"), old_file(R"({"locale": "german"})"));

    resolve_preferences_path(folders_);
    AppSettings german;
    german.locale = UiLocale::German;
    EXPECT_EQ(read(target()), current_file(german));
    ASSERT_EQ(warnings().size(), before + 1);
    EXPECT_EQ(warnings().back(),
              "could not migrate Tambrelo preferences from " + current("tambrelo-v2.ron").string() + ": " + c.cause);
    EXPECT_EQ(read(current("tambrelo-v2.ron")), c.broken);
  }
}

TEST_F(MigrationTest, AnyEntryAtTheTargetStopsAllMigration) {
  const std::string old = old_file(R"({"theme": "dark"})");
  write(current("tambrelo-v2.ron"), old);
  write(legacy("tambrelo-v2.ron"), old);

  // A file, a folder and a dangling link all count as present.
  write(target(), "{}");
  resolve_preferences_path(folders_);
  EXPECT_EQ(read(target()), "{}");

  std::filesystem::remove(target());
  std::filesystem::create_directory(target());
  resolve_preferences_path(folders_);
  EXPECT_TRUE(std::filesystem::is_directory(target()));

  // The folder is still empty, so a plain remove is enough to clear it.
  std::filesystem::remove(target());
  std::filesystem::create_symlink(root() / "nowhere", target());
  resolve_preferences_path(folders_);
  EXPECT_TRUE(std::filesystem::is_symlink(target()));
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(entry_exists(root() / "nowhere"));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(MigrationTest, MigrationHappensOnce) {
  write(current("tambrelo.ron"), old_file(R"({"theme": "dark"})"));
  resolve_preferences_path(folders_);
  std::string migrated = read(target());
  // A later change of the older file is never picked up again.
  write(current("tambrelo.ron"), old_file(R"({"theme": "light"})"));
  resolve_preferences_path(folders_);
  EXPECT_EQ(read(target()), migrated);
}

TEST_F(MigrationTest, AFailedWriteIsWarnedAboutAndTheNextCandidateTried) {
  // A file where the new folder's parent should be cannot be written through;
  // the older files live in the legacy folder only.
  std::filesystem::create_directories(root() / "com.quorvane.Tambrelo");
  write(root() / "com.quorvane.Tambrelo" / "data", "blocker");
  // Empty settings are valid, so the failure can come from the write alone.
  write(legacy("tambrelo-v2.ron"), old_file("{}"));
  write(legacy("tambrelo.ron"), old_file("{}"));
  // The target path is returned even though nothing could be written there.
  EXPECT_EQ(resolve_preferences_path(folders_), target());
  // One warning for each legacy file. The two candidates in the current folder lie beneath a
  // regular file and count as absent, so they add none.
  ASSERT_EQ(warnings().size(), 2u);
  EXPECT_TRUE(warnings()[0].starts_with("could not migrate Tambrelo preferences from " +
                                        legacy("tambrelo-v2.ron").string() + ": cannot create folder "))
      << warnings()[0];
  EXPECT_TRUE(
      warnings()[1].starts_with("could not migrate Tambrelo preferences from " + legacy("tambrelo.ron").string()));
}

}  // namespace
}  // namespace tambrelo
