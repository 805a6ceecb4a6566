/*
 * Runs the directory-backed storage's coroutines to completion and compares their results with
 * what std::filesystem sees on disk. Most tests share a fixture that gives each one a temporary
 * folder and a store rooted in its "data" subfolder. They write through the store and check from
 * outside it, or plant files, links and modes on disk and watch how the store treats them. Two
 * stand-alone tests build the store themselves, because the state of the folder before create is
 * part of what they examine. The file size limit, signal handling and umask belong to the whole
 * process, so tests that change them save the old value and put it back.
 */
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "filesystem_run_sync.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::storage {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using ::testing::HasSubstr;
using testing::run_sync;
using testing::text;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Reads the bytes past the store, so a write is checked independently of read(). A missing file
// gives an empty string, because the stream fails to open.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Internal errors carry a detailed text apart from message(), which is what the user sees. Any
// other kind comes back marked "not Internal: ", so a failed match prints the real error and no
// null pointer is followed.
std::string internal_message(const core::ZevrinDbError& error) {
  const auto* internal = error.get_if<core::errors::Internal>();
  return internal ? internal->message : "not Internal: " + error.debug();
}

class FilesystemStorageTest : public ::testing::Test {
 protected:
  // Declaration order matters here: root is built from dir and store from root. Destruction runs
  // in reverse, so the fixture lets go of its store before the folder's owner goes.
  zevrindb::testing::TempDir dir;
  fs::path root = dir.path() / "data";
  std::shared_ptr<FilesystemStorage> store = FilesystemStorage::create(root.string()).value();

  // ASSERT_TRUE returns from this helper alone: a failed put marks the test as failed, but the
  // caller's next lines still run.
  void put(std::string key, std::string_view content) {
    ASSERT_TRUE(run_sync(store->write(std::move(key), bytes(content))));
  }
  std::vector<std::string> listed(std::string prefix) { return run_sync(store->list(std::move(prefix))).value(); }
};

TEST_F(FilesystemStorageTest, KeysMapInsideTheRoot) {
  struct Case {
    std::string_view key;
    fs::path expected;
  };
  // Pairs of dots are cut out as text, not resolved: "a/../b" becomes "a//b" rather than "b", and
  // "..." loses two dots and keeps one. Leading slashes go too, since joining an absolute path
  // would replace the root. fs::path compares by element, so "a//b" also equals "a/b". A backslash
  // is an ordinary character in a POSIX name.
  const Case cases[] = {
      {"../../etc/x", root / "etc/x"},
      {"/abs/y", root / "abs/y"},
      {"ns/profile.json", root / "ns/profile.json"},
      {"a/../b", root / "a//b"},
      {"....", root},
      {"...", root / "."},
      {"", root},
      {"//..//x", root / "x"},
      {"a\\..\\b", root / "a\\\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(store->key_to_path(c.key), c.expected) << c.key;

  put("../../etc/x", "inside");
  EXPECT_EQ(file_text(root / "etc/x"), "inside");
  EXPECT_FALSE(fs::exists(dir.path() / "etc"));
}

TEST_F(FilesystemStorageTest, ReadsWritesAndDeletesWholeFiles) {
  // Absence is a successful result holding nullopt, not an error, so value() does not throw here.
  EXPECT_EQ(run_sync(store->read("ns/missing.json")).value(), std::nullopt);
  EXPECT_FALSE(run_sync(store->exists("ns/missing.json")).value());

  put("a/b/c.json", "first");
  put("a/b/c.json", "second");
  EXPECT_EQ(file_text(root / "a/b/c.json"), "second");
  EXPECT_EQ(text(run_sync(store->read("a/b/c.json")).value().value()), "second");
  EXPECT_TRUE(run_sync(store->exists("a/b/c.json")).value());

  ASSERT_TRUE(run_sync(store->delete_("a/b/c.json")));
  // Deleting a document leaves its emptied folders in place, and deleting it a second time still
  // succeeds.
  EXPECT_TRUE(fs::is_directory(root / "a/b"));
  EXPECT_TRUE(run_sync(store->delete_("a/b/c.json")));
}

TEST_F(FilesystemStorageTest, FailuresNameThePath) {
  put("ns/profile.json", "{}");
  // "ns" exists but is a folder, so reading it is an error and not the nullopt of a missing key.
  auto read_dir = run_sync(store->read("ns"));
  ASSERT_FALSE(read_dir);
  EXPECT_THAT(internal_message(read_dir.error()), HasSubstr("Failed to read " + (root / "ns").string() + ": "));
  EXPECT_EQ(read_dir.error().message(), "Internal error");

  // A failed write names the system's reason to the user; the path stays in the log.
  auto under_file = run_sync(store->write("ns/profile.json/x", bytes("{}")));
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message(), "Could not save to storage: Not a directory");

  auto delete_dir = run_sync(store->delete_("ns"));
  ASSERT_FALSE(delete_dir);
  EXPECT_THAT(internal_message(delete_dir.error()), HasSubstr("Failed to delete " + (root / "ns").string() + ": "));
}

TEST_F(FilesystemStorageTest, ListsFilesBelowAFolderPrefix) {
  put("ns/profile.json", "p");
  put("ns/w1/workspace.json", "w");
  // Begins with the same letters as "ns" but is another folder, so a comparison by leading text
  // would list it wrongly.
  put("ns2/profile.json", "p2");
  put("config/.hidden", "h");

  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  };
  // A prefix is cleaned like a key and must then name a folder: "/ns/../" means ns, while "ns/pro"
  // and a file's own name match nothing. A missing folder gives an empty list rather than an
  // error, and dot files are included.
  const std::vector<Case> cases = {
      {"ns", {"ns/profile.json", "ns/w1/workspace.json"}},
      {"ns/", {"ns/profile.json", "ns/w1/workspace.json"}},
      {"/ns/../", {"ns/profile.json", "ns/w1/workspace.json"}},
      {"ns/pro", {}},
      {"ns/profile.json", {}},
      {"missing", {}},
      {"", {"ns/profile.json", "ns/w1/workspace.json", "ns2/profile.json", "config/.hidden"}},
  };
  for (const Case& c : cases) EXPECT_THAT(listed(c.prefix), UnorderedElementsAreArray(c.keys)) << c.prefix;
}

TEST_F(FilesystemStorageTest, ListFollowsFolderLinksWithoutLooping) {
  put("ns/a/doc.json", "d");
  fs::create_directory_symlink(root / "ns", root / "ns/a/up");     // a cycle back to ns
  fs::create_directory_symlink(root / "ns/a", root / "ns/again");  // a second way into a
  fs::create_symlink(root / "nowhere", root / "ns/dangling");
  // Expected are the dangling link, listed although its target does not exist, and doc.json under
  // a single name.
  const auto keys = listed("ns");
  // Each folder is entered once, under whichever of its names came first.
  ASSERT_EQ(keys.size(), 2u) << ::testing::PrintToString(keys);
  EXPECT_THAT(keys, ::testing::Contains("ns/dangling"));
  // Directory order decides whether the key is ns/a/doc.json or ns/again/doc.json, so just the
  // ending is compared.
  EXPECT_EQ(std::ranges::count_if(keys, [](const std::string& k) { return k.ends_with("/doc.json"); }), 1);
}

TEST_F(FilesystemStorageTest, TemporaryFilesAreNotListed) {
  put("ns/profile.json", "p");
  // Imitates a write that has not finished. The unnamed stream closes at the end of the statement,
  // so the content is on disk before the listing.
  std::ofstream(root / "ns" / (std::string(FilesystemStorage::kTempPrefix) + "0123456789abcdef")) << "half";
  EXPECT_THAT(listed("ns"), UnorderedElementsAre("ns/profile.json"));
}

TEST_F(FilesystemStorageTest, AWriteCutShortLeavesThePreviousDocument) {
  put("ns/profile.json", "previous");
  const std::string big(64 * 1024, 'x');

  // RLIMIT_FSIZE binds root too; the signal it raises is ignored so that
  // the write fails with EFBIG instead of ending the process.
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards. The 64
  // KiB document is far over these 1024 bytes.
  limited.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // Checked after the limit is restored: a failing ASSERT at this point would return early and
  // leave later tests with the small limit.
  auto written = run_sync(store->write("ns/profile.json", bytes(big)));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "Could not save to storage: File too large");
  EXPECT_EQ(file_text(root / "ns/profile.json"), "previous");
  EXPECT_THAT(listed("ns"), UnorderedElementsAre("ns/profile.json"));
  // Counts raw directory entries because list() hides temporary files, so a leftover from the
  // failed write would show up here alone.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root / "ns")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(FilesystemStorageTest, AReplacedDocumentKeepsItsMode) {
  put("ns/profile.json", "one");
  fs::permissions(root / "ns/profile.json", fs::perms::owner_read | fs::perms::owner_write);
  put("ns/profile.json", "two");
  EXPECT_EQ(fs::status(root / "ns/profile.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Settings carry connection details: whatever the umask or an older run left,
// the files are the user's alone and so are the folders they sit in.
TEST(FilesystemStoragePrivacy, FilesAre0600AndFolders0700) {
  zevrindb::testing::TempDir dir;
  const fs::path root = dir.path() / "data";
  fs::create_directories(root / "old");
  fs::permissions(root, fs::perms(0755));
  std::ofstream(root / "old" / "profile.json") << "{}";
  fs::permissions(root / "old" / "profile.json", fs::perms(0644));
  // With no bits masked, the narrow modes expected below have to come from the store itself.
  const mode_t umask_before = ::umask(0);  // the widest a process could create
  auto store = FilesystemStorage::create(root.string());
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_sync((*store)->write("new/deep/profile.json", bytes("{}"))));
  ASSERT_TRUE(run_sync((*store)->write("old/profile.json", bytes("{}"))));
  ::umask(umask_before);
  // perms::all covers the nine rwx bits, which leaves out setgid and sticky bits a folder may
  // inherit.
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(root), fs::perms(0700));
  EXPECT_EQ(mode(root / "new"), fs::perms(0700));
  EXPECT_EQ(mode(root / "new/deep"), fs::perms(0700));
  EXPECT_EQ(mode(root / "new/deep/profile.json"), fs::perms(0600));
  EXPECT_EQ(mode(root / "old/profile.json"), fs::perms(0600));
}

TEST_F(FilesystemStorageTest, DeletePrefixRemovesOnePath) {
  put("ns/profile.json", "p");
  put("ns/w1/workspace.json", "w1");
  put("ns/w10/workspace.json", "w10");
  put("ns2/profile.json", "p2");

  // w10 starts with the text "w1" yet survives, because the prefix is taken as a path.
  ASSERT_TRUE(run_sync(store->delete_prefix("ns/w1/")));
  EXPECT_THAT(listed("ns"), UnorderedElementsAre("ns/profile.json", "ns/w10/workspace.json"));
  // Unlike list(), a prefix that names a single file acts on that file.
  ASSERT_TRUE(run_sync(store->delete_prefix("ns/profile.json")));
  ASSERT_TRUE(run_sync(store->delete_prefix("ns")));
  EXPECT_FALSE(fs::exists(root / "ns"));
  EXPECT_THAT(listed(""), UnorderedElementsAre("ns2/profile.json"));
  EXPECT_TRUE(run_sync(store->delete_prefix("missing/")));

  // An empty prefix removes the root folder as well, and the next write has to create it again.
  ASSERT_TRUE(run_sync(store->delete_prefix("")));
  EXPECT_FALSE(fs::exists(root));
  put("ns/profile.json", "again");
  EXPECT_EQ(file_text(root / "ns/profile.json"), "again");
}

TEST(FilesystemStorageCreate, KeepsAFolderAndRefusesAFile) {
  zevrindb::testing::TempDir dir;
  std::ofstream(dir.path() / "kept.json") << "k";
  // An existing folder is taken over with its contents untouched.
  auto again = FilesystemStorage::create(dir.path().string());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->backend_name(), "filesystem");
  EXPECT_EQ((*again)->backend_location(), dir.path().string());
  EXPECT_EQ(file_text(dir.path() / "kept.json"), "k");

  auto nested = FilesystemStorage::create((dir.path() / "a/b/c").string());
  ASSERT_TRUE(nested);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));

  auto on_file = FilesystemStorage::create((dir.path() / "kept.json").string());
  ASSERT_FALSE(on_file);
  EXPECT_THAT(internal_message(on_file.error()),
              HasSubstr("Failed to create storage directory " + (dir.path() / "kept.json").string() + ": "));
}

}  // namespace
}  // namespace zevrindb::storage
