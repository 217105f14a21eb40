#pragma once
// Whole-file replacement: a reader sees the complete old file or the
// complete new one, never a partial file, even when the writer is killed.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "tambrelo/base/result.hpp"

namespace tambrelo {

enum class AtomicWrite {
  Written,
  NotWritten,  // overwrite was false and an entry already stands at the path
};

// Writes the bytes to a new ".tambrelo-storage-XXXXXX" file in the path's
// folder (created when missing), flushes it to the disk, renames it onto the
// path and flushes the folder. No temporary file is left after a failure.
// When the path is a symbolic link (a chain of them too) and overwrite is
// set, the file the link names is replaced that way, in its own folder, and
// the link stays a link; without overwrite a link counts as present.
Result<AtomicWrite> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, bool overwrite);

// Removes the temporaries a killed writer left in the folder: regular files
// named exactly like ours and untouched for at least `min_age`, so a writer
// still at work in another process keeps its file. Nothing else is touched.
// Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds min_age);

// The whole content of a file; a file that holds more than `limit` bytes
// (however it grows while read) is refused with "the file is larger than
// {limit} bytes".
Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max());

// Preferences are a few kilobytes; this is far beyond any real file.
inline constexpr std::size_t kPreferencesByteLimit = 16 * 1024 * 1024;

// True when any directory entry stands at the path, a dangling link included.
bool entry_exists(const std::filesystem::path& path);

// True when a regular file stands at the path, links followed.
bool regular_file_exists(const std::filesystem::path& path);

}  // namespace tambrelo
