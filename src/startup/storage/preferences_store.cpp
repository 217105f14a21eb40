/*
 * Keeps preferences in a map and writes the whole map back to one file when asked. load sweeps out
 * old temporaries, then reads, checks and parses the file; a file it cannot use gives an empty
 * map, and its content is put aside in a copy. Setting and removing entries only mark the store
 * dirty, and flush does the disk work. A flush that fails leaves the dirty mark, so the next one
 * starts again from the first step.
 */
#include "startup/storage/preferences_store.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include <fmt/format.h>

#include "startup/storage/atomic_file.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

// A save takes milliseconds; a temporary this old belongs to no live writer.
constexpr std::chrono::seconds kStaleTemporaryAge{60};

auto storage_log() { return log_target("tambrelo::startup::storage"); }

// The stamp is 16 characters long, so 32 bytes hold it with its terminator. It changes once a
// second: two copies made within the same second get the same stamp, and keep_damaged_file then
// needs its numbered names.
std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

// Tries base, then base-2 up to base-100, and moves on only when a name is taken; another error
// ends the search at once. With bytes it writes a new file, without them it makes a hard link to
// the file itself.
Result<std::filesystem::path> keep_damaged_file(const std::filesystem::path& path,
                                                const std::optional<std::string>& bytes) {
  std::string base = path.string() + ".damaged-" + utc_stamp();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::filesystem::path copy = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
    if (bytes) {
      Result<AtomicWrite> written = write_file_atomically(copy, *bytes, false);
      if (!written) return fail(std::move(written.error().message));
      if (*written == AtomicWrite::Written) return copy;
    } else {
      // Bytes that cannot be read can still be kept: another name for the
      // same file survives the replacement of the original name.
      if (::link(path.c_str(), copy.c_str()) == 0) return copy;
      if (errno != EEXIST) return fail(fmt::format("cannot link {}: {}", copy.string(), std::strerror(errno)));
    }
  }
  return fail(fmt::format("every name like {} is taken", base));
}

PreferencesStore PreferencesStore::load(std::optional<std::filesystem::path> path) {
  if (path) {
    std::filesystem::path folder = path->has_parent_path() ? path->parent_path() : ".";
    // The sweep comes before the check for the file, so leftovers go even when there is no
    // preferences file.
    if (std::size_t removed = remove_stale_temporaries(folder, kStaleTemporaryAge); removed > 0) {
      storage_log()->info("removed {} temporary file(s) left by an interrupted save in {}", removed, folder.string());
    }
  }
  // No source is recorded here, so keep_damaged_copy later finds nothing to keep and succeeds with
  // an empty result.
  if (!path || !regular_file_exists(*path)) return PreferencesStore(std::move(path), {}, std::nullopt);

  Result<std::string> bytes = read_file_bytes(*path, kPreferencesByteLimit);
  std::optional<std::string> problem;
  if (!bytes) {
    problem = fmt::format("could not read Tambrelo preferences: {}", bytes.error().message);
  } else if (!is_valid_utf8(*bytes)) {
    problem = "could not read Tambrelo preferences: stream did not contain valid UTF-8";
  } else if (Result<PreferencesMap> entries = parse_preferences(*bytes); !entries) {
    problem = fmt::format("could not parse Tambrelo preferences: {}", entries.error().message);
  } else {
    // The bytes are held for a file that parsed too: keep_damaged_copy can still save the text as
    // it was loaded after the entries have changed.
    return PreferencesStore(std::move(path), std::move(*entries), Source{std::move(*bytes)});
  }

  storage_log()->warn("{}", *problem);
  // Bytes that were read but are not UTF-8 or do not parse are passed on; a failed read gives
  // none, which makes keep_damaged_file link instead of write.
  std::optional<std::string> kept_bytes = bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
  PreferencesStore store(std::move(path), {}, Source{std::move(kept_bytes)});
  // Keep the damaged file before any flush can replace it.
  if (Result<std::optional<std::string>> kept = store.keep_damaged_copy(); !kept) {
    storage_log()->warn("could not keep a copy of the damaged Tambrelo preferences: {}", kept.error().message);
  }
  return store;
}

std::optional<std::string> PreferencesStore::get_string(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void PreferencesStore::set_string(std::string_view key, std::string value) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // An equal value does not mark the store dirty, so setting it again causes no write.
    if (it->second == value) return;
    it->second = std::move(value);
  } else {
    entries_.emplace(std::string(key), std::move(value));
  }
  dirty_ = true;
}

void PreferencesStore::remove(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  entries_.erase(it);
  dirty_ = true;
}

// The first copy is remembered, so later calls return its name and make no second file. A failure
// sets keep_pending_, which holds back flush until a copy succeeds.
Result<std::optional<std::string>> PreferencesStore::keep_damaged_copy() const {
  if (kept_copy_) return kept_copy_->string();
  if (!path_ || !source_) return std::nullopt;
  Result<std::filesystem::path> kept = keep_damaged_file(*path_, source_->bytes);
  if (!kept) {
    keep_pending_ = true;
    return fail(std::move(kept.error().message));
  }
  keep_pending_ = false;
  kept_copy_ = std::move(*kept);
  storage_log()->warn("kept a copy of the damaged Tambrelo preferences in {}", kept_copy_->string());
  return kept_copy_->string();
}

void PreferencesStore::failed_write(std::string warning) {
  // Every flush retries; the same failure is told once.
  if (warning != write_failure_) storage_log()->warn("{}", warning);
  write_failure_ = std::move(warning);
}

void PreferencesStore::flush() {
  if (!dirty_ || !path_) return;

  if (path_->has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path_->parent_path(), ec);
    if (ec) return failed_write(fmt::format("could not create Tambrelo preferences directory: {}", ec.message()));
  }
  Result<std::string> text = format_preferences(entries_);
  if (!text) return failed_write(fmt::format("could not serialize Tambrelo preferences: {}", text.error().message));
  // A damaged file is replaced only once a copy of it exists.
  if (keep_pending_) {
    if (Result<std::optional<std::string>> kept = keep_damaged_copy(); !kept) {
      return failed_write(fmt::format("could not save Tambrelo preferences: the damaged file could not be kept: {}",
                                      kept.error().message));
    }
  }
  if (Result<AtomicWrite> written = write_file_atomically(*path_, *text, true); !written) {
    return failed_write(fmt::format("could not save Tambrelo preferences: {}", written.error().message));
  }
  if (write_failure_) storage_log()->info("saved Tambrelo preferences after an earlier failure");
  // Forgetting the failure after a success lets the same message be logged again if it returns.
  write_failure_.reset();
  dirty_ = false;
}

}  // namespace tambrelo
