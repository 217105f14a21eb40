#pragma once
// Where the preferences file lives, and the one-time migration of older files
// into it. Runs at every start, before any window exists.

#include <filesystem>
#include <optional>
#include <vector>

#include "settings/environment.hpp"

namespace tambrelo {

inline constexpr std::string_view kApplicationId = "com.quorvane.Tambrelo";
inline constexpr std::string_view kLegacyApplicationId = "com.quorvane.TambreloPiano";
inline constexpr std::string_view kPreferencesFileName = "tambrelo-v3.ron";
inline constexpr std::string_view kOlderPreferencesFileNames[] = {"tambrelo-v2.ron", "tambrelo.ron"};

struct PreferencesFolders {
  std::optional<std::filesystem::path> current;  // none: the store lives in memory only
  std::optional<std::filesystem::path> legacy;
};

// $HOME when absolute, else the user database's home folder.
std::optional<std::filesystem::path> user_home_folder(const Environment& environment);

// The variable's folder when it is absolute (a relative one is ignored), else
// the home folder joined with `below_home`; none when there is no home.
std::optional<std::filesystem::path> xdg_folder(const Environment& environment, std::string_view variable,
                                                std::string_view below_home);

// $XDG_CONFIG_HOME when absolute, else $HOME/.config, else the user
// database's home folder plus .config; none when there is no home.
std::optional<std::filesystem::path> roaming_data_folder(const Environment& environment);

// The roaming folder / application identifier / "data", for both identifiers.
PreferencesFolders preferences_folders(const Environment& environment);

// Older files in the order the migration tries them.
std::vector<std::filesystem::path> migration_candidates(const PreferencesFolders& folders);

// The preferences file after migrating the first older file that holds
// settings, when no entry stands at the file's path yet. Older files are
// never changed; every problem is a warning.
std::optional<std::filesystem::path> resolve_preferences_path();
std::optional<std::filesystem::path> resolve_preferences_path(const PreferencesFolders& folders);

}  // namespace tambrelo
