/*
 * Follows settings from stored text to the record in use and back. load_settings reads, parses and
 * normalises, and resolve_loaded_settings turns its outcome into a record plus an optional notice.
 * save_settings writes a normalised copy, and record_save_outcome updates the last saved record
 * and the save notice from the result. SettingsState joins these steps and adds the environment
 * overrides. MemoryStorage sits beneath the real store adapters, while ScriptedStore replaces the
 * store itself so that failures can be dictated.
 */
#include "settings/settings_store.hpp"

#include <map>

#include <gtest/gtest.h>

#include "settings/environment_overrides.hpp"
#include "settings/settings_json.hpp"

namespace tambrelo {
namespace {

// An in-memory storage that counts writes.
class MemoryStorage final : public KeyValueStorage {
 public:
  // std::less<> lets find() take a string_view without building a std::string for the lookup.
  std::map<std::string, std::string, std::less<>> entries;
  int sets = 0;
  // What keep_damaged_copy answers: the place of the copy, or nothing when no copy was made. A set
  // keep_failure takes precedence.
  std::optional<std::string> damaged_copy;
  std::optional<std::string> keep_failure;
  // Mutable because keep_damaged_copy is const yet has to count its calls.
  mutable int keeps = 0;

  // A missing key gives nullopt, while a stored empty string is returned as a value; the loader
  // treats the first as no settings and the second as damaged ones.
  std::optional<std::string> get_string(std::string_view key) const override {
    auto it = entries.find(key);
    return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // Counts every call, even one that stores the same value again, so a redundant save shows up in
  // `sets`. The entry is stored even while file_failure is set, which imitates a storage that took
  // the record but could not write its file.
  void set_string(std::string_view key, std::string value) override {
    ++sets;
    entries[std::string(key)] = std::move(value);
  }
  void remove(std::string_view key) override { entries.erase(std::string(key)); }
  void flush() override {}
  std::optional<std::string> write_failure() const override {
    if (file_failure.empty()) return std::nullopt;
    return file_failure;
  }
  std::string file_failure;  // empty: the file was written
  Result<std::optional<std::string>> keep_damaged_copy() const override {
    ++keeps;
    if (keep_failure) return fail(*keep_failure);
    return damaged_copy;
  }
};

// A store whose answers are scripted.
class ScriptedStore final : public SettingsStore {
 public:
  // Success holding no value, which means that the key is absent; this differs from a failed read.
  Result<std::optional<std::string>> load_answer = std::optional<std::string>{};
  // A default Status is a success, so saves succeed until a test sets a failure here.
  Status save_answer;
  // Filled before the answer is returned, so refused saves are counted too.
  std::vector<std::string> saved;

  Result<std::optional<std::string>> load(std::string_view key) override {
    EXPECT_EQ(key, "tambrelo.settings.v1");
    return load_answer;
  }
  Status save(std::string_view key, std::string value) override {
    EXPECT_EQ(key, "tambrelo.settings.v1");
    saved.push_back(std::move(value));
    return save_answer;
  }
};

// Dereferences without a check, so it is only for records that are known to format.
std::string json_of(const AppSettings& s) { return *format_settings_json(s); }

// An absent key is a normal first start and gives no notice, a failed read gives defaults with a
// notice, and `{}` is a valid record made of defaults.
TEST(LoadSettings, OutcomesAndTheirNotices) {
  ScriptedStore missing;
  ResolvedSettings none = resolve_loaded_settings(load_settings(missing));
  EXPECT_EQ(none.settings, AppSettings{});
  EXPECT_EQ(none.load_notice, std::nullopt);

  ScriptedStore broken;
  broken.load_answer = fail("disk on fire");
  // Held in a variable so that the error kind can be inspected before the load is moved into
  // resolve_loaded_settings.
  SettingsLoad failed = load_settings(broken);
  ASSERT_TRUE(std::holds_alternative<SettingsLoad::Failed>(failed.outcome));
  EXPECT_EQ(std::get<SettingsLoad::Failed>(failed.outcome).error.kind, SettingsLoadError::Kind::Storage);
  ResolvedSettings storage = resolve_loaded_settings(std::move(failed));
  EXPECT_EQ(storage.settings, AppSettings{});
  EXPECT_EQ(storage.load_notice, "settings storage read failed: disk on fire");

  ScriptedStore empty_object;
  empty_object.load_answer = std::optional<std::string>("{}");
  ResolvedSettings defaults = resolve_loaded_settings(load_settings(empty_object));
  EXPECT_EQ(defaults.settings, AppSettings{});
  EXPECT_EQ(defaults.load_notice, std::nullopt);
}

// Normalising happens inside load_settings: 1.3 becomes 1.25, a gain of 9 is cut to 1.25, and a
// port name of blanks becomes no preference.
TEST(LoadSettings, LoadedRecordsAreNormalised) {
  ScriptedStore store;
  store.load_answer = std::optional<std::string>(R"({"ui_scale": 1.3, "master_gain": 9, "preferred_midi_port": "  "})");
  SettingsLoad load = load_settings(store);
  ASSERT_TRUE(std::holds_alternative<SettingsLoad::Loaded>(load.outcome));
  // Refers into `load`, which therefore has to outlive it.
  const AppSettings& s = std::get<SettingsLoad::Loaded>(load.outcome).settings;
  EXPECT_EQ(s.ui_scale, 1.25f);
  EXPECT_EQ(s.master_gain, 1.25f);
  EXPECT_EQ(s.preferred_midi_port, std::nullopt);
}

// A key that is present with empty or blank text counts as damaged, not as absent. The store is
// read-only here, so keeping a copy does not depend on being able to save.
TEST(LoadSettings, InvalidTextGivesDefaultsAndANoticeNamingTheKeptCopy) {
  for (std::string_view text : {"", "   \n ", R"({"theme": "da)", R"({"theme": "dark", "theme": "dark"})"}) {
    // A new storage for each text starts `keeps` at 0, so the check for 1 proves one copy per
    // load.
    MemoryStorage storage;
    storage.entries["tambrelo.settings.v1"] = std::string(text);
    storage.damaged_copy = "/prefs/tambrelo-v3.ron.damaged-20250101T000000Z";
    ReadOnlySettingsStore store(storage);
    ResolvedSettings resolved = resolve_loaded_settings(load_settings(store));
    EXPECT_EQ(resolved.settings, AppSettings{});
    ASSERT_TRUE(resolved.load_notice);
    EXPECT_TRUE(resolved.load_notice->starts_with("saved settings are invalid: ")) << *resolved.load_notice;
    EXPECT_TRUE(resolved.load_notice->ends_with(
        "; the damaged settings were kept in /prefs/tambrelo-v3.ron.damaged-20250101T000000Z"))
        << *resolved.load_notice;
    EXPECT_EQ(storage.keeps, 1);
  }

  MemoryStorage storage;
  // Well-formed JSON, but not a record, so it takes the same path as broken text.
  storage.entries["tambrelo.settings.v1"] = "null";
  storage.keep_failure = "no room";
  ReadOnlySettingsStore store(storage);
  EXPECT_EQ(resolve_loaded_settings(load_settings(store)).load_notice,
            "saved settings are invalid: invalid type: null, expected struct AppSettings at line 1 column 4; the "
            "damaged settings could not be kept (no room) and will not be overwritten");

  // A storage without a file has nothing to keep and says nothing more.
  ScriptedStore plain;
  plain.load_answer = std::optional<std::string>("null");
  EXPECT_EQ(resolve_loaded_settings(load_settings(plain)).load_notice,
            "saved settings are invalid: invalid type: null, expected struct AppSettings at line 1 column 4");

  // Valid text is never copied.
  MemoryStorage healthy;
  healthy.entries["tambrelo.settings.v1"] = "{}";
  ReadOnlySettingsStore healthy_store(healthy);
  load_settings(healthy_store);
  EXPECT_EQ(healthy.keeps, 0);
}

// The NaN velocity returns to its default, so the expected record differs from the defaults in
// ui_scale alone. The caller's 1.3 must survive, since only the copy is normalised.
TEST(SaveSettings, WritesANormalisedCopyAndLeavesTheCallersRecord) {
  ScriptedStore store;
  AppSettings s;
  s.ui_scale = 1.3f;
  s.computer_velocity = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(save_settings(store, s));
  ASSERT_EQ(store.saved.size(), 1u);
  AppSettings expected;
  expected.ui_scale = 1.25f;
  EXPECT_EQ(store.saved[0], json_of(expected));
  EXPECT_EQ(s.ui_scale, 1.3f);
  EXPECT_EQ(store.saved[0].find("nan"), std::string::npos);
}

// A failure sets the notice and leaves last_saved alone, so settings_changed stays true and the
// record is tried again. A success clears the notice and stores the record; a later failure keeps
// that stored record.
TEST(SaveSettings, FailuresBecomeNoticesAndTheNextSaveTriesAgain) {
  ScriptedStore store;
  store.save_answer = fail("quota exceeded");
  std::optional<AppSettings> last_saved;
  std::optional<std::string> notice;
  AppSettings s;
  s.master_gain = 0.5f;

  auto outcome = save_settings(store, s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (SettingsSaveError{SettingsSaveError::Kind::Storage, "quota exceeded"}));
  record_save_outcome(last_saved, notice, s, outcome);
  EXPECT_EQ(notice, "settings storage write failed: quota exceeded");
  EXPECT_EQ(last_saved, std::nullopt);
  EXPECT_TRUE(settings_changed(last_saved, s));

  store.save_answer = {};
  record_save_outcome(last_saved, notice, s, save_settings(store, s));
  EXPECT_EQ(notice, std::nullopt);
  EXPECT_EQ(last_saved, s);
  EXPECT_EQ(store.saved.size(), 2u);

  // The outcome is built by hand because ScriptedStore can answer only with storage errors.
  record_save_outcome(last_saved, notice, s,
                      tl::unexpected(SettingsSaveError{SettingsSaveError::Kind::Serialization, "no form"}));
  EXPECT_EQ(notice, "settings serialization failed: no form");
  EXPECT_EQ(last_saved, s);
}

// The text written holds 1.25, but last_saved keeps 1.3. Were 1.25 kept, the caller's unchanged
// 1.3 would differ from it after every save and be written again.
TEST(SaveSettings, TheLastSavedRecordIsTheOneAsHanded) {
  ScriptedStore store;
  std::optional<AppSettings> last_saved;
  std::optional<std::string> notice;
  AppSettings s;
  s.ui_scale = 1.3f;
  record_save_outcome(last_saved, notice, s, save_settings(store, s));
  ASSERT_TRUE(last_saved);
  EXPECT_EQ(last_saved->ui_scale, 1.3f);
}

TEST(SettingsStores, AdaptersOverTheStorage) {
  MemoryStorage storage;
  HostSettingsStore host(storage);
  EXPECT_EQ(host.load("k").value(), std::nullopt);
  EXPECT_TRUE(host.save("k", "v"));
  EXPECT_EQ(host.load("k").value(), "v");

  ReadOnlySettingsStore read_only(storage);
  EXPECT_EQ(read_only.load("k").value(), "v");
  Status refused = read_only.save("k", "w");
  // The refusal must come back as an error and leave the stored "v" untouched.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "read-only settings store cannot persist");
  EXPECT_EQ(storage.entries["k"], "v");

  std::optional<AppSettings> last_saved;
  std::optional<std::string> notice;
  // A read-only refusal reaches the user through the same notice as other storage failures.
  record_save_outcome(last_saved, notice, AppSettings{}, save_settings(read_only, AppSettings{}));
  EXPECT_EQ(notice, "settings storage write failed: read-only settings store cannot persist");
}

// A null storage is allowed and gives defaults without a notice. Overrides reach only `effective`;
// `persisted` keeps the stored theme, so a forced value is never saved as the user's choice.
TEST(SettingsState, StartsFromTheStorageAndTheEnvironment) {
  SettingsState without = SettingsState::open(nullptr, EnvironmentOverrides{});
  EXPECT_EQ(without.persisted, AppSettings{});
  EXPECT_EQ(without.effective, AppSettings{});
  EXPECT_EQ(without.load_notice, std::nullopt);
  EXPECT_EQ(without.last_saved, std::nullopt);
  EXPECT_EQ(without.save_notice, std::nullopt);

  MemoryStorage storage;
  storage.entries["tambrelo.settings.v1"] = R"({"theme": "light", "ui_scale": 1.3})";
  EnvironmentOverrides forced;
  forced.theme = ThemeMode::Dark;
  SettingsState state = SettingsState::open(&storage, forced);
  EXPECT_EQ(state.effective.theme, ThemeMode::Dark);
  EXPECT_EQ(state.persisted.theme, ThemeMode::Light);
  EXPECT_EQ(state.persisted.ui_scale, 1.25f);
  EXPECT_EQ(storage.sets, 0) << "loading never writes";

  // The first save writes even without a change, with the user's own theme.
  state.save(storage);
  EXPECT_EQ(storage.sets, 1);
  AppSettings expected;
  expected.theme = ThemeMode::Light;
  expected.ui_scale = 1.25f;
  EXPECT_EQ(storage.entries["tambrelo.settings.v1"], json_of(expected));

  // Unchanged: no second write.
  state.save(storage);
  EXPECT_EQ(storage.sets, 1);

  // Both records get the change; the one remembered as saved is `persisted`.
  state.persisted.show_note_labels = false;
  state.effective.show_note_labels = false;
  state.save(storage);
  EXPECT_EQ(storage.sets, 2);
  EXPECT_EQ(state.last_saved, state.persisted);
}

// A record the storage took but its file did not: what the player changes
// would be lost at exit, so the file's reason is the save notice until a
// write of the file succeeds; a notice of the record's own stays its own.
TEST(SettingsState, AFileThatCannotBeWrittenIsTheSaveNoticeUntilAWriteSucceeds) {
  MemoryStorage storage;
  SettingsState state = SettingsState::open(&storage, EnvironmentOverrides{});
  storage.file_failure = "could not save Tambrelo preferences: cannot replace /p/tambrelo-v3.ron: Is a directory";
  // True means that a record was handed to the storage, not that its file was written. The second
  // call returns false because the record has not changed since, even though the notice still
  // stands.
  EXPECT_TRUE(state.save(storage));
  EXPECT_EQ(state.save_notice,
            "settings storage write failed: could not save Tambrelo preferences: cannot replace "
            "/p/tambrelo-v3.ron: Is a directory");
  // The next frame reads the same: still one notice, nothing saved again.
  EXPECT_FALSE(state.save(storage));
  state.note_storage_write(storage.write_failure());
  EXPECT_TRUE(state.save_notice.has_value());
  EXPECT_EQ(storage.sets, 1);

  storage.file_failure.clear();
  state.note_storage_write(storage.write_failure());
  EXPECT_EQ(state.save_notice, std::nullopt);

  // A record the store refused keeps its notice while the file is fine.
  state.save_notice = "settings serialization failed: x";
  state.note_storage_write(std::nullopt);
  EXPECT_EQ(state.save_notice, "settings serialization failed: x");
}

}  // namespace
}  // namespace tambrelo
