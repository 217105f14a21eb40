#pragma once
// Loading and saving the settings record as JSON text under one key of the
// runner's storage, with the notices the interface shows.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "settings/app_settings.hpp"
#include "settings/key_value_storage.hpp"
#include "tambrelo/base/result.hpp"

namespace tambrelo {

struct EnvironmentOverrides;

inline constexpr std::string_view kSettingsKey = "tambrelo.settings.v1";

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // None when the key is absent.
  virtual Result<std::optional<std::string>> load(std::string_view key) = 0;
  virtual Status save(std::string_view key, std::string value) = 0;
  // See KeyValueStorage::keep_damaged_copy.
  virtual Result<std::optional<std::string>> keep_damaged_copy() { return std::nullopt; }
};

// Borrows a writable storage for one save. The storage writes its file only
// when the runner flushes it.
class HostSettingsStore final : public SettingsStore {
 public:
  explicit HostSettingsStore(KeyValueStorage& storage) : storage_(storage) {}
  Result<std::optional<std::string>> load(std::string_view key) override;
  Status save(std::string_view key, std::string value) override;
  Result<std::optional<std::string>> keep_damaged_copy() override;

 private:
  KeyValueStorage& storage_;
};

// Borrows a storage for loading at start-up; saving through it fails.
class ReadOnlySettingsStore final : public SettingsStore {
 public:
  explicit ReadOnlySettingsStore(const KeyValueStorage& storage) : storage_(storage) {}
  Result<std::optional<std::string>> load(std::string_view key) override;
  Status save(std::string_view key, std::string value) override;
  Result<std::optional<std::string>> keep_damaged_copy() override;

 private:
  const KeyValueStorage& storage_;
};

struct SettingsLoadError {
  enum class Kind { Storage, Invalid };
  Kind kind = Kind::Storage;
  std::string message;
  // For Invalid: where the damaged text was kept, or why it could not be.
  std::string damage_note;

  friend bool operator==(const SettingsLoadError&, const SettingsLoadError&) = default;
};

struct SettingsSaveError {
  enum class Kind { Serialization, Storage };
  Kind kind = Kind::Storage;
  std::string message;

  friend bool operator==(const SettingsSaveError&, const SettingsSaveError&) = default;
};

// The notice texts.
std::string display(const SettingsLoadError& error);
std::string display(const SettingsSaveError& error);
std::string debug(const SettingsLoadError& error);
std::string debug(const SettingsSaveError& error);

struct SettingsLoad {
  struct Missing {};
  struct Loaded {
    AppSettings settings;
  };
  struct Failed {
    SettingsLoadError error;
  };
  std::variant<Missing, Loaded, Failed> outcome;
};

struct ResolvedSettings {
  AppSettings settings;
  std::optional<std::string> load_notice;
};

SettingsLoad load_settings(SettingsStore& store);
ResolvedSettings resolve_loaded_settings(SettingsLoad load);
tl::expected<void, SettingsSaveError> save_settings(SettingsStore& store, const AppSettings& settings);

// Success: the record as handed becomes the last-saved one and the notice
// clears. Failure: the notice holds it and the last-saved record stays, so
// the next save tries again.
void record_save_outcome(std::optional<AppSettings>& last_saved, std::optional<std::string>& save_notice,
                         const AppSettings& saved, const tl::expected<void, SettingsSaveError>& outcome);

// The settings state of the application object, interface thread only.
struct SettingsState {
  AppSettings effective;
  AppSettings persisted;
  std::optional<AppSettings> last_saved;
  std::optional<std::string> load_notice;
  std::optional<std::string> save_notice;

  // Start-up: load through a read-only view of the storage (defaults without
  // one), then apply the environment overrides to the effective record.
  static SettingsState open(const KeyValueStorage* storage, const EnvironmentOverrides& overrides);
  // The same from a load already resolved.
  static SettingsState resolve(ResolvedSettings resolved, const EnvironmentOverrides& overrides);

  // Writes the persisted record into the storage when it changed since the
  // last successful save; the storage's own flush writes the file. True when
  // a record was handed to the storage, so that the flush after it may have
  // news for `note_storage_write`.
  bool save(KeyValueStorage& storage);
  // The storage's file could not be written: every record handed to it since
  // would be lost at exit. Its reason is the save notice until a write of
  // the file succeeds.
  void note_storage_write(const std::optional<std::string>& failure);
  bool file_write_failed = false;
};

}  // namespace tambrelo
