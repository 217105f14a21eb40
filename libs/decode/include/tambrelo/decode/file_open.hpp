#pragma once
// Opening sample files for reading without following symbolic links in any
// component of the path, so that a path checked earlier cannot be redirected
// outside its folder by a link put in its place later.

#include <filesystem>

#include <tl/expected.hpp>

namespace tambrelo {

// Owns one open file descriptor.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int fd) noexcept : fd_(fd) {}
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.release()) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Read-only, close-on-exec, no symbolic link anywhere in the path, and an
// open that never waits (for a FIFO's writer, say); the descriptor blocks
// again once open. By openat2
// with RESOLVE_NO_SYMLINKS, or the component walk below where the kernel or
// a container filter refuses openat2. The error is the errno value (ELOOP
// for a link).
tl::expected<OwnedDescriptor, int> open_read_no_follow(const std::filesystem::path& path);

// The fallback: one openat(O_NOFOLLOW) per component, each relative to the
// descriptor of the folder before it.
tl::expected<OwnedDescriptor, int> open_read_by_components(const std::filesystem::path& path);

}  // namespace tambrelo
