#include "tambrelo/decode/file_open.hpp"

#include <cerrno>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tambrelo {
namespace {

// O_NONBLOCK: a FIFO or device put in a sample's place must not block the
// open; it is cleared again at once (it means nothing for a regular file),
// and the caller refuses what is not a regular file.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

tl::expected<OwnedDescriptor, int> blocking_again(int fd) {
  OwnedDescriptor owned(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return tl::unexpected(errno);
  return owned;
}

// A component that turned out to be a link reads ELOOP, as openat2 reports it,
// whether the kernel said ELOOP (last component) or ENOTDIR (a folder).
int link_or(int dir, const std::string& name, int error) {
  struct stat st {};
  if (error == ENOTDIR && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return ELOOP;
  }
  return error;
}

}  // namespace

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedDescriptor::~OwnedDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<OwnedDescriptor, int> open_read_no_follow(const std::filesystem::path& path) {
  // glibc 2.36 has no openat2 wrapper.
  open_how how{};
  how.flags = kReadFlags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how));
  if (fd >= 0) return blocking_again(static_cast<int>(fd));
  int error = errno;
  if (error == ENOSYS || error == EPERM) return open_read_by_components(path);
  return tl::unexpected(error);
}

tl::expected<OwnedDescriptor, int> open_read_by_components(const std::filesystem::path& path) {
  std::string_view text = path.native();
  if (text.empty()) return tl::unexpected(ENOENT);

  OwnedDescriptor owned;
  int dir = AT_FDCWD;
  if (text.front() == '/') {
    owned = OwnedDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!owned.valid()) return tl::unexpected(errno);
    dir = owned.get();
  }
  const bool wants_folder = text.back() == '/';

  std::size_t start = 0;
  std::string name;
  while (true) {
    // Next non-empty component.
    while (start < text.size() && text[start] == '/') ++start;
    if (start >= text.size()) return tl::unexpected(EISDIR);
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    name.assign(text.substr(start, end - start));
    std::size_t next = end;
    while (next < text.size() && text[next] == '/') ++next;
    const bool last = next >= text.size();

    if (last) {
      int flags = kReadFlags | O_NOFOLLOW | (wants_folder ? O_DIRECTORY : 0);
      int fd = ::openat(dir, name.c_str(), flags);
      if (fd < 0) return tl::unexpected(link_or(dir, name, errno));
      return blocking_again(fd);
    }
    // O_PATH with O_NOFOLLOW would open a link itself; O_DIRECTORY refuses it.
    int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(link_or(dir, name, errno));
    owned = OwnedDescriptor(fd);
    dir = owned.get();
    start = next;
  }
}

}  // namespace tambrelo
