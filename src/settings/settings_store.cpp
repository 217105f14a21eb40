/*
 * Carries the settings between a key-value storage and the application's state. Loading reads the
 * text, parses and normalises it, and ends as missing, loaded or failed; that outcome is then
 * reduced to a usable record plus an optional notice, and the environment overrides are applied
 * last. Saving normalises a copy, formats it and hands it to the store, after which the last-saved
 * record and the save notice are brought up to date. Two thin adapters over the storage separate
 * start-up, which only reads, from saving.
 */
#include "settings/settings_store.hpp"

#include <fmt/format.h>

#include "settings/environment_overrides.hpp"
#include "settings/settings_json.hpp"

namespace tambrelo {
namespace {

std::string_view kind_name(SettingsLoadError::Kind kind) {
  return kind == SettingsLoadError::Kind::Storage ? "Storage" : "Invalid";
}

std::string_view kind_name(SettingsSaveError::Kind kind) {
  return kind == SettingsSaveError::Kind::Storage ? "Storage" : "Serialization";
}

}  // namespace

Result<std::optional<std::string>> HostSettingsStore::load(std::string_view key) { return storage_.get_string(key); }

Status HostSettingsStore::save(std::string_view key, std::string value) {
  // The call yields no status here, so success only means that the value was handed over. A failed
  // write is learned later from `write_failure()`.
  storage_.set_string(key, std::move(value));
  return {};
}

Result<std::optional<std::string>> HostSettingsStore::keep_damaged_copy() { return storage_.keep_damaged_copy(); }

Result<std::optional<std::string>> ReadOnlySettingsStore::load(std::string_view key) {
  return storage_.get_string(key);
}

Status ReadOnlySettingsStore::save(std::string_view, std::string) {
  return fail("read-only settings store cannot persist");
}

Result<std::optional<std::string>> ReadOnlySettingsStore::keep_damaged_copy() { return storage_.keep_damaged_copy(); }

std::string display(const SettingsLoadError& error) {
  std::string text = error.kind == SettingsLoadError::Kind::Storage
                         ? fmt::format("settings storage read failed: {}", error.message)
                         : fmt::format("saved settings are invalid: {}", error.message);
  if (!error.damage_note.empty()) {
    text += "; ";
    text += error.damage_note;
  }
  return text;
}

std::string display(const SettingsSaveError& error) {
  return error.kind == SettingsSaveError::Kind::Serialization
             ? fmt::format("settings serialization failed: {}", error.message)
             : fmt::format("settings storage write failed: {}", error.message);
}

// `{:?}` quotes and escapes the strings, and the doubled braces print as single ones.
std::string debug(const SettingsLoadError& error) {
  return fmt::format("SettingsLoadError::{} {{ message: {:?}, damage_note: {:?} }}", kind_name(error.kind),
                     error.message, error.damage_note);
}

std::string debug(const SettingsSaveError& error) {
  return fmt::format("SettingsSaveError::{} {{ message: {:?} }}", kind_name(error.kind), error.message);
}

SettingsLoad load_settings(SettingsStore& store) {
  Result<std::optional<std::string>> text = store.load(kSettingsKey);
  if (!text) return {SettingsLoad::Failed{{SettingsLoadError::Kind::Storage, std::move(text.error().message), {}}}};
  if (!*text) return {SettingsLoad::Missing{}};

  Result<AppSettings> parsed = parse_settings_json(**text);
  // The parsed record owns its strings, so the raw text can be freed before the rest runs.
  text->reset();
  if (!parsed) {
    // The first save will replace the damaged text: keep it first.
    std::string note;
    // Three outcomes: an error and a kept copy each give a note, while an empty result leaves the
    // note blank, and `display` then adds nothing to the message.
    if (auto kept = store.keep_damaged_copy(); !kept) {
      note =
          fmt::format("the damaged settings could not be kept ({}) and will not be overwritten", kept.error().message);
    } else if (*kept) {
      note = fmt::format("the damaged settings were kept in {}", **kept);
    }
    return {SettingsLoad::Failed{{SettingsLoadError::Kind::Invalid, std::move(parsed.error().message), note}}};
  }
  normalize_settings(*parsed);
  return {SettingsLoad::Loaded{std::move(*parsed)}};
}

// Always yields a usable record. Missing settings are the normal first start and give the defaults
// without a notice; a failed load gives the defaults with one.
ResolvedSettings resolve_loaded_settings(SettingsLoad load) {
  if (auto* loaded = std::get_if<SettingsLoad::Loaded>(&load.outcome)) return {std::move(loaded->settings), {}};
  if (auto* failed = std::get_if<SettingsLoad::Failed>(&load.outcome)) return {AppSettings{}, display(failed->error)};
  return {AppSettings{}, {}};
}

tl::expected<void, SettingsSaveError> save_settings(SettingsStore& store, const AppSettings& settings) {
  // Normalising a copy leaves the caller's record as it is, so the stored text can differ from it:
  // a gain of 7 is written as 1.25.
  AppSettings copy = settings;
  normalize_settings(copy);
  Result<std::string> text = format_settings_json(copy);
  if (!text) {
    return tl::unexpected(SettingsSaveError{SettingsSaveError::Kind::Serialization, std::move(text.error().message)});
  }
  if (Status saved = store.save(kSettingsKey, std::move(*text)); !saved) {
    return tl::unexpected(SettingsSaveError{SettingsSaveError::Kind::Storage, std::move(saved.error().message)});
  }
  return {};
}

void record_save_outcome(std::optional<AppSettings>& last_saved, std::optional<std::string>& save_notice,
                         const AppSettings& saved, const tl::expected<void, SettingsSaveError>& outcome) {
  if (outcome) {
    last_saved = saved;
    save_notice.reset();
  } else {
    save_notice = display(outcome.error());
  }
}

SettingsState SettingsState::open(const KeyValueStorage* storage, const EnvironmentOverrides& overrides) {
  // Stays as missing when there is no storage, which leads to the defaults without a notice.
  SettingsLoad load{SettingsLoad::Missing{}};
  if (storage != nullptr) {
    ReadOnlySettingsStore store(*storage);
    load = load_settings(store);
  }
  return resolve(resolve_loaded_settings(std::move(load)), overrides);
}

SettingsState SettingsState::resolve(ResolvedSettings resolved, const EnvironmentOverrides& overrides) {
  // The overrides reach the effective record only. Saving uses the persisted one, so a value from
  // the environment is not written into the settings.
  OverriddenSettings records = apply_settings_overrides(std::move(resolved.settings), overrides);
  // The values follow the declaration order of the members. The last-saved record starts empty, so
  // the first `save` always hands a record over.
  return SettingsState{std::move(records.effective),
                       std::move(records.persisted),
                       std::nullopt,
                       std::move(resolved.load_notice),
                       std::nullopt,
                       false};
}

bool SettingsState::save(KeyValueStorage& storage) {
  if (!settings_changed(last_saved, persisted)) return false;
  HostSettingsStore store(storage);
  record_save_outcome(last_saved, save_notice, persisted, save_settings(store, persisted));
  // Must come after `record_save_outcome`, which clears the notice when the storage takes the
  // record. If the file still cannot be written, this call puts the notice back.
  note_storage_write(storage.write_failure());
  return true;
}

void SettingsState::note_storage_write(const std::optional<std::string>& failure) {
  if (failure) {
    save_notice = display(SettingsSaveError{SettingsSaveError::Kind::Storage, *failure});
  } else if (file_write_failed) {
    // Cleared only when the previous call reported a failure; otherwise a notice just set by
    // `record_save_outcome` would be wiped by an ordinary good result.
    save_notice.reset();
  }
  file_write_failed = failure.has_value();
}

}  // namespace tambrelo
