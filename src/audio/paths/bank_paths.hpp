#pragma once
// Bank files are reached only through safe relative paths, resolved one
// component at a time from a descriptor of the folder before, never
// following a symbolic link (a mount point is an ordinary folder). The file
// found is kept open, so what is checked and what is read are the same file
// even if a name on the way is swapped afterwards.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

#include "tambrelo/base/result.hpp"

namespace tambrelo {

// An owned file descriptor, closed once.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// errno as an error code; its message is the operating system's text.
std::error_code last_system_error() noexcept;

// One read(2), repeated when interrupted: the byte count, 0 at the end.
tl::expected<std::size_t, std::error_code> read_descriptor(int fd, void* buffer, std::size_t size) noexcept;

// A regular file inside a bank, reached without links: the joined path (for
// messages) and a descriptor of the file itself that only inspects it.
class ResolvedBankFile {
 public:
  ResolvedBankFile(std::filesystem::path path, UniqueFd descriptor) noexcept
      : path_(std::move(path)), descriptor_(std::move(descriptor)) {}

  const std::filesystem::path& path() const noexcept { return path_; }
  int descriptor() const noexcept { return descriptor_.get(); }

  // A new descriptor for reading the very file that was resolved; the name
  // is not looked up again.
  tl::expected<UniqueFd, std::error_code> open_for_reading() const;

 private:
  std::filesystem::path path_;
  UniqueFd descriptor_;
};

// Non-empty; no backslash or NUL; "/"-separated segments, none empty, "." or
// ".."; not absolute; no drive prefix (a letter and a colon) at the start.
bool is_safe_relative_path(std::string_view path) noexcept;

// Resolves `relative` under `root` (root itself is not inspected). Errors:
// "unsafe resource path: {}", "cannot inspect {}: {}", "symbolic links are not
// allowed in the bank: {}", "resource is not a regular
// file: {}".
Result<ResolvedBankFile> resolve_bank_path(const std::filesystem::path& root, std::string_view relative);

// "cannot inspect directory {}: {}" or "resource path must be a real
// directory: {}" (a symbolic link, or not a directory; a mount point is one).
Status require_real_directory(const std::filesystem::path& path);

}  // namespace tambrelo
