/*
 * Works out where the preferences file belongs and, while nothing stands there, tries to carry the
 * settings over from an older file. Folders come from absolute environment variables first, then
 * from the home folder, which falls back to the user database. The candidates are tried in order
 * until one is converted and written. A failed migration is logged and never keeps the path from
 * being returned.
 */
#include "startup/storage/preferences_path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "settings/app_settings.hpp"
#include "settings/settings_json.hpp"
#include "settings/settings_store.hpp"
#include "startup/storage/atomic_file.hpp"
#include "startup/storage/preferences_notation.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

// An empty or relative value counts as unset, so the result never depends on the working
// directory.
std::optional<std::filesystem::path> absolute_variable(const Environment& environment, std::string_view name) {
  std::optional<std::string> value = environment.get(name);
  if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> user_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed size to offer.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry is a return of 0 with found left null, so both are tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // The name lies in the local buffer, so it is copied into the path before returning.
  return std::filesystem::path(found->pw_dir);
}

// The current file's text for one older file, or why it cannot be made.
// Missing settings give none.
Result<std::optional<std::string>> migrated_text(const std::filesystem::path& candidate) {
  Result<std::string> bytes = read_file_bytes(candidate, kPreferencesByteLimit);
  if (!bytes) return fail(std::move(bytes.error().message));
  // Checked here because the parser copies raw bytes without looking at their encoding.
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  Result<PreferencesMap> entries = parse_preferences(*bytes);
  if (!entries) return fail(std::move(entries.error().message));

  auto settings_text = entries->find(kSettingsKey);
  // An empty optional is not a failure: the caller goes on to the next candidate without a
  // warning.
  if (settings_text == entries->end()) return std::nullopt;
  Result<AppSettings> settings = parse_settings_json(settings_text->second);
  if (!settings) return fail(std::move(settings.error().message));
  normalize_settings(*settings);
  Result<std::string> json = format_settings_json(*settings);
  if (!json) return fail(std::move(json.error().message));

  // Only the settings move over; every other key of the old file stays behind.
  PreferencesMap migrated;
  migrated.emplace(std::string(kSettingsKey), std::move(*json));
  Result<std::string> text = format_preferences(migrated);
  if (!text) return fail(std::move(text.error().message));
  return std::move(*text);
}

}  // namespace

std::optional<std::filesystem::path> user_home_folder(const Environment& environment) {
  if (auto home = absolute_variable(environment, "HOME")) return home;
  return user_database_home();
}

// The variable's folder is used as it is; below_home is joined to the home folder only. With
// XDG_CONFIG_HOME unset and HOME=/home/user, ".config" gives /home/user/.config.
std::optional<std::filesystem::path> xdg_folder(const Environment& environment, std::string_view variable,
                                                std::string_view below_home) {
  if (auto folder = absolute_variable(environment, variable)) return folder;
  std::optional<std::filesystem::path> home = user_home_folder(environment);
  if (!home) return std::nullopt;
  return *home / below_home;
}

std::optional<std::filesystem::path> roaming_data_folder(const Environment& environment) {
  return xdg_folder(environment, "XDG_CONFIG_HOME", ".config");
}

// Both folders are set or neither is, as they share one parent.
PreferencesFolders preferences_folders(const Environment& environment) {
  std::optional<std::filesystem::path> roaming = roaming_data_folder(environment);
  if (!roaming) return {};
  return {*roaming / kApplicationId / "data", *roaming / kLegacyApplicationId / "data"};
}

// The order is the priority, since the first successful migration wins: all names in the current
// folder come before those in the legacy one.
std::vector<std::filesystem::path> migration_candidates(const PreferencesFolders& folders) {
  std::vector<std::filesystem::path> candidates;
  for (const auto& folder : {folders.current, folders.legacy}) {
    if (!folder) continue;
    for (std::string_view name : kOlderPreferencesFileNames) candidates.push_back(*folder / name);
  }
  return candidates;
}

// None only when there is no current folder. Otherwise the target is returned even if no file
// stands there yet.
std::optional<std::filesystem::path> resolve_preferences_path(const PreferencesFolders& folders) {
  if (!folders.current) return std::nullopt;
  std::filesystem::path target = *folders.current / kPreferencesFileName;
  auto log = log_target("tambrelo::startup::storage");

  for (const std::filesystem::path& candidate : migration_candidates(folders)) {
    // Once anything stands at the target, a dangling link too, nothing more
    // is migrated.
    if (entry_exists(target)) break;
    if (!regular_file_exists(candidate)) continue;

    Result<std::optional<std::string>> text = migrated_text(candidate);
    if (!text) {
      log->warn("could not migrate Tambrelo preferences from {}: {}", candidate.string(), text.error().message);
      continue;
    }
    if (!*text) continue;
    // Without overwrite, a file another process creates after the check above is kept.
    Result<AtomicWrite> written = write_file_atomically(target, **text, false);
    if (!written) {
      log->warn("could not migrate Tambrelo preferences from {}: {}", candidate.string(), written.error().message);
      // A write can also fail after its rename, while flushing the folder. The target then exists,
      // and the check at the top of the next round ends the loop.
      continue;
    }
    // Not written: the target appeared meanwhile; the next round stops.
    if (*written == AtomicWrite::Written) break;
  }
  return target;
}

std::optional<std::filesystem::path> resolve_preferences_path() {
  return resolve_preferences_path(preferences_folders(process_environment()));
}

}  // namespace tambrelo
