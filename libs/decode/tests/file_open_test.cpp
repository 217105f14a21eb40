/*
 * Holds two functions that open a file for reading without following symbolic links to the same
 * results: a descriptor that reads the file's content, or an errno value as the error. Both have
 * one signature, so the tests run the same table of paths or names through each by function
 * pointer. Every test builds its files in its own temporary folder.
 */
#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ogg_fixture.hpp"
#include "tambrelo/decode/file_open.hpp"

namespace tambrelo {
namespace {

// A single read of at most 64 bytes, enough for the 7 bytes the tests write; a failed read gives
// an empty string, which then fails the comparison.
std::string read_all(const OwnedDescriptor& fd) {
  std::string out(64, '\0');
  ssize_t n = ::read(fd.get(), out.data(), out.size());
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Both ways of opening must agree: openat2 and the walk used where it is refused.
TEST(FileOpen, RefusesLinksInAnyComponentBothWays) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "a" / "b");
  test::write_file_bytes(dir / "a" / "b" / "file", "content");
  std::filesystem::create_symlink(dir / "a" / "b" / "file", dir / "a" / "file-link");
  std::filesystem::create_directory_symlink(dir / "a" / "b", dir / "a" / "folder-link");

  // Doubled slashes, "." and ".." are accepted, while a link is refused with ELOOP whether it is
  // the last component or a folder on the way.
  struct Case {
    std::string path;
    int error;  // 0: opens
  } cases[] = {
      {(dir / "a" / "b" / "file").string(), 0},
      {dir.path().string() + "//a/./b//file", 0},
      {(dir / "a" / "b" / ".." / "b" / "file").string(), 0},
      {(dir / "a" / "file-link").string(), ELOOP},
      {(dir / "a" / "folder-link" / "file").string(), ELOOP},
      {(dir / "a" / "missing").string(), ENOENT},
      {(dir / "a" / "b" / "file" / "below").string(), ENOTDIR},
      {"", ENOENT},
  };
  using Open = tl::expected<OwnedDescriptor, int> (*)(const std::filesystem::path&);
  for (Open open : {Open{&open_read_no_follow}, Open{&open_read_by_components}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      auto fd = open(c.path);
      if (c.error == 0) {
        ASSERT_TRUE(fd) << fd.error();
        EXPECT_EQ(read_all(*fd), "content");
      } else {
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error(), c.error);
      }
    }
  }
}

TEST(FileOpen, RelativePathsResolveFromTheWorkingFolder) {
  test::TempDir dir;
  test::write_file_bytes(dir / "file", "content");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto walked = open_read_by_components("./file");
  auto direct = open_read_no_follow("file");
  // The working folder belongs to the whole process, so it is restored before the first ASSERT,
  // which could return early and leave later tests in this folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(walked);
  ASSERT_TRUE(direct);
  EXPECT_EQ(read_all(*walked), "content");
  EXPECT_EQ(read_all(*direct), "content");
}

// A FIFO without a writer opens at once both ways (the caller then refuses
// it), and a regular file's descriptor blocks as usual once open.
TEST(FileOpen, NeverWaitsForAFifosWriterAndHandsBackABlockingDescriptor) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  test::write_file_bytes(dir / "file", "content");
  using Open = tl::expected<OwnedDescriptor, int> (*)(const std::filesystem::path&);
  for (Open open : {Open{&open_read_no_follow}, Open{&open_read_by_components}}) {
    for (const char* name : {"fifo", "file"}) {
      SCOPED_TRACE(name);
      auto fd = open(dir / name);
      ASSERT_TRUE(fd) << fd.error();
      // Opening a FIFO for reading returns without a writer only under O_NONBLOCK, so the flag has
      // to be gone again by the time the descriptor is handed back.
      EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
    }
  }
}

}  // namespace
}  // namespace tambrelo
