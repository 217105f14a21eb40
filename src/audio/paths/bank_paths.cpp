#include "audio/paths/bank_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

namespace tambrelo {

namespace {

// What one link-free inspection tells.
struct Entry {
  bool link = false;
  bool directory = false;
  bool regular = false;
};

Entry entry_from(const struct statx& info) noexcept {
  Entry entry;
  entry.link = S_ISLNK(info.stx_mode);
  entry.directory = S_ISDIR(info.stx_mode);
  entry.regular = S_ISREG(info.stx_mode);
  return entry;
}

// Inspects a path without following a link at its end.
tl::expected<Entry, std::error_code> inspect_path(const char* path) noexcept {
  struct statx info {};
  if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0) return tl::unexpected(last_system_error());
  return entry_from(info);
}

// Inspects what an open descriptor refers to (a link itself, for O_PATH).
tl::expected<Entry, std::error_code> inspect_descriptor(int fd) noexcept {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0) {
    return tl::unexpected(last_system_error());
  }
  return entry_from(info);
}

std::string cause_text(const std::error_code& error) { return error.message(); }

// The path without trailing "/" and "/." parts, which name the same folder
// but would make the kernel follow a link at the end ("link/" is the link's
// target).
std::string without_trailing_separators(std::string text) {
  for (;;) {
    if (text.size() > 1 && text.back() == '/') {
      text.pop_back();
    } else if (text.size() > 2 && text.ends_with("/.")) {
      text.resize(text.size() - 2);
    } else {
      return text;
    }
  }
}

}  // namespace

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::error_code last_system_error() noexcept { return {errno, std::system_category()}; }

tl::expected<std::size_t, std::error_code> read_descriptor(int fd, void* buffer, std::size_t size) noexcept {
  for (;;) {
    const ssize_t count = ::read(fd, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return tl::unexpected(last_system_error());
  }
}

tl::expected<UniqueFd, std::error_code> ResolvedBankFile::open_for_reading() const {
  // The descriptor's own entry in /proc leads to the inode it holds, not to
  // whatever the name means now.
  const std::string self = fmt::format("/proc/self/fd/{}", descriptor_.get());
  UniqueFd reading(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!reading.valid()) return tl::unexpected(last_system_error());
  return reading;
}

bool is_safe_relative_path(std::string_view path) noexcept {
  if (path.empty() || path.front() == '/') return false;
  for (char c : path) {
    if (c == '\\' || c == '\0') return false;
  }
  // A drive prefix names another root wherever such paths are read.
  const bool letter = (path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z');
  if (path.size() >= 2 && letter && path[1] == ':') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Result<ResolvedBankFile> resolve_bank_path(const std::filesystem::path& root, std::string_view relative) {
  if (!is_safe_relative_path(relative)) return fail(fmt::format("unsafe resource path: {}", relative));

  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(fmt::format("cannot inspect {}: {}", root.string(), cause_text(last_system_error())));

  std::filesystem::path so_far = root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const bool last = end == std::string_view::npos;
    const std::string component(relative.substr(start, last ? end : end - start));
    so_far /= component;

    // Open the component itself, a link included, and inspect what was opened.
    UniqueFd opened(::openat(dir.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) {
      return fail(fmt::format("cannot inspect {}: {}", so_far.string(), cause_text(last_system_error())));
    }
    auto entry = inspect_descriptor(opened.get());
    if (!entry) return fail(fmt::format("cannot inspect {}: {}", so_far.string(), cause_text(entry.error())));
    // A mount point is an ordinary folder here; only a link leads elsewhere.
    if (entry->link) {
      return fail(fmt::format("symbolic links are not allowed in the bank: {}", so_far.string()));
    }

    if (last) {
      if (!entry->regular) return fail(fmt::format("resource is not a regular file: {}", so_far.string()));
      return ResolvedBankFile(std::move(so_far), std::move(opened));
    }
    dir = std::move(opened);
    start = end + 1;
  }
}

Status require_real_directory(const std::filesystem::path& path) {
  const std::string inspected = without_trailing_separators(path.native());
  auto entry = inspect_path(inspected.c_str());
  if (!entry) return fail(fmt::format("cannot inspect directory {}: {}", path.string(), cause_text(entry.error())));
  if (entry->link || !entry->directory) {
    return fail(fmt::format("resource path must be a real directory: {}", path.string()));
  }
  return {};
}

}  // namespace tambrelo
