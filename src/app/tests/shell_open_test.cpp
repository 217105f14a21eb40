/*
 * Runs open_external against a stub opener and compares the argument lists the stub recorded with
 * the targets passed in. The fixture gives each test its own stub folder and a regular file to
 * open. Successful opens are checked through the stub's records, refused ones through the returned
 * Status and its message. One test also reads /proc to see that finished children are reaped, so
 * it needs Linux.
 */
#include "app/shell_open.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/tests/opener_stub.hpp"

namespace tambrelo {
namespace {

namespace fs = std::filesystem;

// Children of this process that have ended but were not waited for.
int zombie_children() {
  int zombies = 0;
  const std::string self = std::to_string(::getpid());
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes have no such file, and a process may end between the
    // listing and the read; both are skipped.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one. For "42 (a) b) Z 7", close + 2 lands on "Z", then the parent
    // is "7".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self && state == "Z") ++zombies;
  }
  return zombies;
}

struct ShellOpen : ::testing::Test {
  // Must stay declared before notice, whose initializer asks the stub for its folder.
  test::OpenerStub stub;
  fs::path notice = stub.folder() / "bank" / "NOTICE";
  void SetUp() override {
    fs::create_directories(notice.parent_path());
    std::ofstream(notice) << "credits\n";
  }
};

TEST_F(ShellOpen, TheOpenerGetsTheTargetAsOneUnchangedArgument) {
  const fs::path odd = stub.folder() / "odd";
  fs::create_directories(odd);
  const std::vector<std::string> names = {"with spaces.txt",    "a&b.txt",       "a;rm -rf x.txt", "say \"hi\".txt",
                                          "$(touch pwned).txt", "`id` | cat.txt"};
  std::vector<std::string> targets{notice.string(), "https://example.org/a?b=1&c=2;d", "http://example.org/$(id)"};
  for (const std::string& n : names) {
    std::ofstream(odd / n) << "x";
    targets.push_back((odd / n).string());
  }
  for (const std::string& t : targets) {
    const Status s = open_external(t);
    EXPECT_TRUE(s) << t << ": " << s.error().message;
  }
  // The children run side by side, so their records come in any order.
  std::vector<std::vector<std::string>> calls = stub.calls(targets.size());
  std::vector<std::vector<std::string>> expected;
  expected.reserve(targets.size());
  for (const std::string& t : targets) expected.push_back({t});
  std::sort(calls.begin(), calls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
  // A shell expanding the "$(touch pwned)" name would create this file in its working directory,
  // so both likely folders are checked.
  EXPECT_FALSE(fs::exists(stub.folder() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(ShellOpen, ARelativePathIsMadeAbsoluteSoItIsNeverAnOption) {
  const fs::path before = fs::current_path();
  fs::current_path(notice.parent_path());
  std::ofstream("-n") << "x";
  const Status s = open_external("-n");
  // Restored before the assertion, which returns on failure and would leave the whole process in
  // the wrong folder.
  fs::current_path(before);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(stub.calls(1), (std::vector<std::vector<std::string>>{{(notice.parent_path() / "-n").string()}}));
}

TEST_F(ShellOpen, TheSameTargetTwiceStartsTwoChildrenAndLeavesNoZombie) {
  ASSERT_TRUE(open_external(notice.string()));
  ASSERT_TRUE(open_external(notice.string()));
  EXPECT_EQ(stub.calls(2).size(), 2u);
  int zombies = 0;
  EXPECT_TRUE(test::eventually([&] { return (zombies = zombie_children()) == 0; })) << zombies << " zombies";
}

TEST_F(ShellOpen, WhatIsNoRegularFileFailsBeforeAnythingStarts) {
  // The link leads to an existing regular file, so the refusal is for the link itself.
  fs::create_symlink(notice, stub.folder() / "link");
  fs::create_directories(stub.folder() / "folder");
  const struct {
    fs::path target;
    std::string error;
  } cases[] = {
      {stub.folder() / "missing" / "NOTICE", "No such file or directory"},
      {stub.folder() / "folder", "not a regular file"},
      {stub.folder() / "link", "not a regular file"},
      {notice / "below-a-file", "Not a directory"},
  };
  for (const auto& c : cases) {
    const Status s = open_external(c.target.string());
    ASSERT_FALSE(s) << c.target;
    EXPECT_EQ(s.error().message, c.error) << c.target;
  }
  // The explicit length keeps the bytes after the null: 6 + 1 + 4 = 11. Without it the string
  // would end at "NOTICE".
  EXPECT_FALSE(open_external(std::string("NOTICE\0.txt", 11)));
  // A start afterwards is the first one the stub sees.
  ASSERT_TRUE(open_external(notice.string()));
  EXPECT_EQ(stub.calls(1), (std::vector<std::vector<std::string>>{{notice.string()}}));
}

TEST(ShellOpenWithoutOpener, NoOpenerOnThePathIsTheSystemsNotFound) {
  test::OpenerStub empty(false);
  const fs::path notice = empty.folder() / "NOTICE";
  // The target exists, so the error below, worded like that for a missing target, cannot come from
  // the file.
  std::ofstream(notice) << "x";
  const Status s = open_external(notice.string());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "No such file or directory");
}

}  // namespace
}  // namespace tambrelo
