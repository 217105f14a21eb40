/*
 * Runs the file writer and the two existence checks against real files, folders and links below
 * the fixture's root. The tests look at the returned result, the bytes and links left behind, and
 * leftovers, which they find by the start of a temporary file's name. The last test forks a
 * process that rewrites one file without pause and kills it at varying moments, to show that the
 * file stays whole.
 */
#include "startup/storage/atomic_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage_fixture.hpp"

namespace tambrelo {
namespace {

using test::StorageTest;
using AtomicFileTest = StorageTest;

// Must match the names write_file_atomically gives its temporaries. With a different prefix the
// checks for an empty list would pass without proving anything; only the killed-writer test, which
// needs to find some, would fail.
constexpr std::string_view kTemporaryPrefix = ".tambrelo-storage-";

TEST_F(AtomicFileTest, WritesCreatesFoldersAndLeavesNoTemporaryFile) {
  std::filesystem::path path = root() / "a" / "b" / "file";
  EXPECT_EQ(write_file_atomically(path, "first", true), AtomicWrite::Written);
  EXPECT_EQ(read(path), "first");
  // Empty text is a write like another: it replaces the old bytes and is not skipped.
  EXPECT_EQ(write_file_atomically(path, "", true), AtomicWrite::Written);
  EXPECT_EQ(read(path), "");
  EXPECT_TRUE(names_with_prefix(path.parent_path(), kTemporaryPrefix).empty());
}

// NotWritten is a successful result, not an error. A link to a missing target counts as an
// existing entry too; a writer that followed it would create the target.
TEST_F(AtomicFileTest, WithoutOverwriteAnExistingEntryIsLeftAlone) {
  std::filesystem::path path = root() / "file";
  EXPECT_EQ(write_file_atomically(path, "old", false), AtomicWrite::Written);
  EXPECT_EQ(write_file_atomically(path, "new", false), AtomicWrite::NotWritten);
  EXPECT_EQ(read(path), "old");

  std::filesystem::path link = root() / "dangling";
  std::filesystem::create_symlink(root() / "nowhere", link);
  EXPECT_EQ(write_file_atomically(link, "new", false), AtomicWrite::NotWritten);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(root() / "nowhere"));
  EXPECT_TRUE(names_with_prefix(root(), kTemporaryPrefix).empty());
}

// A dotfile folder's link stays a link: what it names is replaced.
TEST_F(AtomicFileTest, OverwriteReplacesTheFileALinkNamesAndKeepsTheLink) {
  std::filesystem::path target = root() / "target";
  write(target, "old");
  std::filesystem::path link = root() / "link";
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(write_file_atomically(link, "new", true), AtomicWrite::Written);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(target), "new");
  EXPECT_TRUE(names_with_prefix(root(), kTemporaryPrefix).empty());
}

// A save through a link that fails keeps the link and leaves no temporary
// file in the target's folder nor in the link's.
TEST_F(AtomicFileTest, AFailedSaveThroughALinkLeavesNoTemporaryFile) {
  const std::filesystem::path elsewhere = root() / "elsewhere";
  const std::filesystem::path links = root() / "links";
  write(elsewhere / "busy" / "inside", "x");
  write(elsewhere / "blocker", "x");
  std::filesystem::create_directories(links);
  struct Case {
    const char* what;
    std::filesystem::path points_at;
    std::string_view message_start;
  } cases[] = {
      {"a non-empty folder", elsewhere / "busy", "cannot replace "},
      {"the same, named relatively", "../elsewhere/busy", "cannot replace "},
      {"a file in place of the target's folder", elsewhere / "blocker" / "prefs", "cannot create folder "},
  };
  for (const Case& c : cases) {
    const std::filesystem::path link = links / "prefs";
    // Takes away the link of the round before, not what it points at; in the first round there is
    // nothing to remove.
    std::filesystem::remove(link);
    // The target is stored as given, so the relative one is resolved from the link's own folder:
    // links/../elsewhere/busy is elsewhere/busy.
    std::filesystem::create_symlink(c.points_at, link);
    const Result<AtomicWrite> result = write_file_atomically(link, "bytes", true);
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << c.what << ": " << result.error().message;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.what;
    EXPECT_EQ(std::filesystem::read_symlink(link), c.points_at) << c.what;
    for (const std::filesystem::path& folder : {elsewhere, elsewhere / "busy", links}) {
      EXPECT_TRUE(names_with_prefix(folder, kTemporaryPrefix).empty()) << c.what << " in " << folder;
    }
  }
  EXPECT_EQ(read(elsewhere / "busy" / "inside"), "x");
}

TEST_F(AtomicFileTest, FailuresReportTheCauseAndLeaveNoTemporaryFile) {
  // A file where the folder should be.
  write(root() / "blocker", "x");
  Result<AtomicWrite> blocked = write_file_atomically(root() / "blocker" / "file", "bytes", true);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("cannot create folder ")) << blocked.error().message;

  // A non-empty folder at the target refuses the rename.
  std::filesystem::path busy = root() / "busy";
  write(busy / "inside", "x");
  // The same target gives an error with overwrite and NotWritten without it, since a folder is an
  // existing entry as well.
  for (bool overwrite : {true, false}) {
    Result<AtomicWrite> refused = write_file_atomically(busy, "bytes", overwrite);
    if (overwrite) {
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().message.starts_with("cannot replace ")) << refused.error().message;
    } else {
      EXPECT_EQ(refused, AtomicWrite::NotWritten);
    }
  }
  EXPECT_TRUE(names_with_prefix(root(), kTemporaryPrefix).empty());
  EXPECT_EQ(read(busy / "inside"), "x");
}

// entry_exists looks at the entry itself, so a dangling link counts; regular_file_exists wants a
// regular file, so neither that link nor a folder does.
TEST_F(AtomicFileTest, EntryTests) {
  std::filesystem::create_symlink(root() / "nowhere", root() / "dangling");
  EXPECT_TRUE(entry_exists(root() / "dangling"));
  EXPECT_FALSE(regular_file_exists(root() / "dangling"));
  EXPECT_TRUE(entry_exists(root()));
  EXPECT_FALSE(regular_file_exists(root()));
  EXPECT_FALSE(entry_exists(root() / "missing"));
}

// A writer killed at any moment leaves the old file or the new one whole.
TEST_F(AtomicFileTest, AKilledWriterNeverLeavesATornFile) {
  std::filesystem::path path = root() / "prefs";
  // The two texts have equal length, so a mixture of them could still have the right size;
  // comparing the bytes is what shows it.
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024, 'b');
  write(path, a);

  const std::regex temporary_name(R"(\.tambrelo-storage-[A-Za-z0-9]{6})");
  int killed_mid_write = 0;
  // The delays before the kill run from 500 microseconds in round 0 to 20040 in round 20; round 21
  // wraps around to 500 + 20517 - 20000 = 1017.
  for (int round = 0; round < 40; ++round) {
    // The kill schedule counts from the writer's first write, not from the
    // fork: a forked child can take long to start (a loaded machine, a
    // sanitizer's shadow memory), and a kill before it writes proves nothing.
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0) << std::strerror(errno);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(started[0]);
      // The child leaves this loop only by _exit or by the kill, so it never runs the rest of the
      // test or the parent's cleanup.
      for (int i = 0;; ++i) {
        if (i == 0 && ::write(started[1], "w", 1) != 1) ::_exit(4);
        if (!write_file_atomically(path, i % 2 == 0 ? b : a, true)) ::_exit(3);
      }
    }
    ::close(started[1]);
    // With the parent's write end closed, a child that dies early ends the pipe: poll wakes, read
    // returns 0, and signalled is false without waiting out the minute.
    pollfd begun{started[0], POLLIN, 0};
    const int ready = ::poll(&begun, 1, 60'000);
    char byte = 0;
    const bool signalled = ready == 1 && ::read(started[0], &byte, 1) == 1;
    ::close(started[0]);
    // The assertion below leaves the test at once, so the child is killed and reaped first.
    if (!signalled) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(signalled) << "the writer did not begin within a minute";
    ::usleep(static_cast<useconds_t>(500 + (round * 977) % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";

    std::string bytes = read(path);
    ASSERT_TRUE(bytes == a || bytes == b) << "torn file of " << bytes.size() << " bytes in round " << round;
    // What a killed writer leaves is only its own temporary file.
    for (const std::string& name : names_with_prefix(root(), kTemporaryPrefix)) {
      EXPECT_TRUE(std::regex_match(name, temporary_name)) << name;
      // Removed so that the next round does not count it again.
      std::filesystem::remove(root() / name);
      ++killed_mid_write;
    }
  }
  EXPECT_GT(killed_mid_write, 0) << "no kill landed during a write";
}

}  // namespace
}  // namespace tambrelo
