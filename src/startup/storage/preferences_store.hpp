#pragma once
// The per-user preferences file as an in-memory map of texts, written back
// whole and atomically when it changed. Main thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/key_value_storage.hpp"
#include "startup/storage/preferences_notation.hpp"

namespace tambrelo {

class PreferencesStore final : public KeyValueStorage {
 public:
  // Without a path the store lives in memory only. A folder or nothing at
  // the path gives an empty store; a file that cannot be read or parsed gives
  // an empty store, a warning, and a copy of its bytes beside it.
  static PreferencesStore load(std::optional<std::filesystem::path> path);

  std::optional<std::string> get_string(std::string_view key) const override;
  void set_string(std::string_view key, std::string value) override;
  void remove(std::string_view key) override;
  // Writes the file when dirty and a path is known; problems keep the store
  // dirty, so the next flush tries again, and are warned about once each
  // until a write succeeds.
  void flush() override;
  std::optional<std::string> write_failure() const override { return write_failure_; }
  Result<std::optional<std::string>> keep_damaged_copy() const override;

  const std::optional<std::filesystem::path>& path() const { return path_; }
  const PreferencesMap& entries() const { return entries_; }
  bool dirty() const { return dirty_; }

 private:
  // What the store was loaded from, for keeping a damaged file.
  struct Source {
    std::optional<std::string> bytes;  // none when the file could not be read
  };

  PreferencesStore(std::optional<std::filesystem::path> path, PreferencesMap entries, std::optional<Source> source)
      : path_(std::move(path)), entries_(std::move(entries)), source_(std::move(source)) {}
  void failed_write(std::string warning);

  std::optional<std::filesystem::path> path_;
  PreferencesMap entries_;
  bool dirty_ = false;
  std::optional<Source> source_;
  std::optional<std::string> write_failure_;
  // Keeping a copy is not a change of the entries, so a read-only view may ask
  // for it. A request that failed blocks every write of the file until a copy
  // is made.
  mutable bool keep_pending_ = false;
  mutable std::optional<std::filesystem::path> kept_copy_;
};

// "<name>.damaged-<UTC time>" beside the file, and "-2", "-3"... when taken.
Result<std::filesystem::path> keep_damaged_file(const std::filesystem::path& path,
                                                const std::optional<std::string>& bytes);

}  // namespace tambrelo
