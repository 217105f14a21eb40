#include "startup/storage/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tambrelo {
namespace {

std::string os_error(int code) { return std::strerror(code); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) return fail("write made no progress");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Renames without replacing; EEXIST when something stands at the target.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // File systems without the flag: a hard link fails when the target exists.
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

constexpr std::string_view kTemporaryPrefix = ".tambrelo-storage-";
constexpr std::size_t kTemporarySuffix = 6;  // what mkostemp puts in place of XXXXXX

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || name.size() != kTemporaryPrefix.size() + kTemporarySuffix) return false;
  for (char c : name.substr(kTemporaryPrefix.size())) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

Status sync_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(fmt::format("cannot open folder {}: {}", folder.string(), os_error(errno)));
  if (::fsync(fd.get()) != 0) return fail(fmt::format("cannot flush folder {}: {}", folder.string(), os_error(errno)));
  return {};
}

// A link at the path is replaced through: the file it names, at the end of
// a chain of links, is written in its own folder, and the links stay.
Result<std::filesystem::path> replaced_file(std::filesystem::path path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return fail(fmt::format("cannot read the link {}: {}", path.string(), ec.message()));
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return fail(fmt::format("cannot replace {}: {}", path.string(), os_error(ELOOP)));
}

}  // namespace

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool regular_file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<AtomicWrite> write_file_atomically(const std::filesystem::path& given, std::string_view bytes, bool overwrite) {
  // A link counts as present when nothing may be replaced; a replacement
  // goes through it.
  Result<std::filesystem::path> resolved = overwrite ? replaced_file(given) : given;
  if (!resolved) return fail(std::move(resolved.error().message));
  const std::filesystem::path& path = *resolved;
  // 1-2. The folder, created with its missing ancestors.
  std::filesystem::path folder = path.has_parent_path() && !path.parent_path().empty() ? path.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(fmt::format("cannot create folder {}: {}", folder.string(), ec.message()));

  // 3. An exclusive new temporary file; mkstemp picks another name on a
  // collision.
  std::string temporary = (folder / ".tambrelo-storage-XXXXXX").string();
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return fail(fmt::format("cannot create a temporary file in {}: {}", folder.string(), os_error(errno)));
  }
  auto discard = [&](std::string message) -> Result<AtomicWrite> {
    ::unlink(temporary.c_str());
    return fail(std::move(message));
  };

  // 4-5. All bytes, then to the disk before the name can point at them.
  if (Status written = write_all(fd.get(), bytes); !written) {
    return discard(fmt::format("cannot write {}: {}", temporary, written.error().message));
  }
  if (::fsync(fd.get()) != 0) return discard(fmt::format("cannot flush {}: {}", temporary, os_error(errno)));

  // 6. The rename is the moment of replacement.
  if (overwrite) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      return discard(fmt::format("cannot replace {}: {}", path.string(), os_error(errno)));
    }
  } else if (int error = rename_no_replace(temporary.c_str(), path.c_str()); error != 0) {
    if (error == EEXIST) {
      ::unlink(temporary.c_str());
      return AtomicWrite::NotWritten;
    }
    return discard(fmt::format("cannot rename onto {}: {}", path.string(), os_error(error)));
  }

  // The new name lasts only once the folder is on the disk too.
  if (Status synced = sync_folder(folder); !synced) return fail(std::move(synced.error().message));
  return AtomicWrite::Written;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds min_age) {
  FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) return 0;
  int listing_fd = ::dup(folder_fd.get());
  if (listing_fd < 0) return 0;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return 0;
  }
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temporary_name(entry->d_name)) continue;
    struct stat info {};
    // Not following links: a link or folder of that name is not ours.
    if (::fstatat(folder_fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_uid != ::geteuid()) continue;
    if (now - info.st_mtime < min_age.count()) continue;
    if (::unlinkat(folder_fd.get(), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t limit) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > limit - bytes.size()) {
      return fail(fmt::format("the file is larger than {} bytes", limit));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace tambrelo
