/*
 * Checks the path rules that stand between a manifest's text and the bytes read for it. The text
 * is judged first without touching the disk, then walked component by component below a root, and
 * the result is an open file that verify_bank_file reads through its descriptor. Folders have a
 * check of their own, with other error texts. The tests compare whole messages, so the wording and
 * the component named are part of the contract. All but the text table and the /proc test build a
 * temporary tree of their own, so no state passes between them.
 */
#include <sys/stat.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio_files/bank_file_check.hpp"
#include "audio/paths/bank_paths.hpp"
#include "bank_fixture.hpp"

namespace tambrelo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Components are compared whole, so "a..b/..." passes while "a/.." fails. A letter and a colon are
// refused just at the very start: "C:/a.ogg" and "c:a.ogg" fail, "1:/a.ogg" and "a/C:b.ogg" pass.
TEST(BankPaths, SafeRelativePaths) {
  struct Case {
    // A std::string, because two cases carry a NUL byte and need an explicit length: "a\0b.ogg" is
    // 7 bytes, and a plain literal would stop after "a".
    std::string path;
    bool safe;
  } cases[] = {
      {"a.ogg", true},
      {"a.b.ogg", true},
      {"dir/sub/a.ogg", true},
      {".hidden", true},
      {"a..b/...", true},
      {"1:/a.ogg", true},
      {"a/C:b.ogg", true},
      {"", false},
      {"a\\b.ogg", false},
      {"a//b.ogg", false},
      {"a/", false},
      {"/a.ogg", false},
      {"//server/share/a.ogg", false},
      {".", false},
      {"..", false},
      {"./a.ogg", false},
      {"a/./b.ogg", false},
      {"../a.ogg", false},
      {"a/../b.ogg", false},
      {"a/..", false},
      {"C:/a.ogg", false},
      {"c:a.ogg", false},
      {"Z:", false},
      {std::string("a\0b.ogg", 7), false},
      {std::string("a.ogg\0", 6), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << '"' << c.path << '"';
  }
}

TEST(BankPaths, ResolutionRefusesLinksAndNamesTheComponent) {
  TempDir temp;
  const fs::path root = temp.path() / "root";
  write_file(root / "dir/sub/a.ogg", "OggS");
  // The target behind the link exists, so a refusal of linked/a.ogg comes from the link and not
  // from a file that is absent.
  write_file(temp.path() / "outside/a.ogg", "OggS");
  fs::create_directories(root / "dir/folder");
  fs::create_directory_symlink(temp.path() / "outside", root / "linked");
  // This link and the next stay inside the root and are still refused: the rule is about links as
  // such, not about where they lead.
  fs::create_symlink(root / "dir/sub/a.ogg", root / "dir/link.ogg");
  fs::create_symlink(root / "dir/sub", root / "dir/sublink");

  auto found = resolve_bank_path(root, "dir/sub/a.ogg");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->path(), root / "dir/sub/a.ogg");
  EXPECT_GE(found->descriptor(), 0);

  const std::string r = root.string();
  struct Case {
    // The first two cases are refused on their text, although "../root/dir/sub/a.ogg" leads back
    // to a real file, and echo the relative path. The others name the full path up to the
    // component that stopped the walk: dir/missing for an absent folder, but a.ogg/b.ogg where a
    // regular file stands in a folder's place.
    std::string relative, error;
  } cases[] = {
      {"../root/dir/sub/a.ogg", "unsafe resource path: ../root/dir/sub/a.ogg"},
      {"dir//sub/a.ogg", "unsafe resource path: dir//sub/a.ogg"},
      {"linked/a.ogg", fmt::format("symbolic links are not allowed in the bank: {}/linked", r)},
      {"dir/sublink/a.ogg", fmt::format("symbolic links are not allowed in the bank: {}/dir/sublink", r)},
      {"dir/link.ogg", fmt::format("symbolic links are not allowed in the bank: {}/dir/link.ogg", r)},
      {"dir/missing/a.ogg", fmt::format("cannot inspect {}/dir/missing: No such file or directory", r)},
      {"dir/sub/a.ogg/b.ogg", fmt::format("cannot inspect {}/dir/sub/a.ogg/b.ogg: Not a directory", r)},
      {"dir/folder", fmt::format("resource is not a regular file: {}/dir/folder", r)},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_bank_path(root, c.relative);
    ASSERT_FALSE(resolved) << c.relative;
    EXPECT_EQ(resolved.error().message, c.error);
  }
}

// /proc is always a mount point of its own, and /proc/self a link in it: the
// mount is crossed like any folder, the link is refused under its own name.
TEST(BankPaths, MountPointsAreFoldersAndOnlyLinksAreRefused) {
  EXPECT_TRUE(require_real_directory("/proc"));
  // With "/" as the root, the walk has to step from the root file system into the one mounted at
  // /proc.
  EXPECT_TRUE(resolve_bank_path("/", "proc/version"));
  auto through_link = resolve_bank_path("/", "proc/self/status");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message, "symbolic links are not allowed in the bank: /proc/self");
  EXPECT_EQ(require_real_directory("/proc/self").error().message, "resource path must be a real directory: /proc/self");
}

TEST(BankPaths, RealDirectories) {
  TempDir temp;
  fs::create_directories(temp.path() / "real");
  write_file(temp.path() / "file", "x");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
  const std::string t = temp.path().string();

  EXPECT_TRUE(require_real_directory(temp.path() / "real"));
  // A trailing slash or "/." is accepted on a real folder, so the refusals of the same endings
  // below are due to the link or the file before them.
  EXPECT_TRUE(require_real_directory(t + "/real/"));
  EXPECT_TRUE(require_real_directory(t + "/real/./"));
  struct Case {
    // The message repeats the path as it was spelled, down to the doubled slash of "/link//". The
    // empty path is reported as not found rather than taken for the current folder.
    fs::path path;
    std::string error;
  } cases[] = {
      {temp.path() / "missing", fmt::format("cannot inspect directory {}/missing: No such file or directory", t)},
      {"", "cannot inspect directory : No such file or directory"},
      {temp.path() / "file", fmt::format("resource path must be a real directory: {}/file", t)},
      {temp.path() / "link", fmt::format("resource path must be a real directory: {}/link", t)},
      // A trailing "/" or "/." would have the kernel follow the link.
      {t + "/link/", fmt::format("resource path must be a real directory: {}/link/", t)},
      {t + "/link//", fmt::format("resource path must be a real directory: {}/link//", t)},
      {t + "/link/.", fmt::format("resource path must be a real directory: {}/link/.", t)},
      {t + "/file/", fmt::format("resource path must be a real directory: {}/file/", t)},
  };
  for (const Case& c : cases) {
    auto status = require_real_directory(c.path);
    ASSERT_FALSE(status) << c.path;
    EXPECT_EQ(status.error().message, c.error);
  }
}

// Once resolved, the file is read through its own descriptor: swapping the
// file, or a folder on its way, for a link to outside bytes afterwards
// changes nothing that is read.
TEST(BankPaths, ASwapAfterTheCheckCannotRedirectTheRead) {
  TempDir temp;
  const fs::path root = temp.path() / "root";
  // Both texts are 12 bytes long, so the size cannot tell them apart and the digest has to.
  const std::string inside = "OggS inside!";
  const std::string outside = "OggSoutside!";
  write_file(root / "dir/sample.ogg", inside);
  write_file(temp.path() / "outside/sample.ogg", outside);
  const std::string inside_digest = test::sha256_hex(inside);
  const std::string outside_digest = test::sha256_hex(outside);

  auto file_swapped = resolve_bank_path(root, "dir/sample.ogg");
  ASSERT_TRUE(file_swapped);
  // A rename moves the name and leaves the open descriptor on the same file, which is what the
  // next check relies on.
  fs::rename(root / "dir/sample.ogg", temp.path() / "kept.ogg");
  fs::create_symlink(temp.path() / "outside/sample.ogg", root / "dir/sample.ogg");
  EXPECT_TRUE(verify_bank_file(*file_swapped, inside.size(), inside_digest, true));
  // The outside digest is refused on the same handle, which shows that the link now at that name
  // was not followed. The message still gives the path as it was resolved.
  EXPECT_EQ(verify_bank_file(*file_swapped, outside.size(), outside_digest, true).error().message,
            fmt::format("bank file SHA-256 mismatch: {}/dir/sample.ogg", root.string()));
  EXPECT_EQ(resolve_bank_path(root, "dir/sample.ogg").error().message,
            fmt::format("symbolic links are not allowed in the bank: {}/dir/sample.ogg", root.string()));

  // Removes the link, not its target, and puts the real file back so that the second half starts
  // from a clean tree.
  fs::remove(root / "dir/sample.ogg");
  fs::rename(temp.path() / "kept.ogg", root / "dir/sample.ogg");
  auto folder_swapped = resolve_bank_path(root, "dir/sample.ogg");
  ASSERT_TRUE(folder_swapped);
  fs::rename(root / "dir", temp.path() / "old-dir");
  // The outside folder holds a sample.ogg as well, so a read that went by path again would find a
  // file there, with the wrong bytes.
  fs::create_directory_symlink(temp.path() / "outside", root / "dir");
  EXPECT_TRUE(verify_bank_file(*folder_swapped, inside.size(), inside_digest, true));
  // The walk stops at the folder, the first link it meets, and never gets as far as the file name.
  EXPECT_EQ(resolve_bank_path(root, "dir/sample.ogg").error().message,
            fmt::format("symbolic links are not allowed in the bank: {}/dir", root.string()));
}

}  // namespace
}  // namespace tambrelo
