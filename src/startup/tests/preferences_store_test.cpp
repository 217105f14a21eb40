/*
 * Exercises the store that holds preferences in memory and writes them back to one file. Loading
 * reads the file, puts a damaged one aside as a copy and clears stale temporaries; changes then
 * only mark the store dirty until flush replaces the file. A failed flush leaves the store dirty,
 * so the same call can be repeated once the obstacle is gone, and many tests follow that pattern:
 * block, flush, unblock, flush again. Results are checked on disk as exact bytes and through the
 * warnings the fixture collects.
 */
#include "startup/storage/preferences_store.hpp"

#include <ctime>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>

#include "storage_fixture.hpp"

namespace tambrelo {
namespace {

using test::StorageTest;
using PreferencesStoreTest = StorageTest;

// The exact bytes a flush writes for the single entry k = v: CRLF line ends, four spaces, a
// trailing comma and no line end after the brace. It therefore serves both as input to load and as
// expected output.
constexpr std::string_view kOneEntry = "{\r\n    \"k\": \"v\",\r\n}";

TEST_F(PreferencesStoreTest, WithoutAPathTheStoreLivesInMemory) {
  PreferencesStore store = PreferencesStore::load(std::nullopt);
  EXPECT_TRUE(store.entries().empty());
  store.set_string("k", "v");
  EXPECT_TRUE(store.dirty());
  // With no path there is nowhere to write. The flush is silent and the store stays dirty, while
  // the value remains readable.
  store.flush();
  EXPECT_TRUE(store.dirty());
  EXPECT_EQ(store.get_string("k"), "v");
  EXPECT_EQ(store.keep_damaged_copy(), std::nullopt);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PreferencesStoreTest, NothingReadableAtThePathGivesAnEmptyStoreWithoutWarning) {
  std::filesystem::create_directories(root() / "folder");
  std::filesystem::create_symlink(root() / "nowhere", root() / "dangling");
  // A missing file, a folder and a link to nothing are treated alike: the store starts empty and
  // clean, and no damaged copy is announced.
  for (const char* name : {"missing", "folder", "dangling"}) {
    PreferencesStore store = PreferencesStore::load(root() / name);
    EXPECT_TRUE(store.entries().empty()) << name;
    EXPECT_FALSE(store.dirty()) << name;
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PreferencesStoreTest, LoadsTheFileAndWritesOnlyRealChanges) {
  std::filesystem::path path = root() / "data" / "tambrelo-v3.ron";
  write(path, kOneEntry);
  PreferencesStore store = PreferencesStore::load(path);
  EXPECT_EQ(store.get_string("k"), "v");
  EXPECT_EQ(store.get_string("other"), std::nullopt);

  // The same text and the removal of an absent key change nothing.
  store.set_string("k", "v");
  store.remove("absent");
  EXPECT_FALSE(store.dirty());
  // With the file gone, a flush that wrote despite having no changes would show itself by bringing
  // the file back.
  std::filesystem::remove(path);
  store.flush();
  EXPECT_FALSE(std::filesystem::exists(path));

  store.set_string("k", "w");
  // Set after k but written before it: the entries come out sorted by key, not in the order they
  // were set.
  store.set_string("a", "1");
  store.flush();
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(read(path), "{\r\n    \"a\": \"1\",\r\n    \"k\": \"w\",\r\n}");

  store.remove("a");
  store.remove("k");
  EXPECT_TRUE(store.dirty());
  store.flush();
  // An empty store is written as two bare braces without a line break, and the file is not
  // deleted.
  EXPECT_EQ(read(path), "{}");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PreferencesStoreTest, FlushCreatesTheFoldersItNeeds) {
  std::filesystem::path path = root() / "config" / "app" / "data" / "tambrelo-v3.ron";
  PreferencesStore store = PreferencesStore::load(path);
  store.set_string("k", "v");
  store.flush();
  EXPECT_EQ(read(path), kOneEntry);
}

TEST_F(PreferencesStoreTest, DamagedFileIsKeptBesideItBeforeAnythingReplacesIt) {
  // The first case is text that does not parse, the second bytes that are not UTF-8, the third a
  // file one byte over the limit. The parse position counts from 1: in {"k": "v",,} the second
  // comma is column 11, where a key should start.
  struct Case {
    std::string bytes;
    std::string warning;
  } cases[] = {
      {"{\"k\": \"v\",,}", "could not parse Tambrelo preferences: expected a string key at line 1 column 11"},
      {"{\"k\": \"\xFF\"}", "could not read Tambrelo preferences: stream did not contain valid UTF-8"},
      // Beyond the size limit the file is not read at all, and kept as a link.
      {std::string(kPreferencesByteLimit + 1, ' '),
       "could not read Tambrelo preferences: the file is larger than 16777216 bytes"},
  };
  // The copy's name carries a UTC time to the second, with a number appended when that name is
  // already taken.
  const std::regex copy_name(R"(tambrelo-v3\.ron\.damaged-\d{8}T\d{6}Z(-\d+)?)");
  for (const Case& c : cases) {
    // The loop variable refers into the array, so subtracting the array's start gives the case's
    // index and thus folders 0, 1 and 2. Taking c by value would make this subtraction
    // meaningless.
    std::filesystem::path folder = root() / std::to_string(&c - cases);
    std::filesystem::path path = folder / "tambrelo-v3.ron";
    write(path, c.bytes);
    std::size_t before = warnings().size();

    PreferencesStore store = PreferencesStore::load(path);
    EXPECT_TRUE(store.entries().empty());
    // Two warnings per load, in this order: why the file was refused, then where the copy went.
    // ASSERT guards the indexing below.
    ASSERT_EQ(warnings().size(), before + 2);
    EXPECT_EQ(warnings()[before], c.warning);

    // The copy is already there after load, before a change or a flush could touch the original.
    std::vector<std::string> copies = names_with_prefix(folder, "tambrelo-v3.ron.damaged-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(std::regex_match(copies[0], copy_name)) << copies[0];
    EXPECT_EQ(warnings()[before + 1],
              "kept a copy of the damaged Tambrelo preferences in " + (folder / copies[0]).string());
    EXPECT_EQ(read(folder / copies[0]), c.bytes);
    EXPECT_EQ(read(path), c.bytes) << "loading changes nothing";

    store.set_string("k", "v");
    store.flush();
    EXPECT_EQ(read(path), kOneEntry);
    // This matters most for the oversized file, whose copy is a link to the same data. It keeps
    // its old content because flush puts a new file at the path; writing into the existing file
    // would have changed the copy too.
    EXPECT_EQ(read(folder / copies[0]), c.bytes);
  }
}

TEST_F(PreferencesStoreTest, ACopyThatCannotBeMadeBlocksTheReplacement) {
  std::filesystem::path path = root() / "tambrelo-v3.ron";
  const std::string damaged = "{ broken";
  write(path, damaged);
  // Every name the copy could take during the next seconds is taken.
  std::vector<std::filesystem::path> blockers;
  std::time_t now = std::time(nullptr);
  // Covers the current second and the three after it, 4 × 100 = 400 names in total. The load below
  // has to fall within these four seconds for the test to hold.
  for (std::time_t t = now; t < now + 4; ++t) {
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string base = path.string() + ".damaged-" + stamp;
    for (int i = 1; i <= 100; ++i) {
      // The first name has no number and the next ones run from -2 to -100, the sequence the store
      // tries before it gives up.
      blockers.emplace_back(i == 1 ? base : base + "-" + std::to_string(i));
      std::filesystem::create_directory(blockers.back());
    }
  }

  PreferencesStore store = PreferencesStore::load(path);
  ASSERT_EQ(warnings().size(), 2u);
  EXPECT_TRUE(warnings()[1].starts_with("could not keep a copy of the damaged Tambrelo preferences: every name like "))
      << warnings()[1];
  store.set_string("k", "v");
  store.flush();
  // Losing the new entry's write is preferred to losing the damaged file: the change stays in
  // memory, marked dirty, and the file keeps its bytes.
  EXPECT_TRUE(store.dirty());
  EXPECT_EQ(read(path), damaged);
  EXPECT_TRUE(warnings().back().starts_with(
      "could not save Tambrelo preferences: the damaged file could not be kept: every name like "))
      << warnings().back();

  for (const auto& blocker : blockers) std::filesystem::remove(blocker);
  // The store still remembers that the file has no copy. This flush makes the copy first and
  // replaces the file afterwards, as the single copy with the old bytes shows below.
  store.flush();
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(read(path), kOneEntry);
  std::vector<std::string> copies = names_with_prefix(root(), "tambrelo-v3.ron.damaged-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read(root() / copies[0]), damaged);
}

TEST_F(PreferencesStoreTest, AHealthyFileIsCopiedOnRequestOnce) {
  std::filesystem::path path = root() / "tambrelo-v3.ron";
  write(path, kOneEntry);
  PreferencesStore store = PreferencesStore::load(path);
  // Going through a const reference to the interface shows that a copy can be requested by code
  // that sees no more than KeyValueStorage.
  const KeyValueStorage& view = store;
  Result<std::optional<std::string>> first = view.keep_damaged_copy();
  // Two layers have to hold a value: the result says that copying did not fail, the optional
  // inside it that there was something to copy.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(read(**first), kOneEntry);
  // The second request answers with the first copy's path instead of making another one.
  EXPECT_EQ(view.keep_damaged_copy(), first);
  EXPECT_EQ(names_with_prefix(root(), "tambrelo-v3.ron.damaged-").size(), 1u);
  // A store that was not loaded from a file has nothing to keep.
  EXPECT_EQ(PreferencesStore::load(root() / "missing").keep_damaged_copy(), std::nullopt);
}

TEST_F(PreferencesStoreTest, FailedFlushesWarnKeepTheStoreDirtyAndRetry) {
  // The folder cannot be created while a file stands in its place.
  std::filesystem::path blocked = root() / "blocked" / "tambrelo-v3.ron";
  // A regular file with the folder's name makes creating the folder fail.
  write(root() / "blocked", "x");
  PreferencesStore store = PreferencesStore::load(blocked);
  store.set_string("k", "v");
  store.flush();
  EXPECT_TRUE(store.dirty());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_TRUE(warnings()[0].starts_with("could not create Tambrelo preferences directory: ")) << warnings()[0];
  std::filesystem::remove(root() / "blocked");
  store.flush();
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(read(blocked), kOneEntry);

  // A flush that fails again says nothing new; the reason stays readable.
  write(root() / "blocked2", "x");
  PreferencesStore again = PreferencesStore::load(root() / "blocked2" / "tambrelo-v3.ron");
  again.set_string("k", "v");
  // Counted after load, so that the difference below belongs to the flushes alone.
  const std::size_t told = warnings().size();
  again.flush();
  again.flush();
  again.flush();
  // Three failures for the same reason give one warning. The caller can still learn the reason
  // from write_failure, which a successful flush clears.
  EXPECT_EQ(warnings().size(), told + 1);
  ASSERT_TRUE(again.write_failure().has_value());
  EXPECT_TRUE(again.write_failure()->starts_with("could not create Tambrelo preferences directory: "));
  std::filesystem::remove(root() / "blocked2");
  again.flush();
  EXPECT_FALSE(again.write_failure().has_value());
  EXPECT_FALSE(again.dirty());

  // A non-empty folder at the path refuses the rename.
  std::filesystem::path busy = root() / "busy";
  // The path itself is a folder with something in it. Loading it gives an empty store, and a
  // rename cannot put a file over a non-empty folder.
  write(busy / "inside", "x");
  PreferencesStore refused = PreferencesStore::load(busy);
  refused.set_string("k", "v");
  refused.flush();
  EXPECT_TRUE(refused.dirty());
  EXPECT_TRUE(warnings().back().starts_with("could not save Tambrelo preferences: cannot replace "))
      << warnings().back();
  // The temporary had been written by the time the rename failed, so it has to be removed on that
  // path too.
  EXPECT_TRUE(names_with_prefix(root(), ".tambrelo-storage-").empty());
  std::filesystem::remove_all(busy);
  refused.flush();
  EXPECT_FALSE(refused.dirty());
  EXPECT_EQ(read(busy), kOneEntry);

  // Text that is not UTF-8 cannot be written in the notation.
  PreferencesStore invalid = PreferencesStore::load(root() / "invalid.ron");
  // set_string accepts the bytes; they are refused when the flush formats the entries, before a
  // file is created.
  invalid.set_string("k", "\xFF");
  invalid.flush();
  EXPECT_TRUE(invalid.dirty());
  EXPECT_EQ(warnings().back(), "could not serialize Tambrelo preferences: the entry \"k\" is not valid UTF-8");
  EXPECT_FALSE(std::filesystem::exists(root() / "invalid.ron"));
}

// A preferences file that is a symbolic link (a dotfile folder's) is written
// through: the file it names is replaced in its own folder, and the link
// stays a link to it.
TEST_F(PreferencesStoreTest, ALinkedFileIsReplacedThroughTheLink) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it points at
    std::string target;                                      // the file, under root()
  };
  const std::string dotfiles = (root() / "dotfiles").string();
  const std::vector<Case> cases = {
      {"absolute", {{"data/tambrelo-v3.ron", dotfiles + "/prefs.ron"}}, "dotfiles/prefs.ron"},
      {"relative", {{"data/tambrelo-v3.ron", "../dotfiles/prefs.ron"}}, "dotfiles/prefs.ron"},
      {"chain",
       {{"data/tambrelo-v3.ron", "../middle/link.ron"}, {"middle/link.ron", "../dotfiles/prefs.ron"}},
       "dotfiles/prefs.ron"},
      {"dangling", {{"data/tambrelo-v3.ron", "../dotfiles/new.ron"}}, "dotfiles/new.ron"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the same link names, and create_symlink fails on an existing name, so the
    // three folders are cleared each time.
    std::filesystem::remove_all(root() / "data");
    std::filesystem::remove_all(root() / "middle");
    std::filesystem::remove_all(root() / "dotfiles");
    std::filesystem::create_directories(root() / "dotfiles");
    // Left out for the dangling case, where the flush has to create the file that the link names.
    if (c.target == "dotfiles/prefs.ron") write(root() / c.target, "{}");
    for (const auto& [link, points_at] : c.links) {
      std::filesystem::create_directories((root() / link).parent_path());
      std::filesystem::create_symlink(points_at, root() / link);
    }
    const std::filesystem::path path = root() / "data" / "tambrelo-v3.ron";
    PreferencesStore store = PreferencesStore::load(path);
    store.set_string("k", "v");
    store.flush();
    EXPECT_FALSE(store.dirty());
    EXPECT_FALSE(store.write_failure().has_value()) << store.write_failure().value_or("");
    for (const auto& [link, points_at] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(root() / link)) << link;
      // Compares the stored text of the link, so a relative link that was rewritten as an absolute
      // one would fail even though it leads to the same file.
      EXPECT_EQ(std::filesystem::read_symlink(root() / link).string(), points_at);
    }
    EXPECT_EQ(read(root() / c.target), kOneEntry);
    EXPECT_EQ(read(path), kOneEntry);
    for (const char* folder : {"data", "middle", "dotfiles"}) {
      EXPECT_TRUE(names_with_prefix(root() / folder, ".tambrelo-storage-").empty()) << folder;
    }
  }
  // A loop of links is refused, and both links stay.
  std::filesystem::remove_all(root() / "data");
  std::filesystem::create_directories(root() / "data");
  // a.ron points to b.ron and b.ron back to a.ron, so following them never reaches a file. The
  // flush has to give up with the system's error instead of replacing one of the links.
  std::filesystem::create_symlink("b.ron", root() / "data" / "a.ron");
  std::filesystem::create_symlink("a.ron", root() / "data" / "b.ron");
  PreferencesStore looped = PreferencesStore::load(root() / "data" / "a.ron");
  looped.set_string("k", "v");
  looped.flush();
  EXPECT_TRUE(looped.dirty());
  ASSERT_TRUE(looped.write_failure().has_value());
  EXPECT_NE(looped.write_failure()->find("Too many levels of symbolic links"), std::string::npos)
      << *looped.write_failure();
  EXPECT_TRUE(std::filesystem::is_symlink(root() / "data" / "a.ron"));
  EXPECT_TRUE(std::filesystem::is_symlink(root() / "data" / "b.ron"));
}

// A writer killed between creating its temporary and renaming it leaves the
// temporary behind; opening the store removes such leftovers, and only those.
TEST_F(PreferencesStoreTest, OpeningRemovesOnlyStaleTemporariesOfOurOwnName) {
  const std::filesystem::path folder = root() / "data";
  // Sets access and modification time to a moment in the past. AT_SYMLINK_NOFOLLOW changes the
  // link itself; without it, ageing the link below would alter notes.txt and leave the link
  // looking new.
  const auto age = [](const std::filesystem::path& path, std::time_t seconds) {
    const struct timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // A name has to match and the file has to be old enough. A file aged 61 seconds goes and one
  // aged 5 stays, so the limit lies between them. The name needs the leading dot and exactly six
  // letters or digits at the end, the part mkostemp fills in.
  struct Entry {
    const char* name;
    std::time_t age_seconds;
    bool removed;
  };
  const Entry entries[] = {
      {".tambrelo-storage-Ab3xZ9", 3600, true},   {".tambrelo-storage-000000", 61, true},
      {".tambrelo-storage-fresh1", 5, false},  // a save under way in another process
      {".tambrelo-storage-abc", 3600, false},  // not a name mkostemp makes
      {".tambrelo-storage-abcdefg", 3600, false}, {".tambrelo-storage-ab.cde", 3600, false},
      {"tambrelo-storage-abcdef", 3600, false},   {"notes.txt", 3600, false},
  };
  for (const Entry& entry : entries) {
    write(folder / entry.name, "left over");
    age(folder / entry.name, entry.age_seconds);
  }
  // A folder and a link of our name are not ours to remove.
  std::filesystem::create_directories(folder / ".tambrelo-storage-folder");
  age(folder / ".tambrelo-storage-folder", 3600);
  std::filesystem::create_symlink(folder / "notes.txt", folder / ".tambrelo-storage-linked");
  age(folder / ".tambrelo-storage-linked", 3600);

  // Loading alone does the clearing; no change or flush is needed.
  PreferencesStore store = PreferencesStore::load(folder / "tambrelo-v3.ron");
  EXPECT_TRUE(store.entries().empty());
  for (const Entry& entry : entries) {
    // symlink_status looks at the entry itself and does not follow links.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder / entry.name)), !entry.removed)
        << entry.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / ".tambrelo-storage-folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / ".tambrelo-storage-linked"));
  EXPECT_EQ(read(folder / "notes.txt"), "left over");
  EXPECT_TRUE(warnings().empty());

  // A folder that does not exist yet is no error.
  PreferencesStore elsewhere = PreferencesStore::load(root() / "missing" / "tambrelo-v3.ron");
  EXPECT_TRUE(elsewhere.entries().empty());
}

}  // namespace
}  // namespace tambrelo
